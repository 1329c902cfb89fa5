// Listing the folder's segment files: one readdir pass, names parsed in
// place, only names with leading zeros and compaction copies kept as text.
// A file counts when it is regular, a link counting by what it points at.
#include "storage/tsdb/tsdb_folder_listing.h"

#include "storage/tsdb/tsdb_name_parse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kSegment = "_seg_";
constexpr std::string_view kCompact = ".compact";

bool IsRegular(int dfd, const dirent* entry)
{
    if (entry->d_type == DT_REG)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat st;
    return ::fstatat(dfd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The device of "device_<id>_seg_...", its id written as the store writes it
// (no leading zero); what follows "_seg_" in *rest.
bool DeviceOf(std::string_view name, uint32_t* id, std::string_view* rest)
{
    const size_t seg = name.find(kSegment);
    uint64_t device = 0;
    if (seg == std::string_view::npos || !TsdbParseNumberBetween(name.substr(0, seg), "device_", "", &device)
        || device > UINT32_MAX || (name[7] == '0' && seg != 8))
        return false;
    *id = static_cast<uint32_t>(device);
    *rest = name.substr(seg + kSegment.size());
    return true;
}

// Calls take(id, name, segment, isData) for each of the folder's regular
// files of a device: data files with their segment number, compaction
// copies with segment 0.
template <typename Take>
void ListFolder(const std::string& folder, Take take)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        uint32_t id = 0;
        std::string_view rest;
        if (!DeviceOf(name, &id, &rest))
            continue;
        uint64_t segment = 0;
        const bool data = TsdbParseNumberBetween(rest, "", ".dat", &segment);
        if (!data && !name.ends_with(kCompact))
            continue;
        if (IsRegular(dfd, entry))
            take(id, name, segment, data);
    }
    ::closedir(dir);
}
}  // namespace

void TsdbListDeviceFiles(const std::string& folder, uint32_t deviceId, TsdbDeviceFiles* out)
{
    out->data.clear();
    out->copies.clear();
    ListFolder(folder, [&](uint32_t id, std::string_view name, uint64_t segment, bool data) {
        if (id != deviceId)
            return;
        if (data)
            out->data.emplace_back(segment, folder + "/" + std::string(name));
        else
            out->copies.push_back(folder + "/" + std::string(name));
    });
}

CTsdbFolderListing::CTsdbFolderListing(std::string folder) : folder_(std::move(folder)) {}

void CTsdbFolderListing::Forget()
{
    kept_ = false;
    data_.clear();
    odd_.clear();
    copies_.clear();
}

void CTsdbFolderListing::List()
{
    Forget();
    std::error_code ec;
    const auto began = fs::file_time_type::clock::now();
    const auto changed = fs::last_write_time(folder_, ec);
    ListFolder(folder_, [&](uint32_t id, std::string_view name, uint64_t segment, bool data) {
        if (!data) {
            copies_.emplace_back(id, std::string(name));
            return;
        }
        DataFile f;
        f.id = id;
        f.segment = segment;
        // The id is written as the store writes it; the segment number may
        // have leading zeros.
        const std::string_view digits = name.substr(name.find(kSegment) + kSegment.size());
        if (digits[0] == '0' && digits[1] != '.') {
            odd_.emplace_back(name);
            f.odd = static_cast<uint32_t>(odd_.size());
        }
        data_.push_back(f);
    });
    std::sort(data_.begin(), data_.end(), [](const DataFile& a, const DataFile& b) {
        return a.id != b.id ? a.id < b.id : a.segment < b.segment;
    });
    std::error_code after;
    kept_ = !ec && changed + std::chrono::seconds(1) < began && fs::last_write_time(folder_, after) == changed
            && !after;
    changed_ = changed;
}

void CTsdbFolderListing::FilesOf(uint32_t deviceId, TsdbDeviceFiles* out)
{
    std::error_code ec;
    if (!kept_ || fs::last_write_time(folder_, ec) != changed_ || ec)
        List();
    out->data.clear();
    out->copies.clear();
    auto it = std::lower_bound(data_.begin(), data_.end(), deviceId,
                               [](const DataFile& f, uint32_t id) { return f.id < id; });
    const std::string base = folder_ + "/";
    for (; it != data_.end() && it->id == deviceId; ++it)
        out->data.emplace_back(it->segment, base + (it->odd == 0 ? "device_" + std::to_string(deviceId) + "_seg_"
                                                                        + std::to_string(it->segment) + ".dat"
                                                                  : odd_[it->odd - 1]));
    for (const auto& [id, name] : copies_)
        if (id == deviceId)
            out->copies.push_back(base + name);
}
