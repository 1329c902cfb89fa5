// Compaction of a finished day: the hourly blocks of a segment whose day has
// been cut whole are rewritten as one block (one time stream, one first value
// and one column record per metric instead of one per hour), in a new pair of
// files that replaces the old pair. The new pair is written beside the old
// one as "<file>.compact", made durable, then renamed over the data file and
// then over the index file; at the next open a crash in between is finished
// (index renamed) or undone (both compact files removed), so the old pair or
// the new pair is read, never a mix. Reads answer the same rows before and
// after: a day whose rewrite would change which block of two comes later is
// left as it is.
#include "storage/tsdb/tsdb_device_store.h"

#include "platform/files/durable_file.h"
#include "service/log/log.h"
#include "storage/tsdb/files/tsdb_mapped_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {
constexpr char kCompactSuffix[] = ".compact";

}  // namespace

void CTsdbDeviceStore::RepairCompactions(const std::vector<std::string>& copies)
{
    // Before the segments are opened: a compaction a crash cut short. copies
    // are this device's "<segment file>.compact" paths found in the folder.
    auto has = [&copies](const std::string& path) {
        return std::find(copies.begin(), copies.end(), path) != copies.end();
    };
    const std::string indexEnd = std::string(".idx") + kCompactSuffix;
    const std::string dataEnd = std::string(".dat") + kCompactSuffix;
    bool renamed = false;
    for (const std::string& copy : copies) {
        std::error_code ec;
        if (copy.ends_with(indexEnd)) {
            const std::string base = copy.substr(0, copy.size() - indexEnd.size());
            if (has(base + dataEnd) || !fs::exists(base + ".dat", ec)) {
                // The old pair was never touched (or is gone: dropped since).
                fs::remove(base + dataEnd, ec);
                fs::remove(copy, ec);
                continue;
            }
            // The data file is the new one already: its index follows.
            fs::rename(copy, base + ".idx", ec);
            if (ec)
                throw std::runtime_error("Failed to finish the compaction of " + base + ".dat (" + ec.message() + ")");
            renamed = true;
            LogPrintf("[db] the compaction of %s.dat cut short by a stop was finished", base.c_str());
        } else if (copy.ends_with(dataEnd)
                   && !has(copy.substr(0, copy.size() - dataEnd.size()) + indexEnd)) {
            fs::remove(copy, ec);  // a data copy whose index copy was never begun
        }
    }
    std::string reason;
    if (renamed && SyncFolder(folder_, &reason) != 0)
        throw std::runtime_error("Failed to flush folder " + folder_ + " (" + reason + ")");
}

bool CTsdbDeviceStore::SegmentComplete(uint64_t number) const
{
    // Complete: the day's last hour has begun and no open row belongs to the
    // day (or an earlier one); every row of it is in a block.
    if (span_ <= 0)
        return false;
    const uint64_t span = static_cast<uint64_t>(span_);
    const uint64_t lastHour = (number + 1) * span - std::min<uint64_t>(span, kBlockSeconds);
    uint64_t latest = 0;
    for (const auto& seg : segments_)
        latest = std::max(latest, seg->LatestLastTime());
    for (const TsdbColumnBuffer* buf : {&writeBuffer_, &flushingBuffer_})
        for (int64_t t : buf->times) {
            const uint64_t u = static_cast<uint64_t>(t);
            if (u / span <= number)
                return false;
            latest = std::max(latest, u);
        }
    return latest >= lastHour && !cut_;
}

bool CTsdbDeviceStore::RewriteKeepsOrder(const CTsdbMappedFile& seg) const
{
    // The rewritten block takes the place of the newest block of the day
    // among the blocks of other segments; reads stay as they were unless a
    // block of another segment that overlaps one of the day's blocks comes
    // after it and before that newest one. This store writes a day's rows
    // only into that day's segment, so only blocks of earlier versions (which
    // put a block holding rows of two days into the segment of its first)
    // can stand in the way; such a day keeps its blocks.
    uint64_t newest = 0;
    for (const auto& e : seg.Entries())
        newest = std::max(newest, e.blockSequence);
    for (const auto& other : segments_) {
        if (other.get() == &seg || other->Entries().empty() || other->LatestLastTime() < seg.EarliestFirstTime()
            || other->EarliestFirstTime() > seg.LatestLastTime())
            continue;
        for (const auto& e : seg.Entries())
            for (size_t i : other->FindBlocks(e.firstTime, e.lastTime)) {
                const uint64_t sequence = other->Entries()[i].blockSequence;
                if (sequence > e.blockSequence && sequence < newest)
                    return false;
            }
    }
    return true;
}

std::vector<uint64_t> CTsdbDeviceStore::CompactableSegments()
{
    std::lock_guard w(writeMutex_);
    std::shared_lock s(segmentLock_);
    std::vector<uint64_t> out;
    for (const auto& seg : segments_)
        if (seg->Entries().size() >= 2 && SegmentComplete(seg->SegmentNumber()) && RewriteKeepsOrder(*seg))
            out.push_back(seg->SegmentNumber());
    return out;
}

bool CTsdbDeviceStore::CompactSegment(uint64_t number)
{
    std::lock_guard w(writeMutex_);
    auto pos = std::find_if(segments_.begin(), segments_.end(),
                            [number](const auto& s) { return s->SegmentNumber() == number; });
    if (pos == segments_.end())
        return false;
    CTsdbMappedFile* seg = pos->get();

    // Every row of the segment's blocks in the order reads see them (blocks
    // by sequence, then by time, equal times merged).
    std::vector<TsdbRow> rows;
    uint32_t columns = 0;
    uint64_t sequence = 0;
    {
        std::shared_lock s(segmentLock_);
        if (seg->Entries().size() < 2 || !SegmentComplete(number) || !RewriteKeepsOrder(*seg))
            return false;
        std::vector<const TsdbIndexEntry*> entries;
        for (const auto& e : seg->Entries()) {
            entries.push_back(&e);
            columns = std::max(columns, e.columns);
            sequence = std::max(sequence, e.blockSequence);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto* a, const auto* b) { return a->blockSequence < b->blockSequence; });
        std::vector<int32_t> all(columns);
        std::iota(all.begin(), all.end(), 0);
        std::vector<uint8_t> scratch;
        for (const TsdbIndexEntry* e : entries)
            ReadBlock(*seg, *e, 0, ~uint64_t{0}, all, &rows, &scratch);
    }
    auto less = [](const TsdbRow& a, const TsdbRow& b) { return uint64_t(a.time) < uint64_t(b.time); };
    if (!std::is_sorted(rows.begin(), rows.end(), less))
        std::stable_sort(rows.begin(), rows.end(), less);
    MergeEqualTimes(&rows);
    TsdbColumnBuffer merged;
    for (const TsdbRow& row : rows)
        merged.Append(row.time, row.values);
    rows.clear();
    TsdbEncodedBlock block = EncodeBlock(merged, TsdbXorWindows::kSearched);
    if (block.bytes.empty())
        return false;
    // The place of the rows among other segments' blocks stays that of
    // the newest block they came from.
    block.entry.blockSequence = sequence;

    const std::string data = SegmentPath(number, ".dat"), index = SegmentPath(number, ".idx");
    const std::string newData = data + kCompactSuffix, newIndex = index + kCompactSuffix;
    auto dropCopies = [&] {
        std::error_code ec;
        fs::remove(newData, ec);
        fs::remove(newIndex, ec);
    };
    dropCopies();
    try {
        CTsdbMappedFile copy(-1, number, newData, newIndex);
        copy.Open();
        const uint32_t length = static_cast<uint32_t>(block.bytes.size());
        const uint64_t offset = copy.AppendBlock(block.bytes.data(), length, &block.entry);
        copy.SyncBlock(offset, length);
        copy.AppendIndexEntry(block.entry, true);
        copy.Close();
        std::string reason;
        if (SyncFolder(folder_, &reason) != 0)
            throw std::runtime_error("Failed to flush folder " + folder_ + " (" + reason + ")");
    } catch (...) {
        dropCopies();
        throw;
    }

    std::lock_guard b(bufferMutex_);
    std::unique_lock s(segmentLock_);
    std::error_code ec;
    fs::rename(newData, data, ec);
    if (ec) {
        dropCopies();
        throw std::runtime_error("Failed to replace " + data + " by its compacted copy (" + ec.message() + ")");
    }
    // From here the new pair is the segment: its index must follow the data
    // file (the next open finishes it when this fails).
    fs::rename(newIndex, index, ec);
    if (ec)
        fs::rename(newIndex, index, ec);
    seg->Close();
    std::string reason;
    if (!ec && SyncFolder(folder_, &reason) != 0)
        LogPrintf("[db] WARNING: the compaction of %s may not survive a power cut: %s", data.c_str(), reason.c_str());
    auto fresh = std::make_unique<CTsdbMappedFile>(nextRunningNumber_++, number, data, index, open_.get());
    try {
        if (ec)
            throw std::runtime_error("Failed to replace " + index + " by its compacted copy (" + ec.message()
                                     + "); the next open of the device's history finishes it");
        fresh->Open();
    } catch (...) {
        // Not readable until then: the segment leaves the list.
        segments_.erase(pos);
        throw;
    }
    *pos = std::move(fresh);
    return true;
}
