// One open day segment of a device: the data file of encoded blocks behind a
// 4096-byte header, used through a growing memory mapping, and the index
// file of 56-byte entries, kept in memory with a time index for range look-ups.
// Has no lock: the device store serialises access (see tsdb_device_store.h).
#pragma once

#include "storage/tsdb/files/tsdb_index_entry.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class CMappedFile;

// Raised by Open when the files hold something no writer of this format
// produces (a header or data file that does not fit); the store sets such a
// segment aside instead of failing.
class TsdbSegmentRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CTsdbMappedFile
{
public:
    static constexpr uint32_t kMagic = 0x54444254;
    static constexpr uint32_t kVersion = 6;
    static constexpr uint64_t kHeaderSize = 4096;
    static constexpr uint64_t kInitialSize = 1048576;
    static constexpr uint64_t kGrowthStep = 67108864;

    CTsdbMappedFile(int32_t runningNumber, uint64_t segmentNumber, std::string dataPath,
                    std::string indexPath);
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
    // The mapped data file, or null when the segment has no view (closed, or
    // a remap failed: such a segment is broken and refuses appends and reads).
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

    void Remap(uint64_t newSize);
    void AddEntry(const TsdbIndexEntry& e);
    void RebuildTimes();
    void WriteHeaderOffset();
    void InitHeader();
    void SyncFolderIfNeeded();

    int32_t runningNumber_;
    uint64_t segmentNumber_;
    std::string dataPath_;
    std::string indexPath_;
    std::unique_ptr<CMappedFile> file_;
    uint64_t writeOffset_ = 0;
    uint64_t lastMappedSize_ = 0;  // size of the last good mapping, kept when a remap fails
    std::vector<TsdbIndexEntry> entries_;
    std::vector<TimeRecord> timeIndex_;
    std::vector<uint64_t> runningMax_;
    uint64_t earliest_ = ~uint64_t{0};
    uint64_t latest_ = 0;
    uint64_t indexRecords_ = 0;  // whole records in the index file
    size_t skipped_ = 0;
    bool folderUnsynced_ = false;  // a file was created here since the folder was last forced
};
