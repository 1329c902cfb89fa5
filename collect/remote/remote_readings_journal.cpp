// The remote readings journal (see remote_readings_journal.h): the record
// format, the log appends with their group-forced writes, the snapshot that
// replaces the logs, and the start that gives the store back what they hold.
//
// A record: magic "NVRJ" (little-endian 0x4A52564E), payload length and
// CRC-32 of the payload (both little-endian 32-bit), then the payload: kind
// (1 readings, 2 handed marks), probe id, count, and per entry the device
// id, code, instance, label (readings only), time, and for readings the
// collection time in ms and the value. Texts are a 32-bit length and bytes;
// numbers little-endian.
#include "collect/remote/remote_readings_journal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "collect/remote/remote_results_store.h"
#include "platform/files/file_replace.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x4A52564Eu;
constexpr size_t kHeaderBytes = 12;
constexpr uint8_t kReadings = 1;
constexpr uint8_t kMarks = 2;
constexpr char kSnapshot[] = "snapshot";
// The snapshot's records are cut at about this size.
constexpr size_t kSnapshotRecordBytes = 1u << 20;

uint32_t Crc(const void* data, size_t length) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

void Put(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void PutText(std::string* out, const std::string& text) {
  Put(out, text.size(), 4);
  out->append(text);
}
void PutDouble(std::string* out, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  Put(out, bits, 8);
}

// The payload reader: every read fails once the bytes run out.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;
  uint64_t Get(int bytes) {
    if (left < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    p += bytes;
    left -= static_cast<size_t>(bytes);
    return v;
  }
  std::string Text() {
    const uint64_t n = Get(4);
    if (!ok || n > left) {
      ok = false;
      return std::string();
    }
    std::string s(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    left -= static_cast<size_t>(n);
    return s;
  }
  double Double() {
    const uint64_t bits = Get(8);
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
  }
};

// The record of payload: header and payload.
std::string Record(const std::string& payload) {
  std::string out;
  out.reserve(kHeaderBytes + payload.size());
  Put(&out, kMagic, 4);
  Put(&out, payload.size(), 4);
  Put(&out, Crc(payload.data(), payload.size()), 4);
  out.append(payload);
  return out;
}

void StartPayload(std::string* payload, uint8_t kind, int64_t pbid) {
  payload->clear();
  payload->push_back(static_cast<char>(kind));
  Put(payload, static_cast<uint64_t>(pbid), 8);
  Put(payload, 0, 4);  // the count, set when the payload is done
}
void SetCount(std::string* payload, uint32_t count) {
  for (int i = 0; i < 4; ++i) (*payload)[9 + static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The snapshot as it is built from the store: records of one probe and
// kind, each cut at about kSnapshotRecordBytes.
struct SnapshotBuilder {
  std::string out;
  std::string payload;
  int64_t pbid = 0;
  bool mark = false;
  uint32_t count = 0;
  void Flush() {
    if (count == 0) return;
    SetCount(&payload, count);
    out += Record(payload);
    count = 0;
  }
  static void Add(void* context, const RemoteHeldValue& v) {
    auto* b = static_cast<SnapshotBuilder*>(context);
    if (v.pbid <= 0) return;  // pushed values are not the journal's
    if (b->count > 0 && (b->pbid != v.pbid || b->mark != v.mark || b->payload.size() >= kSnapshotRecordBytes))
      b->Flush();
    if (b->count == 0) {
      StartPayload(&b->payload, v.mark ? kMarks : kReadings, v.pbid);
      b->pbid = v.pbid;
      b->mark = v.mark;
    }
    Put(&b->payload, static_cast<uint64_t>(v.did), 8);
    PutText(&b->payload, *v.code);
    PutText(&b->payload, *v.instance);
    if (!v.mark) PutText(&b->payload, *v.label);
    Put(&b->payload, static_cast<uint64_t>(v.time), 8);
    if (!v.mark) {
      Put(&b->payload, static_cast<uint32_t>(v.elapsed), 4);
      PutDouble(&b->payload, v.value);
    }
    ++b->count;
  }
};

struct RestoreCounts {
  RemoteResultsStore* store;
  uint64_t readings = 0;
};

void Restore(void* context, const RemoteJournalEntry& e) {
  auto* c = static_cast<RestoreCounts*>(context);
  if (e.mark) {
    c->store->RestoreHanded(e.pbid, e.did, e.code, e.instance, e.time);
    return;
  }
  c->store->StoreReading(e.pbid, e.did, e.code, e.instance, e.label, e.time, e.elapsed, e.value, true);
  ++c->readings;
}

}  // namespace

size_t DecodeRemoteJournal(const void* data, size_t size, void (*fn)(void* context, const RemoteJournalEntry& entry),
                           void* context) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t at = 0;
  RemoteJournalEntry e;
  while (size - at >= kHeaderBytes) {
    Reader head{bytes + at, kHeaderBytes};
    const uint32_t magic = static_cast<uint32_t>(head.Get(4));
    const uint32_t length = static_cast<uint32_t>(head.Get(4));
    const uint32_t crc = static_cast<uint32_t>(head.Get(4));
    if (magic != kMagic || length > CRemoteReadingsJournal::kRecordMax || length > size - at - kHeaderBytes) break;
    const uint8_t* payload = bytes + at + kHeaderBytes;
    if (Crc(payload, length) != crc) break;
    Reader r{payload, length};
    const uint8_t kind = static_cast<uint8_t>(r.Get(1));
    e.pbid = static_cast<int64_t>(r.Get(8));
    const uint32_t count = static_cast<uint32_t>(r.Get(4));
    if (!r.ok || (kind != kReadings && kind != kMarks)) break;
    e.mark = kind == kMarks;
    // Entries are handed out as they decode: a record that fails halfway
    // has handed out its first ones, which its CRC vouches for.
    for (uint32_t i = 0; i < count && r.ok; ++i) {
      e.did = static_cast<int64_t>(r.Get(8));
      e.code = r.Text();
      e.instance = r.Text();
      e.label = e.mark ? std::string() : r.Text();
      e.time = static_cast<int64_t>(r.Get(8));
      e.elapsed = e.mark ? -1 : static_cast<int32_t>(r.Get(4));
      e.value = e.mark ? 0 : r.Double();
      if (r.ok && fn) fn(context, e);
    }
    at += kHeaderBytes + length;
  }
  return at;
}

CRemoteReadingsJournal::CRemoteReadingsJournal(RemoteResultsStore* store) : store_(store) {}

std::string CRemoteReadingsJournal::LogPath(uint64_t number) const {
  char name[40];
  snprintf(name, sizeof name, "/log.%020llu", static_cast<unsigned long long>(number));
  return folder_ + name;
}

int CRemoteReadingsJournal::StartLog(uint64_t number, std::string* why) {
  CWriteFile next;
  if (next.Open(LogPath(number), why) != 0) return -1;
  log_ = std::move(next);
  logNumber_ = number;
  logBytes_ = 0;
  std::string reason;
  SyncFolder(folder_, &reason);
  return 0;
}

int CRemoteReadingsJournal::Open(const std::string& folder, std::string* why, uint64_t* restored) {
  if (restored) *restored = 0;
  if (!store_ || folder.empty()) {
    if (why) *why = "no store or no folder";
    return -1;
  }
  folder_ = folder;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
  std::vector<uint64_t> logs;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 24 && name.compare(0, 4, "log.") == 0 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos)
      logs.push_back(std::stoull(name.substr(4)));
  }
  if (ec) {
    if (why) *why = folder_ + " could not be read (" + ec.message() + ")";
    return -1;
  }
  std::sort(logs.begin(), logs.end());
  RestoreCounts counts{store_};
  std::string bytes;
  if (ReadWhole(folder_ + "/" + kSnapshot, &bytes)) DecodeRemoteJournal(bytes.data(), bytes.size(), Restore, &counts);
  for (uint64_t n : logs)
    if (ReadWhole(LogPath(n), &bytes)) DecodeRemoteJournal(bytes.data(), bytes.size(), Restore, &counts);
  std::string().swap(bytes);
  if (restored) *restored = counts.readings;
  if (StartLog(logs.empty() ? 1 : logs.back() + 1, why) != 0) return -1;
  open_ = true;
  return Compact(why);
}

int CRemoteReadingsJournal::StoreReadings(int64_t pbid, const std::vector<RemoteJournalReading>& readings,
                                          std::string* why) {
  if (readings.empty()) return 0;
  if (open_) {
    std::string payload;
    StartPayload(&payload, kReadings, pbid);
    for (const RemoteJournalReading& r : readings) {
      Put(&payload, static_cast<uint64_t>(r.did), 8);
      PutText(&payload, r.code);
      PutText(&payload, r.instance);
      PutText(&payload, r.label);
      Put(&payload, static_cast<uint64_t>(r.time), 8);
      Put(&payload, static_cast<uint32_t>(std::clamp<int64_t>(r.elapsed, -1, INT32_MAX)), 4);
      PutDouble(&payload, r.value);
    }
    SetCount(&payload, static_cast<uint32_t>(readings.size()));
    if (payload.size() > kRecordMax) {
      if (why) *why = "a metric batch of more than 64 MiB of readings";
      return -1;
    }
    const std::string record = Record(payload);
    std::shared_lock<std::shared_mutex> hold(switch_);
    {
      std::lock_guard<std::mutex> lock(append_);
      if (log_.WriteAt(logBytes_, record.data(), record.size(), why) != 0) return -1;
      logBytes_ += record.size();
      appended_.fetch_add(1);
    }
    for (const RemoteJournalReading& r : readings)
      store_->StoreReading(pbid, r.did, r.code, r.instance, r.label, r.time, r.elapsed, r.value);
  } else {
    for (const RemoteJournalReading& r : readings)
      store_->StoreReading(pbid, r.did, r.code, r.instance, r.label, r.time, r.elapsed, r.value);
    return 0;
  }
  if (LogBytes() >= kCompactBytes && !compacting_.exchange(true)) {
    std::string reason;
    Compact(&reason);  // a snapshot that failed leaves the logs: tried again at the next record
    compacting_.store(false);
  }
  return 0;
}

int CRemoteReadingsJournal::MakeDurable(std::string* why) {
  if (!open_) return 0;
  const uint64_t want = appended_.load();
  if (durable_.load() >= want) return 0;
  std::lock_guard<std::mutex> sync(sync_);
  if (durable_.load() >= want) return 0;
  // The records of older logs were forced to disk at their switch.
  std::shared_lock<std::shared_mutex> hold(switch_);
  const uint64_t upto = appended_.load();
  if (log_.Sync(why) != 0) return -1;
  if (durable_.load() < upto) durable_.store(upto);
  return 0;
}

int CRemoteReadingsJournal::Compact(std::string* why) {
  if (!open_) return 0;
  uint64_t before = 0;
  {
    // Locks in the order MakeDurable and StoreReadings take them.
    std::lock_guard<std::mutex> sync(sync_);
    std::unique_lock<std::shared_mutex> hold(switch_);
    std::lock_guard<std::mutex> lock(append_);
    if (log_.Sync(why) != 0) return -1;
    durable_.store(appended_.load());
    before = logNumber_;
    // Without a new log the appends go on in the old one, which stays.
    if (StartLog(logNumber_ + 1, why) != 0) return -1;
  }
  SnapshotBuilder snapshot;
  store_->ForEachHeld(SnapshotBuilder::Add, &snapshot);
  snapshot.Flush();
  if (FileReplace(folder_ + "/" + kSnapshot, {std::string_view(snapshot.out)}, why) != 0) return -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 24 && name.compare(0, 4, "log.") == 0 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos && std::stoull(name.substr(4)) <= before)
      fs::remove(entry.path(), ec);
  }
  return 0;
}

uint64_t CRemoteReadingsJournal::LogBytes() {
  std::lock_guard<std::mutex> lock(append_);
  return logBytes_;
}
