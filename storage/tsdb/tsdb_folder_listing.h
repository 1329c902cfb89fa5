// The segment files of every device in a store set's folder from one listing,
// handed to each store the set opens while the folder is unchanged: opening
// the stores of a fleet one by one would otherwise list the whole folder
// (a year is hundreds of files per device) once per device.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// One device's segment data files (number, path) and compaction copies
// (paths), as a store opens them.
struct TsdbDeviceFiles
{
    std::vector<std::pair<uint64_t, std::string>> data;
    std::vector<std::string> copies;
};

// The files of one device of folder, listed now (a store opened on its own).
void TsdbListDeviceFiles(const std::string& folder, uint32_t deviceId, TsdbDeviceFiles* out);

// A listing is reused only while the folder's modification time is the one
// it was taken at, and only when that time was a second or more before the
// listing began: a change made within the clock's tick of an earlier one
// might otherwise keep the same time. Not thread-safe: the set calls it
// under its lock.
class CTsdbFolderListing
{
public:
    explicit CTsdbFolderListing(std::string folder);
    // The files of deviceId, from the kept listing or a new one.
    void FilesOf(uint32_t deviceId, TsdbDeviceFiles* out);
    // Drops the kept listing (files were removed through the set).
    void Forget();

private:
    struct DataFile
    {
        uint32_t id = 0;
        uint32_t odd = 0;  // 1 + its place in odd_, 0 when the name is canonical
        uint64_t segment = 0;
    };

    void List();

    std::string folder_;
    bool kept_ = false;
    std::filesystem::file_time_type changed_;
    std::vector<DataFile> data_;                            // by device, segment
    std::vector<std::string> odd_;                          // data file names with leading zeros
    std::vector<std::pair<uint32_t, std::string>> copies_;  // device and name of compaction copies
};
