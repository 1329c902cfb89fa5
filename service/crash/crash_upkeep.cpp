// Crash reports folder upkeep: migration, adoption, vetting and reaping.
#include "service/crash/crash_upkeep.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/host/random_uuid.h"
#include "service/crash/crash_descriptor.h"
#include "service/crash/crash_minidump.h"

namespace {

constexpr size_t kMaxEntries = 4096;
constexpr int kMaxAdoptions = 256;
constexpr size_t kMaxKeptGroups = 20;
constexpr size_t kDescriptorReadLimit = 262144;
constexpr int kMaxTreeDepth = 8;

struct nv_entry_t {
  std::string name;
  bool isDir = false;
  bool isLink = false;
  bool isFile = false;
  int64_t mtime = 0;
};

enum class Kind { Missing, Dir, Link, File, Other };

Kind PathKind(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  if (S_ISDIR(st.st_mode)) return Kind::Dir;
  if (S_ISREG(st.st_mode)) return Kind::File;
  return Kind::Other;
}

class CDir {
 public:
  explicit CDir(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~CDir() {
    if (dir_) closedir(dir_);
  }
  CDir(const CDir&) = delete;
  CDir& operator=(const CDir&) = delete;
  DIR* Get() const { return dir_; }

 private:
  DIR* dir_;
};

// The entries of a folder (without "." and ".."), at most kMaxEntries looked at.
std::vector<nv_entry_t> ListFolder(const std::string& path) {
  std::vector<nv_entry_t> out;
  CDir dir(path);
  if (!dir.Get()) return out;
  for (size_t looked = 0; looked < kMaxEntries; ++looked) {
    dirent* de = readdir(dir.Get());
    if (!de) break;
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    nv_entry_t e;
    e.name = name;
    struct stat st;
    if (fstatat(dirfd(dir.Get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.isLink = S_ISLNK(st.st_mode);
      e.isDir = S_ISDIR(st.st_mode);
      e.isFile = S_ISREG(st.st_mode);
      e.mtime = static_cast<int64_t>(st.st_mtime);
    }
    out.push_back(std::move(e));
  }
  return out;
}

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  fflush(stdout);
}

const char* Plural(int n) { return n == 1 ? "" : "s"; }

// Moves a file unless the target name is taken.
bool MoveNoReplace(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void RemoveEntry(const std::string& path, const nv_entry_t& e) {
  if (path.empty()) return;
  if (e.isDir) {
    RemoveReportTree(path, 0);
  } else {
    unlink(path.c_str());
  }
}

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t = tail;
  return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Reads at most just over limit bytes; false when the file cannot be opened
// as a plain file without following a link.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  while (out->size() <= limit) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

std::string OwnImagePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool IsReservedReportEntry(const std::string& name) {
  return name == "." || name == ".." || strcasecmp(name.c_str(), "wer") == 0 ||
         strcasecmp(name.c_str(), "Logs") == 0 || strcasecmp(name.c_str(), "~CrashRpt.ini") == 0;
}

std::string ReportGroupStem(const std::string& name) { return name.substr(0, name.find('.')); }

int MigrateLegacyReports(const std::string& base) {
  const std::string legacy = JoinReportPath(base, "crashrpt");
  const std::string fresh = JoinReportPath(base, "crashreports");
  if (legacy.empty() || fresh.empty()) return -1;
  const Kind legacyKind = PathKind(legacy);
  if (legacyKind == Kind::Link) {
    Say("crashrpt: legacy folder %s is a reparse point - not migrating\n", legacy.c_str());
    return -1;
  }
  if (legacyKind != Kind::Dir) return -1;
  if (PathKind(fresh) == Kind::Missing) {
    if (rename(legacy.c_str(), fresh.c_str()) == 0) {
      Say("crashrpt: migrated legacy folder %s -> %s\n", legacy.c_str(), fresh.c_str());
      return 1;
    }
    if (mkdir(fresh.c_str(), 0700) != 0 && PathKind(fresh) != Kind::Dir) return -1;
  }
  if (PathKind(fresh) != Kind::Dir) return -1;

  const std::string legacyWer = JoinReportPath(legacy, "wer");
  if (PathKind(legacyWer) == Kind::Dir) {
    const std::string freshWer = JoinReportPath(fresh, "wer");
    if (!freshWer.empty()) {
      mkdir(freshWer.c_str(), 0700);
      for (const nv_entry_t& e : ListFolder(legacyWer)) {
        if (e.isFile && EndsWith(e.name, ".dmp")) {
          MoveNoReplace(JoinReportPath(legacyWer, e.name), JoinReportPath(freshWer, e.name));
        }
      }
    }
    rmdir(legacyWer.c_str());
  }

  const std::vector<nv_entry_t> entries = ListFolder(legacy);
  std::vector<std::string> stems;
  for (const nv_entry_t& e : entries) {
    if (IsReservedReportEntry(e.name)) continue;
    std::string stem = ReportGroupStem(e.name);
    if (!stem.empty() && std::find(stems.begin(), stems.end(), stem) == stems.end()) stems.push_back(stem);
  }
  int moved = 0;
  for (const std::string& stem : stems) {
    const std::string from = JoinReportPath(legacy, stem);
    const std::string to = JoinReportPath(fresh, stem);
    if (from.empty() || to.empty()) continue;
    if (PathKind(from) == Kind::Dir) {
      if (PathKind(to) != Kind::Missing) {
        Say("crashrpt: legacy group %s already exists in %s - left in place\n", stem.c_str(), fresh.c_str());
        continue;
      }
      if (rename(from.c_str(), to.c_str()) != 0) continue;
      ++moved;
    }
    for (const nv_entry_t& e : entries) {
      if (!e.isFile || ReportGroupStem(e.name) != stem) continue;
      MoveNoReplace(JoinReportPath(legacy, e.name), JoinReportPath(fresh, e.name));
    }
  }

  const std::string ini = JoinReportPath(legacy, "~CrashRpt.ini");
  if (PathKind(ini) == Kind::File && !MoveNoReplace(ini, JoinReportPath(fresh, "~CrashRpt.ini"))) {
    unlink(ini.c_str());
  }
  const std::string logs = JoinReportPath(legacy, "Logs");
  if (PathKind(logs) != Kind::Missing) RemoveReportTree(logs, 0);

  if (rmdir(legacy.c_str()) == 0) {
    Say("crashrpt: legacy folder %s merged (%d group%s) and removed\n", legacy.c_str(), moved, Plural(moved));
  } else if (moved > 0) {
    Say("crashrpt: moved %d legacy group%s out of %s (folder kept for the next start)\n", moved, Plural(moved),
        legacy.c_str());
  }
  return moved;
}

int AdoptWerDumps(const std::string& reports) {
  const std::string wer = JoinReportPath(reports, "wer");
  const Kind kind = PathKind(wer);
  if (kind == Kind::Link) {
    Say("crashrpt: %s is a reparse point - not adopting\n", wer.c_str());
    return 0;
  }
  if (kind != Kind::Dir) return 0;
  int adopted = 0;
  for (const nv_entry_t& e : ListFolder(wer)) {
    if (adopted >= kMaxAdoptions) break;
    if (!e.isFile || !EndsWith(e.name, ".dmp")) continue;
    adopted += AdoptWerDump(reports, wer, e.name, e.mtime);
  }
  return adopted;
}

int AdoptWerDump(const std::string& reports, const std::string& werFolder, const std::string& fileName,
                 int64_t lastWriteTime) {
  const std::string dump = JoinReportPath(werFolder, fileName);
  if (dump.empty()) return 0;
  MinidumpSummary summary;
  ReadMinidumpSummary(dump, &summary);
  const int64_t crashTime = summary.dumpTime != 0 ? summary.dumpTime : lastWriteTime;

  char guid[64];
  if (RandomUuidText(guid, sizeof guid) != 0) return 0;
  const std::string folder = JoinReportPath(reports, guid);
  const std::string target = folder.empty() ? folder : JoinReportPath(folder, "crashdump.dmp");
  if (target.empty() || mkdir(folder.c_str(), 0700) != 0) return 0;
  if (!MoveNoReplace(dump, target)) {
    rmdir(folder.c_str());
    return 0;
  }

  std::string image, pid;
  ParseWerDumpName(fileName, &image, &pid);
  const std::string own = OwnImagePath();
  const std::string imagePath = (!own.empty() && strcasecmp(image.c_str(), BaseName(own).c_str()) == 0) ? own : image;

  if (WriteCrashDescriptor(folder, guid, imagePath, fileName, pid, &summary, crashTime) != 0) {
    Say("crashrpt: adopted %s into %s but the descriptor could not be written\n", fileName.c_str(), guid);
    return 1;
  }
  if (crashTime > 0) {
    timespec times[2] = {{crashTime, 0}, {crashTime, 0}};
    utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  Say("crashrpt: adopted WER dump %s -> %s (%s)\n", fileName.c_str(), guid,
      summary.valid ? "with exception detail" : "without exception detail");
  return 1;
}

int VetReportFolders(const std::string& reports) {
  int counted = 0;
  for (const nv_entry_t& e : ListFolder(reports)) {
    if (IsReservedReportEntry(e.name)) continue;
    const std::string folder = JoinReportPath(reports, e.name);
    if (folder.empty()) continue;
    if (e.isLink) {
      struct stat target;
      if (stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) continue;
      Say("crashrpt: report folder %s is a reparse point - removing the link\n", folder.c_str());
      unlink(folder.c_str());
      ++counted;
      continue;
    }
    if (!e.isDir) continue;
    const std::string descriptor = JoinReportPath(folder, "crashrpt.xml");
    const std::string rejected = JoinReportPath(folder, "crashrpt.xml.rejected");
    std::string text;
    if (descriptor.empty() || rejected.empty() || !ReadSmallFile(descriptor, kDescriptorReadLimit, &text)) continue;
    if (!DescriptorNamesForeignFile(text)) continue;
    unlink(rejected.c_str());
    rename(descriptor.c_str(), rejected.c_str());
    ++counted;
    Say("crashrpt: report %s has a descriptor naming a file outside its own folder - not queued (kept as "
        "crashrpt.xml.rejected)\n",
        e.name.c_str());
  }
  return counted;
}

int ReapOldReportGroups(const std::string& reports) {
  struct nv_group_t {
    std::string stem;
    std::string time;
  };
  std::map<std::string, int64_t> firstEntryTime;  // stem -> last-write time of its first entry
  std::vector<std::string> order;
  for (const nv_entry_t& e : ListFolder(reports)) {
    if (IsReservedReportEntry(e.name)) continue;
    const std::string stem = ReportGroupStem(e.name);
    if (stem.empty()) continue;  // ".name" has no group: never delete the folder itself
    if (firstEntryTime.emplace(stem, e.mtime).second) order.push_back(stem);
  }
  if (order.size() <= kMaxKeptGroups) return 0;
  std::vector<nv_group_t> groups;
  for (const std::string& stem : order) {
    std::string time;
    if (ReadDescriptorTime(reports, stem, &time) != 0) {
      time = FormatReportUtcTime(firstEntryTime[stem]);
      if (time.size() != 20) time = "0000-00-00T00:00:00Z";
    }
    groups.push_back({stem, time});
  }
  std::sort(groups.begin(), groups.end(), [](const nv_group_t& a, const nv_group_t& b) {
    return a.time != b.time ? a.time < b.time : a.stem < b.stem;
  });
  const int surplus = static_cast<int>(groups.size() - kMaxKeptGroups);
  for (int i = 0; i < surplus; ++i) RemoveReportGroup(reports, groups[static_cast<size_t>(i)].stem);
  Say("crashrpt: reaped %d old report group%s (keeping %d)\n", surplus, Plural(surplus),
      static_cast<int>(kMaxKeptGroups));
  return surplus;
}

void RemoveReportGroup(const std::string& reports, const std::string& stem) {
  if (stem.empty() || stem.find('/') != std::string::npos || IsReservedReportEntry(stem)) return;
  const std::string path = JoinReportPath(reports, stem);
  if (path.empty()) return;
  const Kind kind = PathKind(path);
  if (kind == Kind::Dir) {
    RemoveReportTree(path, 0);
  } else if (kind != Kind::Missing) {
    unlink(path.c_str());
  }
  for (const nv_entry_t& e : ListFolder(reports)) {
    if (e.name.size() > stem.size() && ReportGroupStem(e.name) == stem) RemoveEntry(JoinReportPath(reports, e.name), e);
  }
}

int RemoveReportTree(const std::string& path, int depth) {
  if (depth > kMaxTreeDepth || path.empty()) return -1;
  const Kind kind = PathKind(path);
  if (kind == Kind::Link) return unlink(path.c_str()) == 0 ? 0 : -1;
  if (kind != Kind::Dir) return -1;
  for (const nv_entry_t& e : ListFolder(path)) {
    const std::string child = JoinReportPath(path, e.name);
    if (child.empty()) continue;
    if (e.isDir) {
      RemoveReportTree(child, depth + 1);
    } else {
      unlink(child.c_str());
    }
  }
  return rmdir(path.c_str()) == 0 ? 0 : -1;
}
