// The service's whole time-series store: one folder with one device store
// per device, opened on first use and kept until the set is destroyed;
// flushes all stores, compacts finished days in the background, applies
// retention, and reports each device's stored time range. Stores never leave
// the set, so their pointers stay valid; their segments' data files are held
// open under one bound for the whole set (tsdb_open_segments.h).
#pragma once

#include "platform/files/durable_file.h"
#include "storage/tsdb/tsdb_folder_listing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CTsdbDeviceStore;
class CTsdbOpenSegments;

struct TsdbTimeRange
{
    int64_t first = 0;
    int64_t last = 0;
};

class CTsdbStoreSet
{
public:
    static constexpr int64_t kSegmentSpan = 86400;

    // Creates the folder (and its parents) and moves the rows of a cycle log
    // left by a crash into their devices' logs; throws when that fails. At
    // most openSegmentLimit segment files of all stores are held open (0:
    // CTsdbOpenSegments::DefaultLimit()).
    explicit CTsdbStoreSet(const std::string& folder, size_t openSegmentLimit = 0);
    ~CTsdbStoreSet();
    CTsdbStoreSet(const CTsdbStoreSet&) = delete;
    CTsdbStoreSet& operator=(const CTsdbStoreSet&) = delete;

    CTsdbDeviceStore* GetOrOpen(uint32_t deviceId);
    // The end of a poll cycle: every row written before the call is durable
    // when it returns. Usually through one forced write: the cycle's log
    // records of all stores appended to the cycle log; when blocks of
    // finished hours are cut (or the cycle log is full), through three syncs
    // of the volume, after which the cycle log is emptied. Rows of the
    // current hour stay in the logs and in memory. Throws the first failure
    // after trying every store.
    void FlushAll();
    // Cuts every open row of every store into blocks (the set's close).
    void FlushEveryStore();
    // Rewrites every finished day of every open store that is held in more
    // than one block as a single block; answers how many. The set's own
    // worker thread runs it after each cycle that cut blocks; a failure is
    // logged and that day left as it is. stop ends it between days.
    int CompactFinishedDays(const std::atomic<bool>* stop = nullptr);
    // Drops every segment whose latest time is before cutoff, of open stores
    // and of devices whose store is not open; answers the number dropped.
    int ApplyRetention(int64_t cutoff);
    void DeviceIds(std::vector<uint32_t>* out) const;
    void DeviceTimeRanges(std::map<uint32_t, TsdbTimeRange>* out) const;
    // Segment files held open now (reads and writes under way may hold a
    // few more until they end), and the bound.
    size_t OpenSegmentFiles() const;
    size_t OpenSegmentLimit() const;

private:
    std::vector<CTsdbDeviceStore*> Stores() const;
    int DropClosedSegmentsBefore(int64_t cutoff);
    void SyncVolume(const char* step) const;
    std::string CycleLogPath() const;
    void RecoverCycleLog();
    void EmptyCycleLog();
    void WakeCompactor();
    void CompactorLoop();
    void StopCompactor();

    static constexpr uint64_t kCycleLogLimit = 64ull << 20;

    std::string folder_;
    int64_t span_ = kSegmentSpan;
    std::shared_ptr<CTsdbOpenSegments> open_;  // outlives the stores
    std::map<uint32_t, std::unique_ptr<CTsdbDeviceStore>> stores_;
    CTsdbFolderListing listing_;  // of the devices not open yet; under mutex_
    mutable std::mutex mutex_;

    // The cycle log: records of every store since the last sync of the
    // volume, as chunks of device id, length and records. FlushAll only.
    std::mutex cycleMutex_;
    CWriteFile cycleLog_;
    uint64_t cycleLogBytes_ = 0;
    bool syncPending_ = false;  // a durable step failed: sync the volume next

    // The worker that compacts finished days, started at the first cycle
    // that cuts blocks and stopped (between two days) by the destructor.
    std::thread compactor_;
    std::mutex compactMutex_;
    std::condition_variable compactWake_;
    bool compactDue_ = false;
    std::atomic<bool> compactStop_{false};
    std::set<std::pair<uint32_t, uint64_t>> compactFailed_;  // days not tried again
};
