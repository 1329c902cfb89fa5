// The process-wide country database: the file opened at start-up, once per
// process, and seen through a read-only view of it (read whole into memory
// where no view can be kept), and the look-ups, totals and state fragment
// over it. After the open it is only read, by any thread, without a lock.
#include "flows/country/country_database.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "flows/country/country_texts.h"
#include "flows/country/mmdb_image.h"
#include "platform/files/followed_files.h"
#include "platform/files/read_only_view.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"

namespace {

constexpr size_t kReadPiece = 1048576;

// One per process, never freed before exit.
struct CountryDatabase {
  bool opened = false;
  int state = 0;
  CountryDatabaseImage image;
};

CountryDatabase& Database() {
  static CountryDatabase* db = new CountryDatabase();
  return *db;
}

// Set once the open has finished, so that readers on other threads see the
// installed image whole.
std::atomic<bool> g_installed{false};

const CountryDatabaseImage* LoadedImage() {
  if (!g_installed.load(std::memory_order_acquire)) return nullptr;
  const CountryDatabase& db = Database();
  return db.state == 1 ? &db.image : nullptr;
}

std::string ErrnoText(int err) { return std::string(" (") + std::strerror(err) + ")"; }

// The file's size bytes read into the image in pieces; false with the
// sentence of the refusal.
bool ReadWhole(int fd, uint64_t size, CountryDatabaseImage* image, std::string* detail) {
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    *detail = "the file does not fit in memory (" + std::to_string(size) + " bytes)";
    return false;
  }
  uint64_t got = 0;
  while (got < size) {
    size_t n = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPiece, size - got));
    if (FsReadSome(fd, bytes.data() + got, want, &n) != 0 || n == 0) break;
    got += n;
  }
  if (got < size) {
    *detail = "it could not be read whole (" + std::to_string(got) + " of " + std::to_string(size) + " bytes)";
    return false;
  }
  image->bytes.Take(std::move(bytes));
  return true;
}

void CountryDatabaseInstall(CountryDatabaseImage* image, bool ok, CountryDatabaseStatus* status) {
  CountryDatabase& db = Database();
  db.opened = true;
  db.state = ok ? 1 : -1;
  if (ok) {
    db.image = std::move(*image);
  } else {
    db.image = CountryDatabaseImage();
  }
  g_installed.store(true, std::memory_order_release);
  if (status) *status = db.image.status;
}

}  // namespace

int CountryDatabaseReadFile(const char* path, CountryDatabaseImage* image, std::string* detail) {
  nv_node_info_t info;
  int err = path && *path ? FsStat(path, &info) : ENOENT;
  if (err == ENOENT || err == ENOTDIR) return 0;
  if (err != 0) {
    *detail = "its attributes cannot be read" + ErrnoText(err);
    return -1;
  }
  if (NodeIsFolder(info)) {
    *detail = "it is a folder, not a file";
    return -1;
  }
  COwnedFd fd;
  err = FsOpenFileReadFollow(path, &fd);
  if (err != 0) {
    *detail = "it cannot be opened" + ErrnoText(err);
    return -1;
  }
  nv_node_info_t opened;
  if (FsFstat(fd.Get(), &opened) != 0 || opened.size < 0) {
    *detail = "its size cannot be read";
    return -1;
  }
  const uint64_t size = static_cast<uint64_t>(opened.size);
  if (size == 0) {
    *detail = "the file is empty (0 bytes)";
    return -1;
  }
  if (size > kCountryFileMaxBytes) {
    *detail = "the file is larger than 64 MB (" + std::to_string(size) + " bytes)";
    return -1;
  }
  // Seen through a read-only view of the file where it can be kept as it is
  // now (its pages clean and shared); else read whole into memory.
  auto view = std::make_shared<CReadOnlyFileView>();
  const int mapped = view->Map(fd.Get(), static_cast<size_t>(size));
  if (mapped == 0) {
    image->bytes.SetView(std::move(view));
  } else if (mapped == ENOMEM || !ReadWhole(fd.Get(), size, image, detail)) {
    if (mapped == ENOMEM) *detail = "the file does not fit in memory (" + std::to_string(size) + " bytes)";
    image->bytes.clear();
    return -1;
  }
  fd.Close();
  if (!MmdbReadMetadata(image, detail)) return -1;
  return 1;
}

int CountryDatabaseOpen(CountryDatabaseStatus* status, const char* path, std::string* detail) {
  CountryDatabase& db = Database();
  if (db.opened) {
    if (status) *status = db.image.status;
    if (detail) *detail = "the country database is read once per start (restart the service to read a replaced file)";
    return db.state;
  }
  CountryDatabaseImage image;
  std::string sentence;
  const int read = CountryDatabaseReadFile(path, &image, &sentence);
  if (read == 0) {
    db.opened = true;
    db.state = 0;
    db.image = CountryDatabaseImage();
    g_installed.store(true, std::memory_order_release);
    if (status) CountryDatabaseStatusInit(status);
    if (detail) *detail = FindDatedCountryFile(path ? path : "");
    return 0;
  }
  CountryDatabaseInstall(&image, read == 1, status);
  if (detail) *detail = read == 1 ? std::string() : sentence;
  return db.state;
}

void CountryDatabaseForget() {
  g_installed.store(false, std::memory_order_release);
  CountryDatabase& db = Database();
  db.opened = false;
  db.state = 0;
  db.image = CountryDatabaseImage();
}

int CountryDatabaseStatusGet(CountryDatabaseStatus* status) {
  const CountryDatabaseImage* image = LoadedImage();
  if (status) {
    if (image) *status = image->status;
    else CountryDatabaseStatusInit(status);
  }
  return g_installed.load(std::memory_order_acquire) ? Database().state : 0;
}

std::string FindDatedCountryFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::vector<std::string> names;
  bool started = false;
  FsListFolder(folder.c_str(), &names, &started);
  std::string best;
  for (const std::string& name : names) {
    if (!IsDatedCountryFileName(name) || name <= best) continue;
    nv_node_info_t info;
    if (FsStat(DataHomeJoin(folder, name.c_str()).c_str(), &info) != 0 || NodeIsFolder(info)) continue;
    best = name;
  }
  return best;
}

namespace {

// The file under a view was opened for writing or cut since the start: the
// view holds its own copy (or, without memory for one, zeros), said once.
// True when nothing the image answers may be trusted.
bool ImageLost(const CountryDatabaseImage* image) {
  const CReadOnlyFileView* view = image ? image->bytes.View() : nullptr;
  if (!view || !view->Copied()) return false;
  static std::atomic<bool> said{false};
  const bool lost = view->Lost();
  if (!said.exchange(true)) {
    if (lost)
      LogPrintf("[geoip] WARNING: the country database file was changed on disk and no copy of it could be kept "
                "in memory: the Flows page and the reports show no countries -- restart the service\n");
    else
      LogPrintf("[geoip] the country database file was changed on disk: this run goes on answering from the "
                "file as it was at start (restart the service to read the new one)\n");
  }
  return lost;
}

}  // namespace

CountryResult CountryLookup(const std::string& address) {
  const CountryDatabaseImage* image = LoadedImage();
  return CountryLookupInImage(ImageLost(image) ? nullptr : image, address);
}

void CountryTotalsFromImage(const CountryDatabaseImage* image, const std::vector<std::string>& addresses,
                            const std::vector<uint64_t>& bytes, std::vector<CountryRow>* rows,
                            std::vector<std::pair<std::string, std::string>>* names) {
  std::vector<CountryRow> sums;
  std::map<std::string, size_t> index;
  std::map<std::string, std::string> seen;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const CountryResult r = CountryLookupInImage(image, addresses[i]);
    const std::string key = CountryKeyOf(r);
    auto [it, added] = index.emplace(key, sums.size());
    if (added) sums.push_back(CountryRow{key, 0, 0});
    CountryRow& row = sums[it->second];
    row.bytes += i < bytes.size() ? bytes[i] : 0;
    row.addrs += 1;
    if (r.kind == 1) seen[r.code] = r.name;
  }
  std::stable_sort(sums.begin(), sums.end(), [](const CountryRow& a, const CountryRow& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.key < b.key;
  });
  if (rows) *rows = std::move(sums);
  if (names) names->assign(seen.begin(), seen.end());
}

void CountryTotalsFromTalkers(const std::vector<std::string>& addresses, const std::vector<uint64_t>& bytes,
                              std::vector<CountryRow>* rows,
                              std::vector<std::pair<std::string, std::string>>* names) {
  const CountryDatabaseImage* image = LoadedImage();
  CountryTotalsFromImage(ImageLost(image) ? nullptr : image, addresses, bytes, rows, names);
}

std::string CountryDbStateJson(const std::vector<std::pair<std::string, std::string>>& names,
                               const std::string* address) {
  CountryDatabaseStatus status;
  const int state = CountryDatabaseStatusGet(&status);
  return CountryDbStateJsonFor(state, status, names, address);
}
