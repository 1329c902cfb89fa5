// The remote readings journal (see remote_readings_journal.h): the record
// format, the log appends with their group-forced writes, the snapshot that
// replaces the logs, and the start that gives the store back what they hold.
//
// What is durable when. StoreBatch and StoreRawFlows append their record
// before the store or the flow sink sees a value, so what the poll pass and
// the flow store can see is in a log. An append is CWriteFile::WriteAt: in
// the file at once (a kill -9 loses nothing written), on disk only after a
// Sync; a failed write is cut back and logBytes_ stays, so no partial record
// is left. Only MakeDurable promises disk: one log_.Sync under sync_ covers
// every record appended before the call (appended_ against durable_), and
// only then do the marks NoteAcknowledged appended move from pendingMarks_
// to marks_, where AcknowledgedMark finds them (they stay in pendingMarks_
// until then, and NoteAcknowledged puts them there before a switch of logs
// can come). The ingest sink notes the
// mark and calls MakeDurable before the session tells the probe, so a mark
// on disk never runs ahead of the records of the items it covers.
//
// Locks, in the order taken: flowsMu_ (StoreRawFlows, across its append and
// the sink's add, so that TrimFlows never lets go of a flow between the two)
// or sync_ (MakeDurable, Compact), then switch_ (shared by each append with
// its store, alone by Compact's switch of logs), then append_ (the write
// and logBytes_); marksMu_ comes last (MakeDurable settles its marks under
// sync_), and the flow sink's own lock under flowsMu_. Compact forces the
// old log and starts the next one holding sync_, switch_ and append_, so a
// log switched away from is on disk and MakeDurable forces only log_. It
// then reads the store (ForEachHeld), marks_ with pendingMarks_ (both are
// in the logs it replaces) and the trimmed flows_ into
// the snapshot, replaces it with FileReplace and only then removes the logs
// numbered up to the old one: every record of those logs was in the store
// before the switch.
//
// A kill -9 leaves at most a last record cut short in the newest log (its
// items were never acknowledged: Restore reports it as torn; a cut record
// in any other file is damage), or, within Compact, the old snapshot and all
// logs, or the new snapshot beside logs it already holds. Reading those
// again does no harm: a reading or state of the same time replaces itself
// and one handed out is not taken twice (RemoteResultsStore::StoreReading),
// marks take the highest, and an item's flows found in two files count once
// (RestoreInto::flowItemsOfFile). Open reads the snapshot, then the logs in
// number order; GiveBackFlows hands back only the flows of items at or below
// the probe's mark that the flow store says it has not written, by item and
// minute (or, without the sink's written, past the newest minute it has
// written; it cannot say: none, counted as flowsUnknown). A file with damage is
// renamed aside by KeepAside, never replaced or removed; when it cannot be,
// Open fails before Compact could remove it. Open ends with a new log past
// the highest found and a Compact: each start begins from one snapshot.
//
// A record: magic "NVRJ" (little-endian 0x4A52564E), payload length and
// CRC-32 of the payload (both little-endian 32-bit), then the payload: kind,
// probe id, count, and the entries of that kind:
//   1 readings: device id, code, instance, label, time, collection time in
//     ms, value;
//   2 handed marks: device id, code, instance, time;
//   3 states: device id, code, time, result, note, reason;
//   4 acknowledged marks (probe id 0): guid, sequence number;
//   5 raw flows of one item: after the count the item's guid and number,
//     then per flow exporter, source, destination, ports (16-bit),
//     protocol and ToS (8-bit), interfaces (32-bit), bytes, packets, time;
//   6 the installation (probe id 0, count 1): the text naming it, the first
//     record of every file written since files name their installation.
// Texts are a 32-bit length and bytes; numbers little-endian. The snapshot
// holds one value a record, so that a damaged byte costs one value. The
// code of kinds 1 to 3 is the key the store holds the sensor's outcomes
// under (RemoteSensorKey: the sensor code, or the code and "@s" and the
// sensor id of a series of its own); records written before sensors had a
// key of their own hold the plain code, which is the key of the sensor that
// keeps the code's series, and are read as they are.
#include "collect/remote/remote_readings_journal.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "collect/remote/remote_results_store.h"
#include "platform/files/file_replace.h"
#include "platform/files/nofollow_files.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x4A52564Eu;
constexpr char kMagicBytes[] = {'N', 'V', 'R', 'J'};
constexpr size_t kHeaderBytes = 12;
constexpr size_t kPayloadHead = 13;  // kind, probe id, count
constexpr uint8_t kReadings = 1;
constexpr uint8_t kMarks = 2;
constexpr uint8_t kStates = 3;
constexpr uint8_t kAcknowledged = 4;
constexpr uint8_t kFlows = 5;
constexpr uint8_t kInstallation = 6;
constexpr uint8_t kLastKind = kInstallation;
constexpr char kSnapshot[] = "snapshot";
// The fewest payload bytes an entry of each kind takes (empty texts).
constexpr size_t kEntryBytes[] = {0, 8 + 4 + 4 + 4 + 8 + 4 + 8, 8 + 4 + 4 + 8, 8 + 4 + 8 + 4 + 4 + 4, 4 + 8,
                                   3 * 4 + 2 + 2 + 1 + 1 + 4 + 4 + 8 + 8 + 8, 4};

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

void PutReading(std::string* p, int64_t did, const std::string& code, const std::string& instance,
                const std::string& label, int64_t time, int64_t elapsed, double value) {
  Put(p, static_cast<uint64_t>(did), 8);
  PutText(p, code);
  PutText(p, instance);
  PutText(p, label);
  Put(p, static_cast<uint64_t>(time), 8);
  Put(p, static_cast<uint32_t>(std::clamp<int64_t>(elapsed, -1, INT32_MAX)), 4);
  PutDouble(p, value);
}
void PutState(std::string* p, int64_t did, const std::string& code, int64_t time, int32_t result, int32_t note,
              const std::string& reason) {
  Put(p, static_cast<uint64_t>(did), 8);
  PutText(p, code);
  Put(p, static_cast<uint64_t>(time), 8);
  Put(p, static_cast<uint32_t>(result), 4);
  Put(p, static_cast<uint32_t>(note), 4);
  PutText(p, reason);
}

// A raw flows payload of one item.
std::string FlowsPayload(const std::string& guid, uint64_t seq, int64_t pbid,
                         const std::vector<RemoteJournalFlow>& flows) {
  std::string p;
  StartPayload(&p, kFlows, pbid);
  PutText(&p, guid);
  Put(&p, seq, 8);
  for (const RemoteJournalFlow& f : flows) {
    PutText(&p, f.exporter);
    PutText(&p, f.src);
    PutText(&p, f.dst);
    Put(&p, f.srcPort, 2);
    Put(&p, f.dstPort, 2);
    Put(&p, f.proto, 1);
    Put(&p, f.tos, 1);
    Put(&p, f.inIf, 4);
    Put(&p, f.outIf, 4);
    Put(&p, f.bytes, 8);
    Put(&p, f.packets, 8);
    Put(&p, static_cast<uint64_t>(f.time), 8);
  }
  SetCount(&p, static_cast<uint32_t>(flows.size()));
  return p;
}

// The entries of one payload, all or none: false when the payload does not
// parse whole (of another kind, short, or with bytes left over).
bool ParsePayload(const uint8_t* payload, size_t length, std::vector<RemoteJournalEntry>* out) {
  out->clear();
  Reader r{payload, length};
  const uint8_t kind = static_cast<uint8_t>(r.Get(1));
  const int64_t pbid = static_cast<int64_t>(r.Get(8));
  const uint32_t count = static_cast<uint32_t>(r.Get(4));
  if (!r.ok || kind < kReadings || kind > kLastKind) return false;
  std::string guid;
  uint64_t seq = 0;
  if (kind == kFlows) {
    guid = r.Text();
    seq = r.Get(8);
    if (!r.ok) return false;
  }
  if (count > r.left / kEntryBytes[kind]) return false;
  out->reserve(count);
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    RemoteJournalEntry e;
    e.pbid = pbid;
    switch (kind) {
      case kReadings:
        e.kind = RemoteJournalEntry::kReading;
        e.did = static_cast<int64_t>(r.Get(8));
        e.code = r.Text();
        e.instance = r.Text();
        e.label = r.Text();
        e.time = static_cast<int64_t>(r.Get(8));
        e.elapsed = static_cast<int32_t>(r.Get(4));
        e.value = r.Double();
        break;
      case kMarks:
        e.kind = RemoteJournalEntry::kHanded;
        e.did = static_cast<int64_t>(r.Get(8));
        e.code = r.Text();
        e.instance = r.Text();
        e.time = static_cast<int64_t>(r.Get(8));
        break;
      case kStates:
        e.kind = RemoteJournalEntry::kState;
        e.did = static_cast<int64_t>(r.Get(8));
        e.code = r.Text();
        e.time = static_cast<int64_t>(r.Get(8));
        e.result = static_cast<int32_t>(r.Get(4));
        e.note = static_cast<int32_t>(r.Get(4));
        e.reason = r.Text();
        break;
      case kAcknowledged:
        e.kind = RemoteJournalEntry::kAcknowledged;
        e.guid = r.Text();
        e.seq = r.Get(8);
        break;
      case kInstallation:
        e.kind = RemoteJournalEntry::kInstallation;
        e.guid = r.Text();
        break;
      default:
        e.kind = RemoteJournalEntry::kFlow;
        e.guid = guid;
        e.seq = seq;
        e.flow.exporter = r.Text();
        e.flow.src = r.Text();
        e.flow.dst = r.Text();
        e.flow.srcPort = static_cast<uint16_t>(r.Get(2));
        e.flow.dstPort = static_cast<uint16_t>(r.Get(2));
        e.flow.proto = static_cast<uint8_t>(r.Get(1));
        e.flow.tos = static_cast<uint8_t>(r.Get(1));
        e.flow.inIf = static_cast<uint32_t>(r.Get(4));
        e.flow.outIf = static_cast<uint32_t>(r.Get(4));
        e.flow.bytes = r.Get(8);
        e.flow.packets = r.Get(8);
        e.flow.time = static_cast<int64_t>(r.Get(8));
        break;
    }
    if (r.ok) out->push_back(std::move(e));
  }
  if (!r.ok || r.left != 0 || out->size() != count) {
    out->clear();
    return false;
  }
  return true;
}

// Whether a whole record starts at `at`: its length in *length and its
// entries in *entries. *torn: the bytes left are the start of a record that
// was never finished (a header cut short, or one whose length runs past the
// end).
bool WholeRecordAt(const uint8_t* bytes, size_t size, size_t at, uint32_t* length,
                   std::vector<RemoteJournalEntry>* entries, bool* torn) {
  *torn = false;
  const size_t left = size - at;
  if (left < kHeaderBytes) {
    *torn = left >= 4 ? memcmp(bytes + at, kMagicBytes, 4) == 0 : memcmp(bytes + at, kMagicBytes, left) == 0;
    return false;
  }
  Reader head{bytes + at, kHeaderBytes};
  const uint32_t magic = static_cast<uint32_t>(head.Get(4));
  const uint32_t n = static_cast<uint32_t>(head.Get(4));
  const uint32_t crc = static_cast<uint32_t>(head.Get(4));
  if (magic != kMagic || n > CRemoteReadingsJournal::kRecordMax || n < kPayloadHead) return false;
  if (n > left - kHeaderBytes) {
    *torn = true;
    return false;
  }
  const uint8_t* payload = bytes + at + kHeaderBytes;
  const uint8_t kind = payload[0];
  if (kind < kReadings || kind > kLastKind) return false;
  if (Crc(payload, n) != crc || !ParsePayload(payload, n, entries)) return false;
  *length = n;
  return true;
}

// The next place after `from` where a whole record starts, size when none.
size_t NextWholeRecord(const uint8_t* bytes, size_t size, size_t from, uint32_t* length,
                       std::vector<RemoteJournalEntry>* entries, uint64_t* magics) {
  bool torn = false;
  for (size_t at = from; at + 4 <= size; ++at) {
    const void* hit = memchr(bytes + at, kMagicBytes[0], size - at);
    if (!hit) break;
    at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    if (at + 4 > size) break;
    if (memcmp(bytes + at, kMagicBytes, 4) != 0) continue;
    ++*magics;
    if (WholeRecordAt(bytes, size, at, length, entries, &torn)) {
      --*magics;
      return at;
    }
  }
  return size;
}

void Hand(const std::vector<RemoteJournalEntry>& entries,
          void (*fn)(void* context, const RemoteJournalEntry& entry), void* context) {
  if (!fn) return;
  for (const RemoteJournalEntry& e : entries) fn(context, e);
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool IsLogName(const std::string& name) {
  return name.size() == 24 && name.compare(0, 4, "log.") == 0 &&
         name.find_first_not_of("0123456789", 4) == std::string::npos;
}

// The snapshot as it is built from the store: one record a value.
struct SnapshotBuilder {
  std::string out;
  std::string payload;
  static void Add(void* context, const RemoteHeldValue& v) {
    auto* b = static_cast<SnapshotBuilder*>(context);
    if (v.pbid <= 0) return;  // pushed values are not the journal's
    switch (v.kind) {
      case RemoteHeldValue::kReading:
        StartPayload(&b->payload, kReadings, v.pbid);
        PutReading(&b->payload, v.did, *v.code, *v.instance, *v.label, v.time, v.elapsed, v.value);
        break;
      case RemoteHeldValue::kHanded:
        StartPayload(&b->payload, kMarks, v.pbid);
        Put(&b->payload, static_cast<uint64_t>(v.did), 8);
        PutText(&b->payload, *v.code);
        PutText(&b->payload, *v.instance);
        Put(&b->payload, static_cast<uint64_t>(v.time), 8);
        break;
      case RemoteHeldValue::kState:
        StartPayload(&b->payload, kStates, v.pbid);
        PutState(&b->payload, v.did, *v.code, v.time, v.result, v.note, *v.reason);
        break;
    }
    SetCount(&b->payload, 1);
    b->out += Record(b->payload);
  }
  void AddFlows(const std::string& guid, uint64_t seq, int64_t pbid, const std::vector<RemoteJournalFlow>& flows) {
    out += Record(FlowsPayload(guid, seq, pbid, flows));
  }
  void AddMark(const std::string& guid, uint64_t seq) {
    StartPayload(&payload, kAcknowledged, 0);
    PutText(&payload, guid);
    Put(&payload, seq, 8);
    SetCount(&payload, 1);
    out += Record(payload);
  }
};

struct RestoreInto {
  RemoteResultsStore* store;
  std::map<std::string, uint64_t>* marks;
  // The raw flows found, by item (guid, number): an item in a log and in
  // the snapshot after it counts once.
  std::map<std::pair<std::string, uint64_t>, std::pair<int64_t, std::vector<RemoteJournalFlow>>>* flows;
  std::set<std::pair<std::string, uint64_t>> flowItemsOfFile;
  uint64_t readings = 0;
  uint64_t states = 0;
};

void RestoreEntry(void* context, const RemoteJournalEntry& e) {
  auto* c = static_cast<RestoreInto*>(context);
  switch (e.kind) {
    case RemoteJournalEntry::kReading:
      c->store->StoreReading(e.pbid, e.did, e.code, e.instance, e.label, e.time, e.elapsed, e.value, true);
      ++c->readings;
      break;
    case RemoteJournalEntry::kHanded:
      c->store->RestoreHanded(e.pbid, e.did, e.code, e.instance, e.time);
      break;
    case RemoteJournalEntry::kState:
      c->store->StoreSensorState(e.pbid, e.did, e.code, e.time, e.result, e.note, e.reason, true);
      ++c->states;
      break;
    case RemoteJournalEntry::kAcknowledged: {
      uint64_t& mark = (*c->marks)[e.guid];
      mark = std::max(mark, e.seq);
      break;
    }
    case RemoteJournalEntry::kInstallation:
      break;  // checked before the file is read
    case RemoteJournalEntry::kFlow: {
      const auto item = std::make_pair(e.guid, e.seq);
      auto& held = (*c->flows)[item];
      // The item's first record in this file fills it; another file's
      // copy of the same item is the same flows again.
      if (c->flowItemsOfFile.insert(item).second) {
        held.first = e.pbid;
        held.second.clear();
      }
      held.second.push_back(e.flow);
      break;
    }
  }
}

// The UTC time of now as a file name's part: 20250102T030405Z.
std::string StampNow() {
  const time_t t = time(nullptr);
  struct tm utc;
  char text[32] = "unknown";
  if (gmtime_r(&t, &utc)) strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// The record that names the journal's installation.
std::string InstallationRecord(const std::string& installation) {
  std::string payload;
  StartPayload(&payload, kInstallation, 0);
  PutText(&payload, installation);
  SetCount(&payload, 1);
  return Record(payload);
}

// The installation a file names (its first record), false when it names
// none (written before files named theirs). A file whose first record is
// damaged is searched for the record.
bool FileInstallation(const std::string& bytes, std::string* installation) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t length = 0;
  bool torn = false;
  std::vector<RemoteJournalEntry> entries;
  if (WholeRecordAt(data, bytes.size(), 0, &length, &entries, &torn)) {
    if (entries.size() != 1 || entries[0].kind != RemoteJournalEntry::kInstallation) return false;
    *installation = entries[0].guid;
    return true;
  }
  struct Found {
    bool any = false;
    std::string name;
  } found;
  DecodeRemoteJournal(bytes.data(), bytes.size(), [](void* context, const RemoteJournalEntry& e) {
    auto* f = static_cast<Found*>(context);
    if (e.kind == RemoteJournalEntry::kInstallation && !f->any) {
      f->any = true;
      f->name = e.guid;
    }
  }, &found);
  if (found.any) *installation = found.name;
  return found.any;
}

// Renames path aside as "<path>.<why>-<time>", or -2, -3 ... of it: never
// over a file kept aside before. The new name's file name, or the old one
// with why it could not be renamed.
std::string KeepAside(const std::string& path, const char* why) {
  const std::string base = path + "." + why + "-" + StampNow();
  int err = 0;
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    err = FsRenameNoReplace(path.c_str(), name.c_str());
    if (err == 0) return fs::path(name).filename().string();
    if (err != EEXIST) break;
  }
  return fs::path(path).filename().string() + " (could not be renamed: " +
         (err == EEXIST ? std::string("no free name was found beside it") : std::string(strerror(err))) + ")";
}

}  // namespace

RemoteJournalScan DecodeRemoteJournal(const void* data, size_t size,
                                      void (*fn)(void* context, const RemoteJournalEntry& entry), void* context) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  RemoteJournalScan scan;
  std::vector<RemoteJournalEntry> entries;
  size_t at = 0;
  while (at < size) {
    uint32_t length = 0;
    bool torn = false;
    if (WholeRecordAt(bytes, size, at, &length, &entries, &torn)) {
      Hand(entries, fn, context);
      at += kHeaderBytes + length;
      scan.read += kHeaderBytes + length;
      continue;
    }
    // Damaged: the bytes up to the next whole record are skipped, counted
    // as the records whose magic they hold (one at least).
    uint64_t magics = size - at >= 4 && memcmp(bytes + at, kMagicBytes, 4) == 0 ? 1 : 0;
    const size_t next = NextWholeRecord(bytes, size, at + 1, &length, &entries, &magics);
    if (next == size && torn && magics <= 1) {
      scan.tornBytes = size - at;  // the last record, never finished
      break;
    }
    scan.damagedRecords += std::max<uint64_t>(1, magics);
    scan.damagedBytes += next - at;
    at = next;
  }
  return scan;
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
  const std::string named = installation_.empty() ? std::string() : InstallationRecord(installation_);
  if (!named.empty() && next.WriteAt(0, named.data(), named.size(), why) != 0) return -1;
  log_ = std::move(next);
  logNumber_ = number;
  logBytes_ = named.size();
  std::string reason;
  SyncFolder(folder_, &reason);
  return 0;
}

void CRemoteReadingsJournal::Restore(const std::string& path, bool newestLog, RemoteJournalOpenReport* report) {
  std::string bytes;
  RemoteJournalScan scan;
  std::error_code ec;
  if (!ReadWhole(path, &bytes)) {
    if (!fs::exists(path, ec)) return;
    // There, but not readable: all of it is lost to this start, and kept.
    const uintmax_t size = fs::file_size(path, ec);
    scan.damagedRecords = 1;
    scan.damagedBytes = ec ? 0 : static_cast<uint64_t>(size);
  } else {
    std::string named;
    if (!installation_.empty() && FileInstallation(bytes, &named) && named != installation_) {
      // Another installation's file (its device and probe ids are not this
      // one's): none of it is taken, and it is kept for an operator.
      report->refused.push_back(RemoteJournalRefusedFile{fs::path(path).filename().string(),
                                                         KeepAside(path, "other-installation"), named});
      return;
    }
    RestoreInto into{store_, &marks_, &restoredFlows_, {}};
    scan = DecodeRemoteJournal(bytes.data(), bytes.size(), RestoreEntry, &into);
    report->readings += into.readings;
    report->states += into.states;
  }
  if (scan.tornBytes > 0 && !newestLog) {
    // Only the log being written when the central stopped may end in a
    // record cut short: anywhere else that is damage.
    ++scan.damagedRecords;
    scan.damagedBytes += scan.tornBytes;
    scan.tornBytes = 0;
  }
  if (scan.tornBytes > 0) {
    report->tornBytes += scan.tornBytes;
    report->tornFile = fs::path(path).filename().string();
  }
  if (scan.damagedRecords == 0) return;
  report->damagedRecords += scan.damagedRecords;
  report->damagedBytes += scan.damagedBytes;
  // Kept aside, never deleted: an operator may want what the damaged
  // records held, and removes the file.
  report->keptAside.push_back(KeepAside(path, "damaged"));
}

int CRemoteReadingsJournal::Open(const std::string& folder, std::string* why, RemoteJournalOpenReport* report,
                                 const RemoteJournalFlowSink* flows) {
  RemoteJournalOpenReport scratch;
  if (!report) report = &scratch;
  *report = RemoteJournalOpenReport();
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
    if (IsLogName(name)) logs.push_back(std::stoull(name.substr(4)));
  }
  if (ec) {
    if (why) *why = folder_ + " could not be read (" + ec.message() + ")";
    return -1;
  }
  std::sort(logs.begin(), logs.end());
  if (flows) flowSink_ = *flows;
  Restore(folder_ + "/" + kSnapshot, false, report);
  for (size_t i = 0; i < logs.size(); ++i) Restore(LogPath(logs[i]), i + 1 == logs.size(), report);
  GiveBackFlows(report);
  // A damaged file that could not be kept aside stays where it is: nothing
  // may replace or delete it, so the journal is not used.
  for (const std::string& name : report->keptAside)
    if (name.find(" (could not be renamed") != std::string::npos) {
      if (why) *why = "the damaged file " + name + " must stay as it is";
      return -1;
    }
  for (const RemoteJournalRefusedFile& file : report->refused)
    if (file.keptAs.find(" (could not be renamed") != std::string::npos) {
      if (why) *why = "the file " + file.keptAs + " of another installation must stay as it is";
      return -1;
    }
  if (StartLog(logs.empty() ? 1 : logs.back() + 1, why) != 0) return -1;
  open_ = true;
  return Compact(why);
}

void CRemoteReadingsJournal::GiveBackFlows(RemoteJournalOpenReport* report) {
  // An item beyond its probe's acknowledged mark was never acknowledged:
  // the probe sends it again. Of the others, the minutes the flow store has
  // written are in its file; the rest go back to it and are held again.
  std::map<int64_t, int64_t> written;  // pbid -> newest written minute, -1 unknown
  for (auto& [item, held] : restoredFlows_) {
    const auto mark = marks_.find(item.first);
    if (mark == marks_.end() || item.second > mark->second || !flowSink_.add) continue;
    const int64_t pbid = held.first;
    if (flowSink_.written) {
      // By the item: late flows of a minute written before them are not in
      // the file until their own write.
      std::map<int64_t, int> inFile;  // minute -> the sink's answer
      std::vector<RemoteJournalFlow> back;
      for (RemoteJournalFlow& f : held.second) {
        const int64_t minute = f.time / 60 * 60;
        auto a = inFile.find(minute);
        if (a == inFile.end())
          a = inFile.emplace(minute, flowSink_.written(flowSink_.context, pbid, minute, item.second)).first;
        if (a->second < 0)
          ++report->flowsUnknown;
        else if (a->second == 0)
          back.push_back(std::move(f));
      }
      if (back.empty()) continue;
      report->flows += back.size();
      flowSink_.add(flowSink_.context, pbid, item.second, back);
      flows_.push_back(HeldFlows{item.first, item.second, pbid, std::move(back)});
      continue;
    }
    auto w = written.find(pbid);
    if (w == written.end())
      w = written.emplace(pbid, flowSink_.newestWrittenMinute ? flowSink_.newestWrittenMinute(flowSink_.context, pbid)
                                                               : -1)
              .first;
    if (w->second < 0) {
      report->flowsUnknown += held.second.size();
      continue;
    }
    std::vector<RemoteJournalFlow> back;
    for (RemoteJournalFlow& f : held.second)
      if (f.time / 60 * 60 > w->second) back.push_back(std::move(f));
    if (back.empty()) continue;
    report->flows += back.size();
    flowSink_.add(flowSink_.context, pbid, item.second, back);
    flows_.push_back(HeldFlows{item.first, item.second, pbid, std::move(back)});
  }
  restoredFlows_.clear();
}

int CRemoteReadingsJournal::StoreRawFlows(const std::string& guid, uint64_t seq, int64_t pbid,
                                          const std::vector<RemoteJournalFlow>& flows, std::string* why) {
  if (flows.empty()) return 0;
  std::lock_guard<std::mutex> held(flowsMu_);
  if (open_) {
    const std::string record = Record(FlowsPayload(guid, seq, pbid, flows));
    if (record.size() > kRecordMax) {
      if (why) *why = "a raw flow batch of more than 64 MiB";
      return -1;
    }
    std::shared_lock<std::shared_mutex> hold(switch_);
    if (Append(record, why) != 0) return -1;
    flows_.push_back(HeldFlows{guid, seq, pbid, flows});
  }
  if (flowSink_.add) flowSink_.add(flowSink_.context, pbid, seq, flows);
  return 0;
}

void CRemoteReadingsJournal::TrimFlows() {
  if (!flowSink_.heldFrom) return;
  std::lock_guard<std::mutex> held(flowsMu_);
  if (flows_.empty()) return;
  const int64_t from = flowSink_.heldFrom(flowSink_.context);
  for (HeldFlows& h : flows_)
    h.flows.erase(std::remove_if(h.flows.begin(), h.flows.end(),
                                 [&](const RemoteJournalFlow& f) { return f.time < from; }),
                  h.flows.end());
  flows_.erase(std::remove_if(flows_.begin(), flows_.end(), [](const HeldFlows& h) { return h.flows.empty(); }),
               flows_.end());
}

size_t CRemoteReadingsJournal::FlowsHeld() {
  std::lock_guard<std::mutex> held(flowsMu_);
  size_t n = 0;
  for (const HeldFlows& h : flows_) n += h.flows.size();
  return n;
}

int CRemoteReadingsJournal::Append(const std::string& record, std::string* why) {
  std::lock_guard<std::mutex> lock(append_);
  if (log_.WriteAt(logBytes_, record.data(), record.size(), why) != 0) return -1;
  logBytes_ += record.size();
  appended_.fetch_add(1);
  return 0;
}

int CRemoteReadingsJournal::StoreBatch(int64_t pbid, const std::vector<RemoteJournalReading>& readings,
                                       const std::vector<RemoteJournalState>& states, std::string* why) {
  if (readings.empty() && states.empty()) return 0;
  if (open_) {
    // States first: a reading of the same time replaces its state.
    std::string record;
    std::string payload;
    if (!states.empty()) {
      StartPayload(&payload, kStates, pbid);
      for (const RemoteJournalState& s : states) PutState(&payload, s.did, s.code, s.time, s.result, s.note, s.reason);
      SetCount(&payload, static_cast<uint32_t>(states.size()));
      record += Record(payload);
    }
    if (!readings.empty()) {
      StartPayload(&payload, kReadings, pbid);
      for (const RemoteJournalReading& r : readings)
        PutReading(&payload, r.did, r.code, r.instance, r.label, r.time, r.elapsed, r.value);
      SetCount(&payload, static_cast<uint32_t>(readings.size()));
      record += Record(payload);
    }
    if (record.size() > kRecordMax) {
      if (why) *why = "a metric batch of more than 64 MiB of readings";
      return -1;
    }
    std::shared_lock<std::shared_mutex> hold(switch_);
    if (Append(record, why) != 0) return -1;
    for (const RemoteJournalState& s : states)
      store_->StoreSensorState(pbid, s.did, s.code, s.time, s.result, s.note, s.reason);
    for (const RemoteJournalReading& r : readings)
      store_->StoreReading(pbid, r.did, r.code, r.instance, r.label, r.time, r.elapsed, r.value);
  } else {
    for (const RemoteJournalState& s : states)
      store_->StoreSensorState(pbid, s.did, s.code, s.time, s.result, s.note, s.reason);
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

int CRemoteReadingsJournal::NoteAcknowledged(const std::string& guid, uint64_t seq, std::string* why) {
  if (!open_ || guid.empty()) return 0;
  {
    std::lock_guard<std::mutex> lock(marksMu_);
    const auto known = marks_.find(guid);
    const auto pending = pendingMarks_.find(guid);
    if ((known != marks_.end() && seq <= known->second) || (pending != pendingMarks_.end() && seq <= pending->second))
      return 0;
  }
  std::string payload;
  StartPayload(&payload, kAcknowledged, 0);
  PutText(&payload, guid);
  Put(&payload, seq, 8);
  SetCount(&payload, 1);
  // Pending before the switch of logs can come: a snapshot written after
  // the switch holds it, as the log it replaces did. Counted from the next
  // MakeDurable that forces it to disk on.
  std::shared_lock<std::shared_mutex> hold(switch_);
  if (Append(Record(payload), why) != 0) return -1;
  std::lock_guard<std::mutex> lock(marksMu_);
  uint64_t& mark = pendingMarks_[guid];
  mark = std::max(mark, seq);
  return 0;
}

uint64_t CRemoteReadingsJournal::AcknowledgedMark(const std::string& guid) {
  std::lock_guard<std::mutex> lock(marksMu_);
  const auto it = marks_.find(guid);
  return it == marks_.end() ? 0 : it->second;
}

int CRemoteReadingsJournal::MakeDurable(std::string* why) {
  if (!open_) return 0;
  // The marks appended before the force below are durable with it. They
  // stay pending until then, so that a snapshot written meanwhile holds
  // them.
  std::map<std::string, uint64_t> forced;
  {
    std::lock_guard<std::mutex> lock(marksMu_);
    forced = pendingMarks_;
  }
  const auto settle = [&](bool durable) {
    if (!durable) return;
    std::lock_guard<std::mutex> lock(marksMu_);
    for (const auto& [guid, seq] : forced) {
      uint64_t& mark = marks_[guid];
      mark = std::max(mark, seq);
      const auto pending = pendingMarks_.find(guid);
      if (pending != pendingMarks_.end() && pending->second <= seq) pendingMarks_.erase(pending);
    }
  };
  const uint64_t want = appended_.load();
  if (durable_.load() >= want) {
    settle(true);
    return 0;
  }
  std::lock_guard<std::mutex> sync(sync_);
  if (durable_.load() < want) {
    // The records of older logs were forced to disk at their switch.
    std::shared_lock<std::shared_mutex> hold(switch_);
    const uint64_t upto = appended_.load();
    if (log_.Sync(why) != 0) {
      settle(false);
      return -1;
    }
    if (durable_.load() < upto) durable_.store(upto);
  }
  settle(true);
  return 0;
}

int CRemoteReadingsJournal::Compact(std::string* why) {
  if (!open_) return 0;
  uint64_t before = 0;
  {
    // Locks in the order MakeDurable and StoreBatch take them.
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
  if (!installation_.empty()) snapshot.out = InstallationRecord(installation_);
  store_->ForEachHeld(SnapshotBuilder::Add, &snapshot);
  {
    // The pending marks too: they are in the logs the snapshot replaces.
    std::lock_guard<std::mutex> lock(marksMu_);
    std::map<std::string, uint64_t> all = marks_;
    for (const auto& [guid, seq] : pendingMarks_) all[guid] = std::max(all[guid], seq);
    for (const auto& [guid, seq] : all) snapshot.AddMark(guid, seq);
  }
  TrimFlows();
  {
    std::lock_guard<std::mutex> held(flowsMu_);
    for (const HeldFlows& h : flows_) snapshot.AddFlows(h.guid, h.seq, h.pbid, h.flows);
  }
  if (FileReplace(folder_ + "/" + kSnapshot, {std::string_view(snapshot.out)}, why) != 0) return -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsLogName(name) && std::stoull(name.substr(4)) <= before) fs::remove(entry.path(), ec);
  }
  return 0;
}

uint64_t CRemoteReadingsJournal::LogBytes() {
  std::lock_guard<std::mutex> lock(append_);
  return logBytes_;
}

std::vector<std::string> RemoteJournalOpenSentences(const std::string& folder, const std::string& installation,
                                                    const RemoteJournalOpenReport& report) {
  std::vector<std::string> out;
  if (report.damagedRecords > 0) {
    std::string names;
    for (const std::string& name : report.keptAside) names += (names.empty() ? "" : ", ") + name;
    out.push_back("WARNING: the remote readings journal in " + folder + " held " +
                  std::to_string(report.damagedBytes) + " byte(s) that could not be read (at least " +
                  std::to_string(report.damagedRecords) +
                  " record(s); their check failed): the readings they held are lost, the records after them were "
                  "read; the damaged file(s) are kept as " + names + " until an operator removes them");
  }
  for (const RemoteJournalRefusedFile& file : report.refused)
    out.push_back("WARNING: the remote readings journal file " + file.file + " in " + folder +
                  " was written by another installation (it names installation " + file.installation +
                  ", this one is " + installation + "): nothing of it was taken back; it is kept as " + file.keptAs +
                  " until an operator removes it");
  if (report.tornBytes > 0)
    out.push_back("the last record of " + report.tornFile + " in " + folder + " was cut short when the service "
                  "stopped (" + std::to_string(report.tornBytes) + " bytes): its items were never acknowledged, and "
                  "their probes send them again");
  return out;
}
