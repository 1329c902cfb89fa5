// Store set: opening stores by device, the cycle's durable step (the cycle
// log, or a sync of the volume when blocks are cut) and its recovery,
// retention over open and unopened devices, and per-device time ranges read
// from the index files.
#include "storage/tsdb/tsdb_store_set.h"

#include "platform/files/durable_file.h"
#include "service/log/log.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/files/tsdb_index_entry.h"
#include "storage/tsdb/files/tsdb_log_records.h"
#include "storage/tsdb/files/tsdb_open_segments.h"
#include "storage/tsdb/tsdb_name_parse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <exception>
#include <stdexcept>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {
// Device and segment number of "device_<id>_seg_<n>.idx", digits only.
bool ParseIndexName(std::string_view name, uint32_t* id, uint64_t* segment)
{
    const size_t seg = name.find("_seg_");
    if (seg == std::string_view::npos)
        return false;
    uint64_t device = 0;
    if (!TsdbParseNumberBetween(name.substr(0, seg), "device_", "", &device) || device > UINT32_MAX)
        return false;
    if (!TsdbParseNumberBetween(name.substr(seg), "_seg_", ".idx", segment))
        return false;
    *id = static_cast<uint32_t>(device);
    return true;
}

// Smallest first and largest last time of the whole entries of one index file
// (a trailing part entry is left out).
bool ReadIndexRange(const char* path, uint64_t* first, uint64_t* last)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint64_t lo = ~uint64_t{0}, hi = 0;
    bool any = false;
    uint8_t buf[kTsdbIndexEntrySize * 256];
    size_t held = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + held, sizeof buf - held);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        held += static_cast<size_t>(n);
        size_t at = 0;
        for (; held - at >= kTsdbIndexEntrySize; at += kTsdbIndexEntrySize) {
            const TsdbIndexEntry e = TsdbIndexEntryFromBytes(buf + at);
            lo = std::min(lo, e.firstTime);
            hi = std::max(hi, e.lastTime);
            any = true;
        }
        std::memmove(buf, buf + at, held - at);
        held -= at;
    }
    ::close(fd);
    if (!any)
        return false;
    *first = lo == ~uint64_t{0} ? hi : lo;
    *last = hi;
    return true;
}

bool ReadIndexRange(const fs::path& path, uint64_t* first, uint64_t* last)
{
    return ReadIndexRange(path.c_str(), first, last);
}

// The index files of a folder as device, segment and name, from one listing
// that builds no path per entry. A name is kept only where it is not the
// canonical "device_<id>_seg_<n>.idx" (leading zeros).
struct IndexFileName {
    uint32_t id = 0;
    uint32_t odd = 0;  // 1 + its place in the odd names, 0 when canonical
    uint64_t segment = 0;
};

std::string CanonicalIndexName(uint32_t id, uint64_t segment)
{
    return "device_" + std::to_string(id) + "_seg_" + std::to_string(segment) + ".idx";
}

// A parsed name is canonical when neither number has a leading zero.
bool CanonicalDigits(std::string_view name)
{
    const size_t seg = name.find("_seg_");
    const auto plain = [&](size_t at, char after) { return name[at] != '0' || name[at + 1] == after; };
    return plain(7, '_') && plain(seg + 5, '.');
}

std::string NameOf(const IndexFileName& f, const std::vector<std::string>& odd)
{
    return f.odd == 0 ? CanonicalIndexName(f.id, f.segment) : odd[f.odd - 1];
}

// Regular files only, as directory_entry::is_regular_file answers it (a
// link counts by what it points at).
void ListIndexFiles(const std::string& folder, std::vector<IndexFileName>* out, std::vector<std::string>* odd)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        IndexFileName f;
        if (!ParseIndexName(name, &f.id, &f.segment) || f.id == 0)
            continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st;
            regular = ::fstatat(dfd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!regular)
            continue;
        if (!CanonicalDigits(name)) {
            odd->emplace_back(name);
            f.odd = static_cast<uint32_t>(odd->size());
        }
        out->push_back(f);
    }
    ::closedir(dir);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Merge(std::map<uint32_t, TsdbTimeRange>* out, uint32_t id, uint64_t first, uint64_t last)
{
    auto [it, inserted] = out->try_emplace(id, TsdbTimeRange{int64_t(first), int64_t(last)});
    if (!inserted) {
        it->second.first = int64_t(std::min(uint64_t(it->second.first), first));
        it->second.last = int64_t(std::max(uint64_t(it->second.last), last));
    }
}
}  // namespace

CTsdbStoreSet::CTsdbStoreSet(const std::string& folder, size_t openSegmentLimit)
    : folder_(folder), open_(std::make_shared<CTsdbOpenSegments>(openSegmentLimit)), listing_(folder)
{
    fs::create_directories(folder_);
    RecoverCycleLog();
}

CTsdbStoreSet::~CTsdbStoreSet()
{
    StopCompactor();
    try {
        FlushEveryStore();
    } catch (const std::exception& e) {
        LogPrintf("[db] ERROR: time-series stores not all flushed at close (%s); their logs are replayed at the next open",
                  e.what());
    }
    stores_.clear();
}

CTsdbDeviceStore* CTsdbStoreSet::GetOrOpen(uint32_t deviceId)
{
    std::lock_guard lock(mutex_);
    auto it = stores_.find(deviceId);
    if (it != stores_.end())
        return it->second.get();
    TsdbDeviceFiles files;
    listing_.FilesOf(deviceId, &files);
    auto store = std::make_unique<CTsdbDeviceStore>(deviceId, folder_, span_, open_, &files);
    store->collectUnsynced_ = true;  // its records go to the cycle log too
    return stores_.emplace(deviceId, std::move(store)).first->second.get();
}

std::vector<CTsdbDeviceStore*> CTsdbStoreSet::Stores() const
{
    std::lock_guard lock(mutex_);
    std::vector<CTsdbDeviceStore*> out;
    for (const auto& [id, store] : stores_)
        out.push_back(store.get());
    return out;
}

void CTsdbStoreSet::FlushEveryStore()
{
    std::exception_ptr first;
    for (CTsdbDeviceStore* store : Stores()) {
        try {
            store->FlushWithLock();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
    // Every row is in a durable block: nothing of the cycle log is needed.
    std::lock_guard cycle(cycleMutex_);
    EmptyCycleLog();
}

void CTsdbStoreSet::SyncVolume(const char* step) const
{
    std::string reason;
    if (SyncFileSystem(folder_, &reason) != 0)
        throw std::runtime_error(std::string("Failed to force the time-series store to disk ") + step + " ("
                                 + reason + ")");
}

void CTsdbStoreSet::FlushAll()
{
    std::lock_guard cycle(cycleMutex_);
    // Stores that cut a block keep their write mutex until the cycle ends,
    // so no row reaches their log between its copy and its replacement.
    std::vector<std::pair<CTsdbDeviceStore*, std::unique_lock<std::mutex>>> cutting;
    std::vector<uint8_t> chunks;  // this cycle's records for the cycle log
    std::exception_ptr first;
    auto note = [&first] {
        if (!first)
            first = std::current_exception();
    };
    for (CTsdbDeviceStore* store : Stores()) {
        std::unique_lock lock(store->WriteMutex());
        const size_t at = chunks.size();
        chunks.resize(at + 8);
        if (store->TakeUnsyncedRecords(&chunks)) {
            PutLe32(&chunks[at], store->DeviceId());
            PutLe32(&chunks[at + 4], static_cast<uint32_t>(chunks.size() - at - 8));
        } else {
            chunks.resize(at);
        }
        try {
            if (store->CutDueBlock())
                cutting.emplace_back(store, std::move(lock));
        } catch (...) {
            note();
        }
    }
    const bool wholeVolume = !cutting.empty() || syncPending_ || cycleLogBytes_ + chunks.size() > kCycleLogLimit;
    if (!wholeVolume) {
        // The usual cycle: this cycle's records, appended to one file and
        // forced to disk once, keep the rows of every store.
        if (!chunks.empty()) {
            std::string reason;
            if (cycleLog_.WriteAt(cycleLogBytes_, chunks.data(), chunks.size(), &reason) != 0
                || cycleLog_.Sync(&reason) != 0) {
                syncPending_ = true;
                throw std::runtime_error("Failed to write the time-series cycle log " + CycleLogPath() + " ("
                                         + reason + ")");
            }
            cycleLogBytes_ += chunks.size();
        }
        if (first)
            std::rethrow_exception(first);
        return;
    }
    // A sync of the whole volume: the logs and the new blocks reach the
    // disk (the cycle log is no longer needed); then the index entries
    // naming those blocks and copies of the logs without their rows; then
    // the copies replace the logs.
    const char* steps[] = {"after writing", "after indexing", "after replacing logs"};
    size_t step = 0;
    try {
        SyncVolume(steps[step]);
        ++step;
        syncPending_ = false;
        EmptyCycleLog();
        if (!cutting.empty()) {
            for (auto& [store, lock] : cutting) {
                try {
                    store->WriteCutIndex();
                } catch (...) {
                    note();
                }
            }
            SyncVolume(steps[step]);
            ++step;
            for (auto& [store, lock] : cutting)
                store->ReplaceLog(true);
            SyncVolume(steps[step]);
            WakeCompactor();
        }
    } catch (...) {
        // The promise is not kept: the next cycle syncs the volume again.
        note();
        syncPending_ = true;
        for (auto& [store, lock] : cutting) {
            if (step == 0)
                store->UndoCut();
            else
                store->ReplaceLog(false);  // the old log still holds every row
        }
    }
    if (first)
        std::rethrow_exception(first);
}

int CTsdbStoreSet::CompactFinishedDays(const std::atomic<bool>* stop)
{
    int compacted = 0;
    for (CTsdbDeviceStore* store : Stores()) {
        for (uint64_t number : store->CompactableSegments()) {
            if (stop && stop->load())
                return compacted;
            const auto key = std::make_pair(store->DeviceId(), number);
            {
                std::lock_guard lock(compactMutex_);
                if (compactFailed_.count(key))
                    continue;
            }
            try {
                if (store->CompactSegment(number))
                    ++compacted;
            } catch (const std::exception& e) {
                LogPrintf("[db] WARNING: day %llu of device %u could not be rewritten as one block (%s); its blocks stay as they are",
                          static_cast<unsigned long long>(number), store->DeviceId(), e.what());
                std::lock_guard lock(compactMutex_);
                compactFailed_.insert(key);
            }
        }
    }
    return compacted;
}

void CTsdbStoreSet::WakeCompactor()
{
    std::lock_guard lock(compactMutex_);
    compactDue_ = true;
    if (!compactor_.joinable())
        compactor_ = std::thread(&CTsdbStoreSet::CompactorLoop, this);
    compactWake_.notify_one();
}

void CTsdbStoreSet::CompactorLoop()
{
    for (;;) {
        {
            std::unique_lock lock(compactMutex_);
            compactWake_.wait(lock, [this] { return compactDue_ || compactStop_.load(); });
            if (compactStop_.load())
                return;
            compactDue_ = false;
        }
        CompactFinishedDays(&compactStop_);
    }
}

void CTsdbStoreSet::StopCompactor()
{
    {
        std::lock_guard lock(compactMutex_);
        compactStop_.store(true);
        compactWake_.notify_one();
    }
    if (compactor_.joinable())
        compactor_.join();
}

std::string CTsdbStoreSet::CycleLogPath() const
{
    return folder_ + "/cycles.wal";
}

void CTsdbStoreSet::EmptyCycleLog()
{
    // Not forced: records that come back after a power cut are stored again
    // and reads merge them.
    std::string reason;
    if (cycleLog_.WriteAt(0, nullptr, 0, &reason) == 0)
        cycleLogBytes_ = 0;
}

void CTsdbStoreSet::RecoverCycleLog()
{
    const std::string path = CycleLogPath();
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Each device's records, in the order they were logged; a chunk cut
    // short by a crash was never acknowledged.
    std::map<uint32_t, std::vector<uint8_t>> records;
    size_t pos = 0;
    while (bytes.size() - pos >= 8) {
        const uint32_t id = GetLe32(&bytes[pos]);
        const uint32_t length = GetLe32(&bytes[pos + 4]);
        if (length > bytes.size() - pos - 8)
            break;
        auto& out = records[id];
        out.insert(out.end(), bytes.begin() + long(pos + 8), bytes.begin() + long(pos + 8 + length));
        pos += 8 + length;
    }
    bool kept = true;
    for (const auto& [id, recs] : records) {
        // After the device log's own whole records: its replay takes both,
        // and reads merge the rows that are in both.
        const std::string logPath = folder_ + "/device_" + std::to_string(id) + ".wal";
        std::vector<uint8_t> log;
        {
            std::ifstream in(logPath, std::ios::binary);
            log.assign(std::istreambuf_iterator<char>(in), {});
        }
        const size_t whole = TsdbWholeLogRecords(log.data(), log.size());
        const size_t tail = TsdbWholeLogRecords(recs.data(), recs.size());
        std::string reason;
        if (DurableWriteAt(logPath, whole, recs.data(), tail, &reason) != 0) {
            LogPrintf("[db] ERROR: rows of device %u could not be moved from %s into %s (%s); the cycle log is kept",
                      id, path.c_str(), logPath.c_str(), reason.c_str());
            kept = false;
        }
    }
    std::string reason;
    if (!records.empty() && kept && SyncFolder(folder_, &reason) != 0)
        kept = false;
    if (cycleLog_.Open(path, &reason) != 0)
        throw std::runtime_error("Failed to open the time-series cycle log " + path + " (" + reason + ")");
    if (SyncFolder(folder_, &reason) != 0)
        throw std::runtime_error("Failed to flush folder " + folder_ + " (" + reason + ")");
    cycleLogBytes_ = bytes.size();
    if (kept)
        EmptyCycleLog();
    else
        cycleLogBytes_ = pos;  // later cycles go after the whole chunks
}

int CTsdbStoreSet::ApplyRetention(int64_t cutoff)
{
    int total = 0;
    for (CTsdbDeviceStore* store : Stores()) {
        // Open rows go into blocks first, so that old ones can be dropped.
        store->FlushWithLock();
        total += store->DropSegmentsBefore(cutoff);
    }
    return total + DropClosedSegmentsBefore(cutoff);
}

int CTsdbStoreSet::DropClosedSegmentsBefore(int64_t cutoff)
{
    // Held throughout, so that no store of these devices opens the files
    // while they are being deleted.
    std::lock_guard lock(mutex_);
    int dropped = 0;
    std::error_code ec;
    fs::directory_iterator it(folder_, ec), end;
    std::vector<std::pair<fs::path, fs::path>> expired;
    for (; !ec && it != end; it.increment(ec)) {
        uint32_t id = 0;
        uint64_t segment = 0;
        const std::string name = it->path().filename().string();
        if (!ParseIndexName(name, &id, &segment) || stores_.count(id) || !it->is_regular_file(ec))
            continue;
        uint64_t first = 0, last = 0;
        if (!ReadIndexRange(it->path(), &first, &last) || last >= static_cast<uint64_t>(cutoff))
            continue;
        fs::path data = it->path();
        data.replace_extension(".dat");
        expired.emplace_back(data, it->path());
    }
    for (const auto& [data, index] : expired) {
        std::remove(data.c_str());
        std::remove(index.c_str());
        ++dropped;
    }
    if (dropped > 0)
        listing_.Forget();
    return dropped;
}

size_t CTsdbStoreSet::OpenSegmentFiles() const
{
    return open_->Held();
}

size_t CTsdbStoreSet::OpenSegmentLimit() const
{
    return open_->Limit();
}

void CTsdbStoreSet::DeviceIds(std::vector<uint32_t>* out) const
{
    std::lock_guard lock(mutex_);
    out->clear();
    for (const auto& [id, store] : stores_)
        out->push_back(id);
}

void CTsdbStoreSet::DeviceTimeRanges(std::map<uint32_t, TsdbTimeRange>* out) const
{
    if (!out)
        return;
    // A segment holds one day of its device (its number is the day), so a
    // device's first time is in its lowest readable segment and its last in
    // its highest: only those index files are read, not a year of them.
    std::vector<IndexFileName> files;
    std::vector<std::string> odd;
    ListIndexFiles(folder_, &files, &odd);
    // By device, segment, then name (two names of one segment differ only in
    // leading zeros).
    std::sort(files.begin(), files.end(), [&](const IndexFileName& a, const IndexFileName& b) {
        if (a.id != b.id)
            return a.id < b.id;
        if (a.segment != b.segment)
            return a.segment < b.segment;
        return NameOf(a, odd) < NameOf(b, odd);
    });
    const std::string base = folder_ + "/";
    const auto read = [&](const IndexFileName& f, uint64_t* first, uint64_t* last) {
        return ReadIndexRange((base + NameOf(f, odd)).c_str(), first, last);
    };
    for (size_t from = 0; from < files.size();) {
        const uint32_t id = files[from].id;
        size_t to = from;
        while (to < files.size() && files[to].id == id)
            ++to;
        size_t low = from;
        uint64_t first = 0, last = 0;
        for (; low < to; ++low)
            if (read(files[low], &first, &last)) {
                Merge(out, id, first, last);
                break;
            }
        for (size_t high = to; high-- > low + 1;)
            if (read(files[high], &first, &last)) {
                Merge(out, id, first, last);
                break;
            }
        from = to;
    }
    std::vector<std::pair<uint32_t, CTsdbDeviceStore*>> open;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, store] : stores_)
            open.emplace_back(id, store.get());
    }
    for (const auto& [id, store] : open) {
        int64_t first = 0, last = 0;
        if (store->TimeRange(&first, &last))
            Merge(out, id, uint64_t(first), uint64_t(last));
    }
}
