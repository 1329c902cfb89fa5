// Segment files: header checks, growth of the mapping, block reads, the
// data file opened again after the bound let it go, the in-memory index with
// its running maximum, and durable index appends.
#include "storage/tsdb/files/tsdb_mapped_file.h"

#include "platform/files/durable_file.h"
#include "platform/files/mapped_file.h"
#include "storage/tsdb/files/tsdb_open_segments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {
uint64_t GetLe(const uint8_t* p, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
void PutLe(uint8_t* p, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

CTsdbMappedFile::CTsdbMappedFile(int32_t runningNumber, uint64_t segmentNumber, std::string dataPath,
                                 std::string indexPath, CTsdbOpenSegments* open)
    : runningNumber_(runningNumber), segmentNumber_(segmentNumber), dataPath_(std::move(dataPath)),
      indexPath_(std::move(indexPath)), open_(open)
{
}

CTsdbMappedFile::~CTsdbMappedFile() { Close(); }

const uint8_t* CTsdbMappedFile::View() const
{
    const auto file = HeldFile();
    return file ? file->View() : nullptr;
}

uint64_t CTsdbMappedFile::MappedSize() const
{
    const auto file = HeldFile();
    return file ? file->MappedSize() : 0;
}

std::shared_ptr<CMappedFile> CTsdbMappedFile::HeldFile() const
{
    std::lock_guard lock(fileMutex_);
    if (closed_)
        return nullptr;
    return open_ ? open_->Find(this) : own_;
}

std::shared_ptr<CMappedFile> CTsdbMappedFile::File() const
{
    // Under the lock, so that readers sharing the store open it once.
    std::lock_guard lock(fileMutex_);
    if (closed_)
        return nullptr;
    if (!open_)
        return own_;
    if (auto file = open_->Find(this))
        return file;
    // Without a mapping: reads go through the descriptor, and an append maps
    // the file again at the length it was left at.
    auto file = std::make_shared<CMappedFile>();
    std::string reason;
    if (file->Open(dataPath_, &reason, false) != 0)
        throw std::runtime_error("Failed to open file: " + dataPath_ + " (" + reason + ")");
    file->AdviseReads(true);
    const int64_t size = file->FileSize(&reason);
    if (size < 0 || static_cast<uint64_t>(size) < writeOffset_)
        throw std::runtime_error("Segment data file is shorter than its written data: " + dataPath_);
    open_->Hold(this, file);
    return file;
}

void CTsdbMappedFile::Hold(std::shared_ptr<CMappedFile> file)
{
    std::lock_guard lock(fileMutex_);
    closed_ = false;
    if (open_)
        open_->Hold(this, std::move(file));
    else
        own_ = std::move(file);
}

void CTsdbMappedFile::Open()
{
    auto file = std::make_shared<CMappedFile>();
    if (file->Open(dataPath_, nullptr) != 0)
        throw std::runtime_error("Failed to open file: " + dataPath_);
    const int64_t size = file->FileSize(nullptr);
    if (size < 0)
        throw std::runtime_error("Failed to get file size");
    if (size > 0) {
        // Its blocks are read one by one, wherever the index points (an
        // append maps it and takes the usual read-ahead back).
        file->AdviseReads(true);
        if (static_cast<uint64_t>(size) < kHeaderSize)
            throw TsdbSegmentRefused("Segment data file is shorter than its header: " + dataPath_);
        // Read, not mapped: a fault on the mapping would read ahead into the
        // rest of the file, and its pages would count as this process's memory.
        uint8_t head[16];
        std::string reason;
        if (file->ReadAt(0, head, sizeof head, &reason) != 0)
            throw std::runtime_error("Failed to read the header of " + dataPath_ + " (" + reason + ")");
        lastMappedSize_ = static_cast<uint64_t>(size);
        if (GetLe(head, 8) == 0 && GetLe(head + 8, 8) == 0) {
            // Created, but a power cut came before its header reached the
            // disk: with no index entry naming a block in it, start afresh.
            std::error_code ec;
            const auto indexSize = std::filesystem::file_size(indexPath_, ec);
            if (!ec && indexSize > 0)
                throw TsdbSegmentRefused("Segment data file has an empty header but an index: " + dataPath_);
            Remap(*file, static_cast<uint64_t>(size));
            InitHeader(*file);
            std::memcpy(head, file->View(), sizeof head);
        }
        // A file of another kind or of a format this version does not know
        // (one a later version wrote, after a downgrade) is refused, so that
        // the store sets it aside and writes on instead of not opening.
        if (GetLe(head, 4) != kMagic)
            throw TsdbSegmentRefused("Invalid magic number in " + dataPath_ + ": not a time-series segment");
        const uint64_t version = GetLe(head + 4, 4);
        if (version < kOldestVersion || version > kVersion)
            throw TsdbSegmentRefused("Incompatible TSDB format version (file v" + std::to_string(version)
                                     + ", expected v" + std::to_string(kOldestVersion) + " to v"
                                     + std::to_string(kVersion) + ") in " + dataPath_
                                     + (version > kVersion ? ": written by a later version, which reads it"
                                                           : ": of a format older than this version reads"));
        writeOffset_ = GetLe(head + 8, 8);
        if (writeOffset_ < kHeaderSize || writeOffset_ > static_cast<uint64_t>(size))
            throw TsdbSegmentRefused("Segment header write offset " + std::to_string(writeOffset_)
                                     + " lies outside the data file: " + dataPath_);
    } else {
        Remap(*file, kInitialSize);
        InitHeader(*file);
        folderUnsynced_ = true;
    }
    Hold(std::move(file));

    std::ifstream in(indexPath_, std::ios::binary);
    if (!in)
        return;
    uint8_t rec[kTsdbIndexEntrySize];
    while (in.read(reinterpret_cast<char*>(rec), sizeof rec)) {
        ++indexRecords_;
        const TsdbIndexEntry e = TsdbIndexEntryFromBytes(rec);
        // An entry must point inside the written data, or no read may use it.
        if (e.blockOffset < kHeaderSize || e.blockOffset > writeOffset_
            || e.blockLength > writeOffset_ - e.blockOffset) {
            ++skipped_;
            continue;
        }
        entries_.push_back(e);
    }
    RebuildTimes();
}

void CTsdbMappedFile::InitHeader(CMappedFile& file)
{
    std::string reason;
    if (file.Reserve(0, kHeaderSize, &reason) != 0)
        throw std::runtime_error("Failed to take disk space for the header of " + dataPath_ + " (" + reason + ")");
    uint8_t* v = file.View();
    writeOffset_ = kHeaderSize;
    PutLe(v, kMagic, 4);
    PutLe(v + 4, kVersion, 4);
    PutLe(v + 8, writeOffset_, 8);
}

uint64_t CTsdbMappedFile::GrownSize(uint64_t mappedSize, uint64_t needed, uint64_t length)
{
    uint64_t size;
    if (mappedSize == 0) {
        size = length > kInitialSize ? length : kInitialSize;
        if (size < kGrowthStep) {
            uint64_t p = kInitialSize;
            while (p < length)
                p *= 2;
            size = p;
        }
        mappedSize = size;
    }
    size = mappedSize;
    while (size < needed)
        size = size < kGrowthStep ? size * 2 : size + kGrowthStep;
    return size;
}

void CTsdbMappedFile::Remap(CMappedFile& file, uint64_t newSize)
{
    int step = 0;
    if (file.Remap(newSize, &step, nullptr) != 0) {
        broken_ = true;
        throw std::runtime_error(step == 1 ? "Failed to set end of file" : "Failed to map view of file");
    }
    lastMappedSize_ = newSize;
    broken_ = false;
}

uint64_t CTsdbMappedFile::AppendBlock(const uint8_t* bytes, uint32_t length, TsdbIndexEntry* entry)
{
    const std::shared_ptr<CMappedFile> file = File();
    if (!file)
        throw std::runtime_error("Segment data file is closed: " + dataPath_);
    const uint64_t needed = writeOffset_ + length;
    if (!file->View() || needed > file->MappedSize()) {
        // A file opened without a view (for reads), or left without one by
        // a failed remap, gets it back here at no less than the length it
        // was left at; nothing is written to a missing mapping. Faults of
        // appends through the view are served best by the usual read-ahead.
        if (!file->View())
            file->AdviseReads(false);
        Remap(*file, GrownSize(lastMappedSize_, needed, length));
    }
    uint8_t* v = file->View();
    const uint64_t offset = writeOffset_;
    // A hole of the file written through the view on a full disk would end
    // the process; its space is taken first, and a refusal is this append's
    // error (nothing written, the segment as it was).
    std::string reason;
    if (length > 0 && file->Reserve(offset, length, &reason) != 0)
        throw std::runtime_error("Failed to take disk space for a block of " + dataPath_ + " (" + reason + ")");
    if (length > 0)
        std::memcpy(v + offset, bytes, length);
    writeOffset_ += length;
    // An older segment takes this version's label with its first new block
    // (synced with it, in the header page): a reader of the older version then
    // refuses the segment instead of misreading that block.
    PutLe(v + 4, kVersion, 4);
    PutLe(v + 8, writeOffset_, 8);
    entry->blockOffset = offset;
    entry->blockLength = length;
    AddEntry(*entry);
    return offset;
}

void CTsdbMappedFile::ReadBytes(uint64_t offset, uint32_t length, std::vector<uint8_t>* out) const
{
    const std::shared_ptr<CMappedFile> file = File();
    if (!file)
        throw std::runtime_error("Segment data file is closed: " + dataPath_);
    out->resize(length);
    std::string reason;
    if (length > 0 && file->ReadAt(offset, out->data(), length, &reason) != 0)
        throw std::runtime_error("Failed to read segment data: " + dataPath_ + " (" + reason + ")");
}

void CTsdbMappedFile::AddEntry(const TsdbIndexEntry& e)
{
    entries_.push_back(e);
    const size_t number = entries_.size() - 1;
    auto pos = std::upper_bound(timeIndex_.begin(), timeIndex_.end(), e.firstTime,
                                [](uint64_t t, const TimeRecord& r) { return t < r.first; });
    const size_t at = static_cast<size_t>(pos - timeIndex_.begin());
    timeIndex_.insert(pos, TimeRecord{e.firstTime, e.lastTime, number});
    runningMax_.insert(runningMax_.begin() + static_cast<std::ptrdiff_t>(at), 0);
    for (size_t i = at; i < timeIndex_.size(); ++i)
        runningMax_[i] = std::max(i == 0 ? 0 : runningMax_[i - 1], timeIndex_[i].last);
    earliest_ = std::min(earliest_, e.firstTime);
    latest_ = std::max(latest_, e.lastTime);
}

void CTsdbMappedFile::RebuildTimes()
{
    const std::vector<TsdbIndexEntry> all = std::move(entries_);
    entries_.clear();
    timeIndex_.clear();
    runningMax_.clear();
    earliest_ = ~uint64_t{0};
    latest_ = 0;
    for (const auto& e : all)
        AddEntry(e);
}

void CTsdbMappedFile::DiscardLastEntry()
{
    if (entries_.empty())
        return;
    entries_.pop_back();
    RebuildTimes();
}

void CTsdbMappedFile::AppendIndexEntry(const TsdbIndexEntry& entry, bool durable)
{
    // Written at the end of the whole records: a partial record left by a
    // crash is overwritten instead of shifting every later entry.
    uint8_t rec[kTsdbIndexEntrySize];
    TsdbIndexEntryToBytes(entry, rec);
    const uint64_t at = indexRecords_ * kTsdbIndexEntrySize;
    if ((durable ? DurableWriteAt(indexPath_, at, rec, sizeof rec, nullptr)
                 : WriteAt(indexPath_, at, rec, sizeof rec, nullptr)) != 0)
        throw std::runtime_error("Failed to write index");
    if (indexRecords_++ == 0)
        folderUnsynced_ = true;
    if (durable)
        SyncFolderIfNeeded();
}

void CTsdbMappedFile::SyncFolderIfNeeded()
{
    if (!folderUnsynced_)
        return;
    std::string reason;
    const std::string folder = std::filesystem::path(dataPath_).parent_path().string();
    if (SyncFolder(folder.empty() ? "." : folder, &reason) != 0)
        throw std::runtime_error("Failed to flush folder " + folder + " (" + reason + ")");
    folderUnsynced_ = false;
}

std::vector<size_t> CTsdbMappedFile::FindBlocks(uint64_t from, uint64_t to) const
{
    std::vector<size_t> out;
    if (timeIndex_.empty())
        return out;
    size_t i = static_cast<size_t>(
        std::lower_bound(runningMax_.begin(), runningMax_.end(), from) - runningMax_.begin());
    for (; i < timeIndex_.size() && timeIndex_[i].first <= to; ++i)
        if (timeIndex_[i].last >= from)
            out.push_back(timeIndex_[i].entry);
    std::sort(out.begin(), out.end());
    return out;
}

void CTsdbMappedFile::SyncBlock(uint64_t offset, uint64_t length)
{
    const std::shared_ptr<CMappedFile> file = broken_ ? nullptr : File();
    if (!file)
        throw std::runtime_error("Failed to flush segment data: " + dataPath_);
    // One fsync writes every dirty page of the file, those changed through
    // a mapping included (one let go since, too): the header page and the
    // block are on disk after it.
    std::string reason;
    if (offset > lastMappedSize_ || length > lastMappedSize_ - offset || file->SyncFile(&reason) != 0)
        throw std::runtime_error("Failed to flush segment data: " + dataPath_ + " (" + reason + ")");
    SyncFolderIfNeeded();
}

void CTsdbMappedFile::RemoveFiles()
{
    std::remove(dataPath_.c_str());
    std::remove(indexPath_.c_str());
}

void CTsdbMappedFile::Close()
{
    {
        std::lock_guard lock(fileMutex_);
        closed_ = true;
        own_.reset();
    }
    if (open_)
        open_->Forget(this);
    entries_.clear();
    timeIndex_.clear();
    runningMax_.clear();
}
