// Device store: opening (schema, segments, log replay), the write path,
// hourly block cuts into day segments and dropping of old segments.
#include "storage/tsdb/tsdb_device_store.h"

#include "platform/files/durable_file.h"
#include "platform/host/monotonic_clock.h"
#include "service/datahome/safe_files.h"
#include "service/log/log.h"
#include "storage/tsdb/coding/tsdb_crc32.h"
#include "storage/tsdb/files/tsdb_mapped_file.h"
#include "storage/tsdb/files/tsdb_open_segments.h"
#include "storage/tsdb/tsdb_folder_listing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kWarnIntervalMs = 60000;

// Whether a warning is due (none in the last minute); counts those held back.
bool WarningDue(uint64_t* warnedMs, uint64_t* suppressed)
{
    const uint64_t now = MonotonicMs();
    if (*warnedMs != 0 && now - *warnedMs < kWarnIntervalMs) {
        ++*suppressed;
        return false;
    }
    *warnedMs = now == 0 ? 1 : now;
    return true;
}

void PutLe(std::vector<uint8_t>* out, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t GetLe(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
bool ReadLe(std::istream& in, uint64_t* v, int width)
{
    uint8_t b[8];
    if (!in.read(reinterpret_cast<char*>(b), width))
        return false;
    *v = GetLe(b, width);
    return true;
}
}  // namespace

CTsdbDeviceStore::CTsdbDeviceStore(uint32_t deviceId, const std::string& folder, int64_t spanSeconds,
                                   std::shared_ptr<CTsdbOpenSegments> open, const TsdbDeviceFiles* files)
    : deviceId_(deviceId), folder_(folder), open_(open ? std::move(open) : std::make_shared<CTsdbOpenSegments>()),
      span_(spanSeconds)
{
    fs::create_directories(folder_);
    const std::string id = std::to_string(deviceId_);
    logPath_ = folder_ + "/device_" + id + ".wal";
    schemaPath_ = folder_ + "/device_" + id + ".schema";
    std::remove((logPath_ + ".tmp").c_str());  // a log copy a crash left unused
    LoadSchema();
    if (files) {
        LoadSegments(*files);
    } else {
        TsdbDeviceFiles listed;
        TsdbListDeviceFiles(folder_, deviceId_, &listed);
        LoadSegments(listed);
    }
    ReplayWal();
}

CTsdbDeviceStore::~CTsdbDeviceStore()
{
    try {
        FlushWithLock();
    } catch (const std::exception& e) {
        LogPrintf("[db] ERROR: history of device %u not flushed at close (%s); its log is replayed at the next open",
                  deviceId_, e.what());
    }
    segments_.clear();
}

std::string CTsdbDeviceStore::SegmentPath(uint64_t number, const char* suffix) const
{
    return folder_ + "/device_" + std::to_string(deviceId_) + "_seg_" + std::to_string(number) + suffix;
}

// ---- schema ----

void CTsdbDeviceStore::LoadSchema()
{
    std::ifstream in(schemaPath_, std::ios::binary);
    if (!in) {
        schemaVersion_ = 1;
        columnCount_ = 0;
        SaveSchema();
        return;
    }
    uint64_t version = 0, count = 0;
    if (!ReadLe(in, &version, 4) || !ReadLe(in, &count, 4))
        throw std::runtime_error("Failed to read schema header");
    schemaVersion_ = static_cast<uint32_t>(version);
    columnCount_ = static_cast<uint32_t>(count);
    names_.clear();
    nameMap_.clear();
    for (uint32_t i = 0; i < columnCount_; ++i) {
        uint64_t len = 0;
        if (!ReadLe(in, &len, 4) || len > kMaxNameLength)
            throw std::runtime_error("Corrupted schema file");
        std::string name(len, '\0');
        if (!in.read(name.data(), static_cast<std::streamsize>(len)))
            throw std::runtime_error("Failed to read metric name");
        names_.push_back(name);
        nameMap_[name] = static_cast<int32_t>(i);
        nameIndex_.Insert(name, static_cast<int32_t>(i));
    }
}

void CTsdbDeviceStore::SaveSchema()
{
    std::vector<uint8_t> bytes;
    PutLe(&bytes, schemaVersion_, 4);
    PutLe(&bytes, columnCount_, 4);
    for (const auto& name : names_) {
        PutLe(&bytes, name.size(), 4);
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    const std::string tmp = schemaPath_ + ".tmp";
    std::string reason;
    if (DurableWriteAt(tmp, 0, bytes.data(), bytes.size(), &reason) != 0)
        throw std::runtime_error(reason.rfind("open", 0) == 0 ? "Failed to open schema temp file for writing"
                                                              : "Failed to write schema");
    fs::rename(tmp, schemaPath_);
    if (SyncFolder(folder_, &reason) != 0)
        throw std::runtime_error("Failed to flush folder " + folder_ + " (" + reason + ")");
}

int32_t CTsdbDeviceStore::AddMetricName(const std::string& name)
{
    auto it = nameMap_.find(name);
    if (it != nameMap_.end())
        return it->second;
    const int32_t column = static_cast<int32_t>(columnCount_);
    ++columnCount_;
    ++schemaVersion_;
    names_.push_back(name);
    nameMap_[name] = column;
    return column;
}

std::vector<std::string> CTsdbDeviceStore::MetricNames() const
{
    std::lock_guard lock(schemaMutex_);
    return names_;
}

int32_t CTsdbDeviceStore::MetricIndex(const std::string& name) const
{
    const int32_t found = nameIndex_.Find(name);
    if (found >= 0)
        return found;
    std::lock_guard lock(schemaMutex_);
    auto it = nameMap_.find(name);
    return it == nameMap_.end() ? -1 : it->second;
}

// ---- segments ----

void CTsdbDeviceStore::LoadSegments(const TsdbDeviceFiles& files)
{
    const std::string prefix = "device_" + std::to_string(deviceId_) + "_seg_";
    std::vector<std::pair<uint64_t, std::string>> found = files.data;
    RepairCompactions(files.copies);  // of a compaction cut short
    std::sort(found.begin(), found.end());
    for (const auto& [number, dataPath] : found) {
        const std::string indexPath = folder_ + "/" + prefix + std::to_string(number) + ".idx";
        auto seg = std::make_unique<CTsdbMappedFile>(nextRunningNumber_++, number, dataPath, indexPath, open_.get());
        try {
            seg->Open();
        } catch (const TsdbSegmentRefused& e) {
            // Not a file this store wrote whole: set it aside, never delete it.
            seg.reset();
            SetAsideRefused(e.what(), dataPath, indexPath);
            continue;
        }
        if (seg->SkippedEntries() > 0)
            LogPrintf("[db] WARNING: %zu index entries of %s point outside its data and are not read",
                      seg->SkippedEntries(), dataPath.c_str());
        for (const auto& e : seg->Entries())
            nextBlockSequence_ = std::max(nextBlockSequence_, e.blockSequence + 1);
        segments_.push_back(std::move(seg));
    }
}

void CTsdbDeviceStore::SetAsideRefused(const char* why, const std::string& dataPath, const std::string& indexPath)
{
    // Never over an earlier one: the first free of .refused, .refused-1 ...,
    // then a name with the time.
    auto setAside = [](const std::string& path, std::string* aside) {
        return SetAsideAs(path, path + ".refused", false, aside) || SetAside(path, false, aside);
    };
    std::string dataAside, indexAside;
    if (!setAside(dataPath, &dataAside)) {
        // Left in place, it would be refused again: the device's history cannot be opened.
        throw std::runtime_error(std::string(why) + "; the segment could not be set aside: " + dataPath);
    }
    if (PathKind(indexPath) != kPathMissing && !setAside(indexPath, &indexAside))
        LogPrintf("[db] WARNING: the index file %s of a refused segment could not be set aside", indexPath.c_str());
    LogPrintf("[db] WARNING: %s; the segment was set aside as \"%s\"%s%s and a new one is started", why,
              dataAside.c_str(), indexAside.empty() ? "" : " with its index as ", indexAside.c_str());
}

uint64_t CTsdbDeviceStore::SegmentNumberOf(int64_t time) const
{
    return span_ == 0 ? 0 : static_cast<uint64_t>(time) / static_cast<uint64_t>(span_);
}

CTsdbMappedFile* CTsdbDeviceStore::SegmentFor(int64_t time)
{
    const uint64_t n = SegmentNumberOf(time);
    auto pos = std::find_if(segments_.begin(), segments_.end(),
                            [n](const auto& s) { return s->SegmentNumber() >= n; });
    if (pos != segments_.end() && (*pos)->SegmentNumber() == n)
        return pos->get();
    auto seg = std::make_unique<CTsdbMappedFile>(nextRunningNumber_, n, SegmentPath(n, ".dat"),
                                                 SegmentPath(n, ".idx"), open_.get());
    seg->Open();
    ++nextRunningNumber_;
    return segments_.insert(pos, std::move(seg))->get();
}

int CTsdbDeviceStore::DropSegmentsBefore(int64_t cutoff)
{
    std::lock_guard w(writeMutex_);
    std::lock_guard b(bufferMutex_);
    std::unique_lock s(segmentLock_);
    int dropped = 0;
    for (auto it = segments_.begin(); it != segments_.end();) {
        CTsdbMappedFile& seg = **it;
        if (seg.Entries().empty() || seg.LatestLastTime() >= static_cast<uint64_t>(cutoff)) {
            ++it;
            continue;
        }
        seg.Close();
        seg.RemoveFiles();
        it = segments_.erase(it);
        ++dropped;
    }
    return dropped;
}

// ---- blocks ----

TsdbEncodedBlock CTsdbDeviceStore::EncodeBlock(const TsdbColumnBuffer& buffer, TsdbXorWindows windows)
{
    uint32_t version;
    {
        std::lock_guard lock(schemaMutex_);
        version = schemaVersion_;
    }
    TsdbEncodedBlock block = TsdbEncodeRows(buffer, version, true, windows);
    if (!block.fault.empty())
        LogPrintf("[db] ERROR: the block of device %u from %llu to %llu was coded wrong and mended before it was "
                  "written: %s",
                  deviceId_, static_cast<unsigned long long>(block.entry.firstTime),
                  static_cast<unsigned long long>(block.entry.lastTime), block.fault.c_str());
    return block;
}

std::vector<TsdbColumnBuffer> CTsdbDeviceStore::SplitBySegment(const TsdbColumnBuffer& buffer) const
{
    std::vector<TsdbColumnBuffer> parts;
    const auto& times = buffer.times;
    if (times.empty())
        return parts;
    const uint64_t first = SegmentNumberOf(times.front());
    if (std::all_of(times.begin(), times.end(), [&](int64_t t) { return SegmentNumberOf(t) == first; }))
        return parts;
    std::map<uint64_t, std::vector<size_t>> rowsOf;
    for (size_t r = 0; r < times.size(); ++r)
        rowsOf[SegmentNumberOf(times[r])].push_back(r);
    parts.reserve(rowsOf.size());
    for (const auto& [number, rows] : rowsOf) {
        TsdbColumnBuffer& part = parts.emplace_back();
        part.times.reserve(rows.size());
        for (size_t r : rows)
            part.times.push_back(times[r]);
        part.columns.resize(buffer.columns.size());
        for (size_t c = 0; c < buffer.columns.size(); ++c) {
            part.columns[c].reserve(rows.size());
            for (size_t r : rows)
                part.columns[c].push_back(buffer.columns[c][r]);
        }
    }
    return parts;
}

std::vector<TsdbEncodedBlock> CTsdbDeviceStore::EncodeBlocks(const TsdbColumnBuffer& buffer,
                                                             std::vector<TsdbColumnBuffer>* parts)
{
    *parts = SplitBySegment(buffer);
    std::vector<TsdbEncodedBlock> blocks;
    if (parts->empty()) {
        blocks.push_back(EncodeBlock(buffer));
        return blocks;
    }
    for (const TsdbColumnBuffer& part : *parts)
        blocks.push_back(EncodeBlock(part));
    return blocks;
}

std::vector<CTsdbDeviceStore::StoredBlock> CTsdbDeviceStore::StoreBlocks(std::vector<TsdbEncodedBlock>* blocks)
{
    std::vector<StoredBlock> stored;
    try {
        for (TsdbEncodedBlock& block : *blocks)
            stored.push_back(StoreBlock(&block));
    } catch (...) {
        // All of them or none: the rows stay where they were.
        for (const StoredBlock& done : stored)
            if (done.segment)
                done.segment->DiscardLastEntry();
        throw;
    }
    return stored;
}

CTsdbDeviceStore::StoredBlock CTsdbDeviceStore::StoreBlock(TsdbEncodedBlock* block)
{
    StoredBlock stored;
    if (block->bytes.empty())
        return stored;
    block->entry.blockSequence = nextBlockSequence_++;
    stored.segment = SegmentFor(static_cast<int64_t>(block->entry.firstTime));
    stored.length = static_cast<uint32_t>(block->bytes.size());
    stored.offset = stored.segment->AppendBlock(block->bytes.data(), stored.length, &block->entry);
    return stored;
}

void CTsdbDeviceStore::CheckedBlock(const CTsdbMappedFile& segment, const TsdbIndexEntry& entry,
                                    std::vector<uint8_t>* bytes) const
{
    const uint64_t limit = segment.WriteOffset();
    if (entry.blockOffset > limit || entry.blockLength > limit - entry.blockOffset)
        throw std::runtime_error("Block at file offset " + std::to_string(entry.blockOffset)
                                 + " lies outside the written data of " + segment.DataPath());
    segment.ReadBytes(entry.blockOffset, entry.blockLength, bytes);
    const uint32_t crc = TsdbCrc32(bytes->data(), entry.blockLength);
    if (crc != entry.crc)
        throw std::runtime_error("Block CRC mismatch (corruption) at file offset " + std::to_string(entry.blockOffset)
                                 + ": expected " + std::to_string(entry.crc) + ", got " + std::to_string(crc));
}

void CTsdbDeviceStore::ReadBlock(const CTsdbMappedFile& segment, const TsdbIndexEntry& entry, uint64_t from,
                                 uint64_t to, const std::vector<int32_t>& columns,
                                 std::vector<TsdbRow>* out, std::vector<uint8_t>* scratch) const
{
    CheckedBlock(segment, entry, scratch);
    std::string reason;
    if (!TsdbDecodeRows(scratch->data(), entry.blockLength, entry.rows, from, to, columns, out, &reason))
        throw std::runtime_error("Damaged block at file offset " + std::to_string(entry.blockOffset) + ": "
                                 + reason);
}

void CTsdbDeviceStore::ReadBlockColumns(const CTsdbMappedFile& segment, const TsdbIndexEntry& entry,
                                        uint64_t from, uint64_t to, const std::vector<int32_t>& columns,
                                        std::vector<int64_t>* times,
                                        std::vector<std::vector<double>>* values,
                                        std::vector<uint8_t>* scratch) const
{
    CheckedBlock(segment, entry, scratch);
    std::string reason;
    if (!TsdbDecodeColumns(scratch->data(), entry.blockLength, entry.rows, from, to, columns, times, values, &reason))
        throw std::runtime_error("Damaged block at file offset " + std::to_string(entry.blockOffset) + ": "
                                 + reason);
}

// ---- write path ----

void CTsdbDeviceStore::Write(int64_t time, const std::map<std::string, double>& values)
{
    std::lock_guard w(writeMutex_);
    // The poll engine writes the same names cycle after cycle: their columns
    // are those of the last write when the names are the same.
    bool same = values.size() == lastNames_.size();
    if (same) {
        size_t i = 0;
        for (const auto& [name, value] : values)
            if (name != lastNames_[i++]) {
                same = false;
                break;
            }
    }
    if (!same) {
        std::lock_guard lock(schemaMutex_);
        bool added = false;
        lastNames_.clear();
        lastColumns_.clear();
        for (const auto& [name, value] : values) {
            lastNames_.push_back(name);
            // A longer name would make the schema file unreadable at the next open.
            if (name.size() > kMaxNameLength) {
                lastColumns_.push_back(-1);
                continue;
            }
            auto it = nameMap_.find(name);
            if (it == nameMap_.end()) {
                const int32_t column = AddMetricName(name);
                nameIndex_.Insert(name, column);
                added = true;
                lastColumns_.push_back(column);
            } else {
                lastColumns_.push_back(it->second);
            }
        }
        if (added) {
            try {
                SaveSchema();
            } catch (...) {
                lastNames_.clear();  // the names are tried again with the next write
                throw;
            }
        }
        lastColumnCount_ = columnCount_;
    }
    std::vector<double>& row = rowScratch_;
    row.assign(lastColumnCount_, NAN);
    size_t i = 0;
    for (const auto& [name, value] : values) {
        const int32_t c = lastColumns_[i++];
        if (c >= 0)
            row[static_cast<size_t>(c)] = value;
        else
            WarnDroppedName(name.size());
    }
    AppendWal(time, row);
    size_t buffered;
    {
        std::lock_guard b(bufferMutex_);
        std::unique_lock s(segmentLock_);
        writeBuffer_.Append(time, row);
        buffered = writeBuffer_.Rows();
    }
    if (buffered >= kFlushRows)
        Flush();
}

uint64_t CTsdbDeviceStore::DroppedNames() const
{
    return namesDropped_.load();
}

void CTsdbDeviceStore::WarnDroppedName(size_t length)
{
    ++namesDropped_;
    if (!WarningDue(&nameWarnedMs_, &nameSuppressed_))
        return;
    LogPrintf("[db] WARNING: a value of device %u was dropped: its metric name of %zu bytes is over the limit of %u (%llu dropped so far, %llu similar warnings held back)",
              deviceId_, length, kMaxNameLength, static_cast<unsigned long long>(namesDropped_.load()),
              static_cast<unsigned long long>(nameSuppressed_));
    nameSuppressed_ = 0;
}

void CTsdbDeviceStore::FlushWithLock()
{
    std::lock_guard w(writeMutex_);
    Flush();
}

void CTsdbDeviceStore::Flush()
{
    {
        std::lock_guard b(bufferMutex_);
        std::unique_lock s(segmentLock_);
        if (writeBuffer_.Rows() == 0 && flushingBuffer_.Rows() == 0)
            return;
        // Rows of a flush that failed are still here and go into this block.
        flushingBuffer_.AppendAll(writeBuffer_);
        writeBuffer_.Clear();
    }
    std::vector<TsdbColumnBuffer> parts;
    std::vector<TsdbEncodedBlock> blocks = EncodeBlocks(flushingBuffer_, &parts);
    std::vector<StoredBlock> stored;
    TsdbColumnBuffer inBlock;
    {
        std::lock_guard b(bufferMutex_);
        std::unique_lock s(segmentLock_);
        stored = StoreBlocks(&blocks);
        std::swap(inBlock, flushingBuffer_);
    }
    size_t durable = 0;
    try {
        for (; durable < stored.size(); ++durable) {
            if (!stored[durable].segment)
                continue;
            stored[durable].segment->SyncBlock(stored[durable].offset, stored[durable].length);
            stored[durable].segment->AppendIndexEntry(blocks[durable].entry, true);
        }
    } catch (...) {
        // The blocks not yet durable are taken back and their rows kept for
        // the next flush, so the log is not emptied over them.
        std::lock_guard b(bufferMutex_);
        std::unique_lock s(segmentLock_);
        for (size_t i = durable; i < stored.size(); ++i)
            if (stored[i].segment)
                stored[i].segment->DiscardLastEntry();
        if (parts.empty()) {
            std::swap(inBlock, flushingBuffer_);
        } else {
            for (size_t i = durable; i < parts.size(); ++i)
                flushingBuffer_.AppendAll(parts[i]);
        }
        throw;
    }
    TruncateWal();
    unsynced_.clear();  // in durable blocks now
}

// ---- the set's cycle ----

size_t CTsdbDeviceStore::DueRows() const
{
    // Rows before the trailing run that shares the newest row's hour and
    // segment belong to a finished hour.
    const auto& times = writeBuffer_.times;
    if (times.empty())
        return 0;
    auto period = [this](int64_t t) {
        const uint64_t u = static_cast<uint64_t>(t);
        return std::make_pair(span_ == 0 ? 0 : u / static_cast<uint64_t>(span_), u / kBlockSeconds);
    };
    const auto newest = period(times.back());
    size_t open = times.size();
    while (open > 0 && period(times[open - 1]) == newest)
        --open;
    return open;
}

bool CTsdbDeviceStore::CutDueBlock()
{
    {
        std::lock_guard b(bufferMutex_);
        std::unique_lock s(segmentLock_);
        const size_t due = writeBuffer_.Rows() >= kFlushRows ? writeBuffer_.Rows() : DueRows();
        if (due == 0 && flushingBuffer_.Rows() == 0)
            return false;
        // Rows of a cut that failed are still here and go into this block.
        writeBuffer_.MoveFront(due, &flushingBuffer_);
    }
    std::vector<TsdbColumnBuffer> parts;
    std::vector<TsdbEncodedBlock> blocks = EncodeBlocks(flushingBuffer_, &parts);
    auto cut = std::make_unique<PendingCut>();
    {
        std::lock_guard b(bufferMutex_);
        std::unique_lock s(segmentLock_);
        cut->stored = StoreBlocks(&blocks);
        for (const TsdbEncodedBlock& block : blocks)
            cut->entries.push_back(block.entry);
        std::swap(cut->rows, flushingBuffer_);
    }
    cut_ = std::move(cut);
    return true;
}

void CTsdbDeviceStore::UndoCut()
{
    if (!cut_)
        return;
    std::lock_guard b(bufferMutex_);
    std::unique_lock s(segmentLock_);
    // Index entries written before a failure stay in their files: they name
    // blocks of the same rows, which the next cut stores again after them.
    for (const StoredBlock& stored : cut_->stored)
        if (stored.segment)
            stored.segment->DiscardLastEntry();
    std::swap(cut_->rows, flushingBuffer_);
    cut_.reset();
}

void CTsdbDeviceStore::WriteCutIndex()
{
    if (!cut_)
        return;
    try {
        // The rows still open, for the log that replaces the current one
        // once the block's entry is durable.
        std::vector<uint8_t> log;
        std::vector<double> row;
        for (size_t r = 0; r < writeBuffer_.Rows(); ++r) {
            row.clear();
            for (const auto& column : writeBuffer_.columns)
                row.push_back(column[r]);
            AppendWalRecord(&log, writeBuffer_.times[r], row);
        }
        std::string reason;
        if (WriteAt(logPath_ + ".tmp", 0, log.data(), log.size(), &reason) != 0)
            throw std::runtime_error("Failed to write the write-ahead log " + logPath_ + ".tmp (" + reason + ")");
        for (size_t i = 0; i < cut_->stored.size(); ++i)
            if (cut_->stored[i].segment)
                cut_->stored[i].segment->AppendIndexEntry(cut_->entries[i], false);
        cut_->rows.Clear();
        cut_->logBytes = log.size();
    } catch (...) {
        UndoCut();
        throw;
    }
}

void CTsdbDeviceStore::ReplaceLog(bool replace)
{
    if (!cut_)
        return;
    const uint64_t logBytes = cut_->logBytes;
    cut_.reset();
    std::error_code ec;
    if (!replace) {
        fs::remove(logPath_ + ".tmp", ec);
        return;
    }
    fs::rename(logPath_ + ".tmp", logPath_, ec);
    logFile_.Close();  // it names the replaced file now
    walBytes_ = logBytes;
    if (ec) {
        // The old log stays: a replay stores its rows again and reads merge them.
        WarnWal("Failed to replace the write-ahead log " + logPath_ + " (" + ec.message() + ")");
        walBytes_ = fs::file_size(logPath_, ec);
        if (ec)
            walBytes_ = 0;
    }
}

bool CTsdbDeviceStore::TakeUnsyncedRecords(std::vector<uint8_t>* records)
{
    if (unsynced_.empty())
        return false;
    records->insert(records->end(), unsynced_.begin(), unsynced_.end());
    unsynced_.clear();
    return true;
}

// ---- write-ahead log ----

void CTsdbDeviceStore::WarnWal(const std::string& what)
{
    if (!WarningDue(&walWarnedMs_, &walSuppressed_))
        return;
    LogPrintf("[db] WARNING: %s; rows of device %u are not protected by the log until it can be written again (%llu similar warnings held back)",
              what.c_str(), deviceId_, static_cast<unsigned long long>(walSuppressed_));
    walSuppressed_ = 0;
}

void CTsdbDeviceStore::AppendWalRecord(std::vector<uint8_t>* out, int64_t time, const std::vector<double>& values)
{
    const size_t at = out->size();
    out->resize(at + 12 + 8 * values.size());
    uint8_t* p = out->data() + at;
    auto put = [&p](uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            *p++ = static_cast<uint8_t>(v >> (8 * i));
    };
    put(static_cast<uint64_t>(time), 8);
    put(values.size(), 4);
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put(bits, 8);
    }
}

void CTsdbDeviceStore::AppendWal(int64_t time, const std::vector<double>& values)
{
    // In the file at once, so a killed process loses nothing; on disk through
    // the set's cycle log (or replaced by a durable block in Flush). The
    // record is made where the set's cycle takes it from.
    std::vector<uint8_t>& out = collectUnsynced_ ? unsynced_ : recordScratch_;
    if (!collectUnsynced_)
        out.clear();
    const size_t at = out.size();
    AppendWalRecord(&out, time, values);
    std::string reason;
    if ((!logFile_.IsOpen() && logFile_.Open(logPath_, &reason) != 0)
        || logFile_.WriteAt(walBytes_, out.data() + at, out.size() - at, &reason) != 0) {
        logFile_.Close();
        WarnWal("Failed to write the write-ahead log " + logPath_ + " (" + reason + ")");
        return;
    }
    walBytes_ += out.size() - at;
}

void CTsdbDeviceStore::TruncateWal()
{
    std::string reason;
    if (logFile_.IsOpen() ? logFile_.WriteAt(0, nullptr, 0, &reason) != 0 : EmptyFile(logPath_, &reason) != 0) {
        // Its rows are stored already; a replay stores them again and reads merge them.
        WarnWal("Failed to empty the write-ahead log " + logPath_ + " (" + reason + ")");
    }
    walBytes_ = 0;
}

void CTsdbDeviceStore::ReplayWal()
{
    std::ifstream in(logPath_, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (fs::exists(logPath_, ec)) {
            // Left untouched: later records go after it, never over it.
            const auto size = fs::file_size(logPath_, ec);
            walBytes_ = ec ? 0 : size;
            WarnWal("Failed to open the write-ahead log " + logPath_ + " for replay");
        }
        return;
    }
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    uint64_t pos = 0;
    size_t count = 0;
    for (;;) {
        uint64_t time = 0, n = 0;
        if (!ReadLe(in, &time, 8) || !ReadLe(in, &n, 4))
            break;
        pos += 12;
        if (n * 8 > fileSize - pos)
            break;
        std::vector<double> row(n);
        std::vector<uint8_t> raw(n * 8);
        if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size())))
            break;
        pos += raw.size();
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t bits = GetLe(raw.data() + 8 * i, 8);
            std::memcpy(&row[i], &bits, 8);
        }
        writeBuffer_.Append(static_cast<int64_t>(time), row);
        if (++count >= kReplayRows) {
            FlushReplayed();
            count = 0;
        }
    }
    FlushReplayed();
    in.close();
    TruncateWal();
}

void CTsdbDeviceStore::FlushReplayed()
{
    if (writeBuffer_.Rows() == 0)
        return;
    std::vector<TsdbColumnBuffer> parts;
    std::vector<TsdbEncodedBlock> blocks = EncodeBlocks(writeBuffer_, &parts);
    std::vector<StoredBlock> stored = StoreBlocks(&blocks);
    writeBuffer_.Clear();
    for (size_t i = 0; i < stored.size(); ++i) {
        if (!stored[i].segment)
            continue;
        stored[i].segment->SyncBlock(stored[i].offset, stored[i].length);
        stored[i].segment->AppendIndexEntry(blocks[i].entry, true);
    }
}
