// One day segment of a device: the data file of encoded blocks behind a
// 4096-byte header, appended to through a growing memory mapping and read by
// block, and the index file of 56-byte entries, kept in memory with a time
// index for range look-ups. The data file is held open through the store
// set's bound on open segments (tsdb_open_segments.h) and opened again when
// that let it go. Has no lock of its own for the index and the write offset:
// the device store serialises access (see tsdb_device_store.h).
#pragma once

#include "storage/tsdb/files/tsdb_index_entry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class CMappedFile;
class CTsdbOpenSegments;

// Raised by Open when the files hold something no writer of this format
// produces (a header or data file that does not fit, another magic number, a
// format version it does not read); the store sets such a segment aside
// instead of failing.
class TsdbSegmentRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CTsdbMappedFile
{
public:
    static constexpr uint32_t kMagic = 0x54444254;
    // The format version of the segments this store writes, and the oldest it
    // reads: a segment appended to is labelled kVersion (version 7 blocks may
    // hold decimal columns, which a reader of version 6 cannot decode;
    // version 8 blocks scaled ones, which a reader of version 7 cannot).
    static constexpr uint32_t kVersion = 8;
    static constexpr uint32_t kOldestVersion = 6;
    static constexpr uint64_t kHeaderSize = 4096;
    static constexpr uint64_t kInitialSize = 1048576;
    static constexpr uint64_t kGrowthStep = 67108864;

    // open: the bound its data file is held under; null holds it open from
    // Open to Close (a segment used on its own).
    CTsdbMappedFile(int32_t runningNumber, uint64_t segmentNumber, std::string dataPath,
                    std::string indexPath, CTsdbOpenSegments* open = nullptr);
    ~CTsdbMappedFile();
    CTsdbMappedFile(const CTsdbMappedFile&) = delete;
    CTsdbMappedFile& operator=(const CTsdbMappedFile&) = delete;

    void Open();
    uint64_t AppendBlock(const uint8_t* bytes, uint32_t length, TsdbIndexEntry* entry);
    // Takes back the entry of the last AppendBlock (its index entry could not
    // be made durable); its bytes stay as dead space behind the write offset.
    void DiscardLastEntry();
    // durable = false leaves forcing it to disk to a sync of the whole
    // volume (the store set's cycle); true forces the file (and, for a new
    // file, the folder) to disk before answering.
    void AppendIndexEntry(const TsdbIndexEntry& entry, bool durable = true);
    std::vector<size_t> FindBlocks(uint64_t from, uint64_t to) const;
    // The length bytes at offset of the data file into *out; throws when they
    // cannot be read (the segment closed, or its file gone or short).
    void ReadBytes(uint64_t offset, uint32_t length, std::vector<uint8_t>* out) const;
    // Forces the header page, [offset, offset + length) and the whole data
    // file to disk, and the folder when this segment created a file in it.
    void SyncBlock(uint64_t offset, uint64_t length);
    void RemoveFiles();
    void Close();

    // Size the file is grown to when needed bytes do not fit mappedSize.
    static uint64_t GrownSize(uint64_t mappedSize, uint64_t needed, uint64_t length);

    int32_t RunningNumber() const { return runningNumber_; }
    uint64_t SegmentNumber() const { return segmentNumber_; }
    const std::string& DataPath() const { return dataPath_; }
    // The mapping of the data file held now, or null when there is none
    // (closed, not mapped since it was opened, or a remap failed: such a
    // segment is broken and refuses to flush until an append maps it again).
    // Only for a segment no other thread may let go of (one used on its own).
    const uint8_t* View() const;
    uint64_t MappedSize() const;
    uint64_t WriteOffset() const { return writeOffset_; }
    const std::vector<TsdbIndexEntry>& Entries() const { return entries_; }
    uint64_t EarliestFirstTime() const { return earliest_; }
    uint64_t LatestLastTime() const { return latest_; }
    // Entries dropped at Open because they point outside the written data.
    size_t SkippedEntries() const { return skipped_; }

private:
    struct TimeRecord
    {
        uint64_t first;
        uint64_t last;
        size_t entry;
    };

    // The open data file (opened again when the bound let it go), or null
    // when the segment is closed; HeldFile never opens it.
    std::shared_ptr<CMappedFile> File() const;
    std::shared_ptr<CMappedFile> HeldFile() const;
    void Hold(std::shared_ptr<CMappedFile> file);
    void Remap(CMappedFile& file, uint64_t newSize);
    void AddEntry(const TsdbIndexEntry& e);
    void RebuildTimes();
    void InitHeader(CMappedFile& file);
    void SyncFolderIfNeeded();

    int32_t runningNumber_;
    uint64_t segmentNumber_;
    std::string dataPath_;
    std::string indexPath_;
    CTsdbOpenSegments* open_ = nullptr;
    mutable std::mutex fileMutex_;       // own_, closed_ and the opening of the file
    std::shared_ptr<CMappedFile> own_;   // the file of a segment used on its own
    bool closed_ = true;
    bool broken_ = false;  // the last remap failed
    uint64_t writeOffset_ = 0;
    uint64_t lastMappedSize_ = 0;  // length of the file as last mapped or opened, kept when a remap fails
    std::vector<TsdbIndexEntry> entries_;
    std::vector<TimeRecord> timeIndex_;
    std::vector<uint64_t> runningMax_;
    uint64_t earliest_ = ~uint64_t{0};
    uint64_t latest_ = 0;
    uint64_t indexRecords_ = 0;  // whole records in the index file
    size_t skipped_ = 0;
    bool folderUnsynced_ = false;  // a file was created here since the folder was last forced
};
