// The metric history of one device: rows written through a write-ahead log
// into an in-memory column buffer, cut into one block per clock hour (or per
// row limit) in UTC-day segments, a finished day rewritten as one block,
// read back by time range and metric. The
// store set (tsdb_store_set.h) creates and owns every store and makes the
// logs of all stores durable in one step per poll cycle.
//
// Locks, always in this order: write mutex, then schema mutex; write mutex,
// then buffer mutex, then segment lock. Readers take only the segment lock
// (shared) and, inside it, the name index and the schema mutex.
#pragma once

#include "platform/files/durable_file.h"
#include "storage/tsdb/coding/tsdb_block.h"
#include "storage/tsdb/tsdb_column_buffer.h"
#include "storage/tsdb/tsdb_name_index.h"
#include "storage/tsdb/tsdb_row.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CTsdbMappedFile;
class CTsdbOpenSegments;
struct TsdbDeviceFiles;

class CTsdbDeviceStore
{
public:
    static constexpr size_t kFlushRows = 20000;
    static constexpr size_t kReplayRows = 10000;
    static constexpr uint32_t kMaxNameLength = 1024;
    static constexpr int64_t kBlockSeconds = 3600;

    // Opens (creating when missing) the files of deviceId in folder; throws
    // on failure, and the store then does not exist. Its segments' data
    // files are held open under open (the store set's bound, shared by its
    // stores); null gives the store a bound of its own. files: the device's
    // files in folder as the set listed them; null lists the folder.
    CTsdbDeviceStore(uint32_t deviceId, const std::string& folder, int64_t spanSeconds,
                     std::shared_ptr<CTsdbOpenSegments> open = nullptr, const TsdbDeviceFiles* files = nullptr);
    ~CTsdbDeviceStore();
    CTsdbDeviceStore(const CTsdbDeviceStore&) = delete;
    CTsdbDeviceStore& operator=(const CTsdbDeviceStore&) = delete;

    std::vector<std::string> MetricNames() const;
    int32_t MetricIndex(const std::string& name) const;

    // Adds one row to the log (not yet forced to disk) and the open block;
    // values of names longer than kMaxNameLength are dropped and counted.
    void Write(int64_t time, const std::map<std::string, double>& values);
    // Cuts every open row into a durable block and empties the log. The
    // caller holds WriteMutex().
    void Flush();
    void FlushWithLock();
    uint64_t DroppedNames() const;
    int DropSegmentsBefore(int64_t cutoff);

    void ReadRows(std::vector<TsdbRow>* out, int64_t from, int64_t to,
                  const std::vector<int32_t>& columns) const;
    bool TimeRange(int64_t* first, int64_t* last) const;
    void Query(TsdbQueryResult* out, int64_t from, int64_t to,
               const std::vector<std::string>& metrics) const;
    // The bucketed read of a chart (TsdbBucketResult, tsdb_row.h): the
    // metrics of [from, to] in `buckets` equal time buckets, read a stretch
    // of blocks at a time (each under the read lock of its own, each block
    // decoded once) so that only about one block's rows are held at once.
    // Its points are those of Query over the same range, thinned by bucket.
    void QueryBuckets(TsdbBucketResult* out, int64_t from, int64_t to, const std::vector<std::string>& metrics,
                      size_t buckets) const;
    // Query over [from, to] given a stretch of rows at a time: fn gets, in
    // time order, the rows of each stretch of blocks and buffers (those whose
    // times overlap joined, so that equal times merge as Query merges them;
    // neighbours joined up to about kFlushRows rows), each stretch read
    // under a read lock of its own, so that only one stretch's rows are held
    // at once. A metric the store does not hold has an empty column (where
    // Query gives NaN in every row). The result fn gets is reused.
    void QueryStretches(int64_t from, int64_t to, const std::vector<std::string>& metrics,
                        const std::function<void(const TsdbQueryResult&)>& fn) const;

    std::mutex& WriteMutex() { return writeMutex_; }
    uint32_t DeviceId() const { return deviceId_; }

    // Finished days (every row of the day cut into blocks, tsdb_segment_compaction.cpp):
    // the segment numbers of those held in more than one block, and the
    // rewrite of one of them as a single block. CompactSegment answers false
    // when the segment is not (or no longer) such a day; throws when it could
    // not be rewritten (the old files then stay).
    std::vector<uint64_t> CompactableSegments();
    bool CompactSegment(uint64_t number);

private:
    friend class CTsdbStoreSet;

    struct StoredBlock
    {
        CTsdbMappedFile* segment = nullptr;
        uint64_t offset = 0;
        uint32_t length = 0;
    };

    // The blocks cut by the set's cycle (one per day their rows fall in),
    // appended to their segments but not yet named by the index files; rows
    // are their rows, kept to take them back.
    struct PendingCut
    {
        std::vector<StoredBlock> stored;
        std::vector<TsdbIndexEntry> entries;
        TsdbColumnBuffer rows;
        uint64_t logBytes = 0;  // length of the log copy
    };

    // The set's cycle, each step under WriteMutex(), in this order with a
    // sync of the volume between them: CutDueBlock (rows of finished hours
    // into a block), WriteCutIndex (the log of the rows still open, in a
    // temporary file, and the block's index entry), ReplaceLog. UndoCut takes
    // the block back when the first sync fails; ReplaceLog(false) keeps the
    // old log when a later one fails.
    bool CutDueBlock();
    void WriteCutIndex();
    void ReplaceLog(bool replace);
    void UndoCut();
    // Moves the log records written since the last call to the end of
    // *records; answers whether there were any. Collected only for a store
    // of the set (collectUnsynced_; a store used alone keeps none).
    bool TakeUnsyncedRecords(std::vector<uint8_t>* records);
    size_t DueRows() const;

    void LoadSchema();
    void SaveSchema();
    int32_t AddMetricName(const std::string& name);
    void LoadSegments(const TsdbDeviceFiles& files);
    void RepairCompactions(const std::vector<std::string>& copies);
    bool SegmentComplete(uint64_t number) const;
    bool RewriteKeepsOrder(const CTsdbMappedFile& seg) const;
    void SetAsideRefused(const char* why, const std::string& dataPath, const std::string& indexPath);
    void AppendWal(int64_t time, const std::vector<double>& values);
    void TruncateWal();
    void ReplayWal();
    void FlushReplayed();
    void WarnWal(const std::string& what);
    void WarnDroppedName(size_t length);
    static void AppendWalRecord(std::vector<uint8_t>* out, int64_t time, const std::vector<double>& values);

    // Blocks of the poll cycle are coded quickly; the rewrite of a finished
    // day searches for the shortest XOR streams.
    TsdbEncodedBlock EncodeBlock(const TsdbColumnBuffer& buffer,
                                 TsdbXorWindows windows = TsdbXorWindows::kNarrowest);
    // A block holds the rows of one day, so that a day's segment holds all
    // of that day's rows and none of another's (the rewrite of a finished
    // day then keeps every read as it was): the rows of buffer by segment
    // number, ascending, each part in the rows' order (*parts stays empty
    // when every row is of one day), and their blocks.
    std::vector<TsdbColumnBuffer> SplitBySegment(const TsdbColumnBuffer& buffer) const;
    std::vector<TsdbEncodedBlock> EncodeBlocks(const TsdbColumnBuffer& buffer, std::vector<TsdbColumnBuffer>* parts);
    uint64_t SegmentNumberOf(int64_t time) const;
    StoredBlock StoreBlock(TsdbEncodedBlock* block);
    std::vector<StoredBlock> StoreBlocks(std::vector<TsdbEncodedBlock>* blocks);
    // The bytes of a block, read into *bytes, after its bounds and CRC are
    // checked; throws.
    void CheckedBlock(const CTsdbMappedFile& segment, const TsdbIndexEntry& entry,
                      std::vector<uint8_t>* bytes) const;
    void ReadBlock(const CTsdbMappedFile& segment, const TsdbIndexEntry& entry, uint64_t from,
                   uint64_t to, const std::vector<int32_t>& columns, std::vector<TsdbRow>* out,
                   std::vector<uint8_t>* scratch) const;
    void ReadBlockColumns(const CTsdbMappedFile& segment, const TsdbIndexEntry& entry, uint64_t from,
                          uint64_t to, const std::vector<int32_t>& columns, std::vector<int64_t>* times,
                          std::vector<std::vector<double>>* values, std::vector<uint8_t>* scratch) const;
    CTsdbMappedFile* SegmentFor(int64_t time);
    std::string SegmentPath(uint64_t number, const char* suffix) const;

    void ReadRowsUnlocked(std::vector<TsdbRow>* out, int64_t from, int64_t to,
                          const std::vector<int32_t>& columns) const;
    // The rows ReadRowsUnlocked gives, column by column.
    void ReadColumnsUnlocked(std::vector<int64_t>* times, std::vector<std::vector<double>>* values, int64_t from,
                             int64_t to, const std::vector<int32_t>& columns) const;
    static void ReadBufferRows(const TsdbColumnBuffer& buffer, int64_t from, int64_t to,
                               const std::vector<int32_t>& columns, std::vector<TsdbRow>* out);
    static void MergeEqualTimes(std::vector<TsdbRow>* rows);
    static void MergeRow(TsdbRow* kept, const TsdbRow& later);
    void QueryUnlocked(TsdbQueryResult* out, int64_t from, int64_t to,
                       const std::vector<std::string>& metrics) const;

    uint32_t deviceId_;
    std::string folder_;
    std::string logPath_;
    std::string schemaPath_;
    std::shared_ptr<CTsdbOpenSegments> open_;  // outlives the segments
    std::vector<std::unique_ptr<CTsdbMappedFile>> segments_;
    int32_t nextRunningNumber_ = 0;
    int64_t span_;
    uint64_t nextBlockSequence_ = 0;

    uint32_t schemaVersion_ = 1;
    uint32_t columnCount_ = 0;
    std::vector<std::string> names_;
    std::unordered_map<std::string, int32_t> nameMap_;
    mutable std::mutex schemaMutex_;
    TsdbNameIndex nameIndex_;

    TsdbColumnBuffer writeBuffer_;
    TsdbColumnBuffer flushingBuffer_;
    mutable std::shared_mutex segmentLock_;
    mutable std::mutex bufferMutex_;
    std::mutex writeMutex_;

    CWriteFile logFile_;          // the log, opened at its first record
    uint64_t walBytes_ = 0;       // length of the log's whole records
    uint64_t walWarnedMs_ = 0;    // when the last log warning was written
    uint64_t walSuppressed_ = 0;  // warnings held back since then
    std::vector<uint8_t> unsynced_;  // log records since the set last took them
    std::vector<uint8_t> recordScratch_;  // the record of a store used alone

    // The names of the last Write in map order and their columns (-1: not
    // stored), and the column count then; the row built from them.
    std::vector<std::string> lastNames_;
    std::vector<int32_t> lastColumns_;
    uint32_t lastColumnCount_ = 0;
    std::vector<double> rowScratch_;
    bool collectUnsynced_ = false;
    std::unique_ptr<PendingCut> cut_;

    std::atomic<uint64_t> namesDropped_{0};  // values dropped for an overlong name
    uint64_t nameWarnedMs_ = 0;
    uint64_t nameSuppressed_ = 0;
};
