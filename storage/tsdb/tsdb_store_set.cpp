// Store set: opening stores by device, flushing all, retention over open and
// unopened devices, and per-device time ranges read from the index files.
#include "storage/tsdb/tsdb_store_set.h"

#include "platform/durable_file.h"
#include "service/log.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_index_entry.h"
#include "storage/tsdb/tsdb_name_parse.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Device and segment number of "device_<id>_seg_<n>.idx", digits only.
bool ParseIndexName(const std::string& name, uint32_t* id, uint64_t* segment)
{
    const size_t seg = name.find("_seg_");
    if (seg == std::string::npos)
        return false;
    uint64_t device = 0;
    if (!TsdbParseNumberBetween(name.substr(0, seg), "device_", "", &device) || device > UINT32_MAX)
        return false;
    if (!TsdbParseNumberBetween(name.substr(seg), "_seg_", ".idx", segment))
        return false;
    *id = static_cast<uint32_t>(device);
    return true;
}

// Smallest first and largest last time of the whole entries of one index file.
bool ReadIndexRange(const fs::path& path, uint64_t* first, uint64_t* last)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    uint64_t lo = ~uint64_t{0}, hi = 0;
    bool any = false;
    uint8_t rec[kTsdbIndexEntrySize];
    while (in.read(reinterpret_cast<char*>(rec), sizeof rec)) {
        const TsdbIndexEntry e = TsdbIndexEntryFromBytes(rec);
        lo = std::min(lo, e.firstTime);
        hi = std::max(hi, e.lastTime);
        any = true;
    }
    if (!any)
        return false;
    *first = lo == ~uint64_t{0} ? hi : lo;
    *last = hi;
    return true;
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

CTsdbStoreSet::CTsdbStoreSet(const std::string& folder) : folder_(folder)
{
    fs::create_directories(folder_);
}

CTsdbStoreSet::~CTsdbStoreSet()
{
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
    auto store = std::make_unique<CTsdbDeviceStore>(deviceId, folder_, span_);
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
    // Stores that cut a block keep their write mutex until the cycle ends,
    // so no row reaches their log between its copy and its replacement.
    std::vector<std::pair<CTsdbDeviceStore*, std::unique_lock<std::mutex>>> cutting;
    std::vector<CTsdbDeviceStore*> logged;
    std::exception_ptr first;
    auto note = [&first] {
        if (!first)
            first = std::current_exception();
    };
    for (CTsdbDeviceStore* store : Stores()) {
        std::unique_lock lock(store->WriteMutex());
        if (store->TakeLogUnsynced())
            logged.push_back(store);
        try {
            if (store->CutDueBlock())
                cutting.emplace_back(store, std::move(lock));
        } catch (...) {
            note();
        }
    }
    // Steps: the logs and the new blocks reach the disk; then the index
    // entries naming those blocks and copies of the logs without their rows;
    // then the copies replace the logs.
    const char* steps[] = {"after writing", "after indexing", "after replacing logs"};
    size_t step = 0;
    try {
        if (!logged.empty() || !cutting.empty())
            SyncVolume(steps[step]);
        ++step;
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
        }
    } catch (...) {
        // The promise is not kept: the next cycle syncs every log again.
        note();
        for (auto& [store, lock] : cutting) {
            if (step == 0)
                store->UndoCut();
            else
                store->ReplaceLog(false);  // the old log still holds every row
            store->MarkLogUnsynced();
        }
        for (CTsdbDeviceStore* store : logged) {
            if (std::none_of(cutting.begin(), cutting.end(), [store](const auto& c) { return c.first == store; })) {
                std::lock_guard again(store->WriteMutex());
                store->MarkLogUnsynced();
            }
        }
    }
    if (first)
        std::rethrow_exception(first);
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
    return dropped;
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
    std::error_code ec;
    if (fs::exists(folder_, ec)) {
        fs::directory_iterator it(folder_, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            uint32_t id = 0;
            uint64_t segment = 0;
            std::error_code fec;
            if (!ParseIndexName(it->path().filename().string(), &id, &segment) || id == 0
                || !it->is_regular_file(fec))
                continue;
            uint64_t first = 0, last = 0;
            if (ReadIndexRange(it->path(), &first, &last))
                Merge(out, id, first, last);
        }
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
