// Fuzz target: opening a device store over arbitrary segment, index, log and
// schema files, then reading, writing and flushing it. Input: three 16-bit
// little-endian lengths (data, index, log), those parts, and the schema as
// the rest. The data part supplies the first 16 header bytes and then the
// bytes after the 4096-byte header, so small inputs reach the blocks.
#include "service/log/log.h"
#include "storage/tsdb/tsdb_device_store.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {
const std::string& Folder()
{
    static const std::string folder = [] {
        std::string tmpl = (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string())
                           + "/nv_tsdb_fuzz_XXXXXX";
        LogOpen("/dev/null", 0, 0);
        return std::string(mkdtemp(tmpl.data()));
    }();
    return folder;
}

void Put(const std::string& path, const uint8_t* p, size_t n)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(p), std::streamsize(n));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    size_t len[3];
    for (int i = 0; i < 3; ++i)
        len[i] = size_t(data[2 * i]) | size_t(data[2 * i + 1]) << 8;
    const uint8_t* p = data + 6;
    size_t left = size - 6;
    std::vector<uint8_t> part[3];
    for (int i = 0; i < 3; ++i) {
        const size_t n = std::min(len[i], left);
        part[i].assign(p, p + n);
        p += n;
        left -= n;
    }
    const std::string& dir = Folder();
    for (const auto& item : fs::directory_iterator(dir))
        fs::remove(item.path());

    if (!part[0].empty()) {
        std::vector<uint8_t> dat(4096, 0);
        const size_t head = std::min<size_t>(16, part[0].size());
        std::copy(part[0].begin(), part[0].begin() + head, dat.begin());
        dat.insert(dat.end(), part[0].begin() + head, part[0].end());
        Put(dir + "/device_1_seg_19000.dat", dat.data(), dat.size());
    }
    if (!part[1].empty())
        Put(dir + "/device_1_seg_19000.idx", part[1].data(), part[1].size());
    if (!part[2].empty())
        Put(dir + "/device_1.wal", part[2].data(), part[2].size());
    if (left > 0)
        Put(dir + "/device_1.schema", p, left);

    try {
        CTsdbDeviceStore store(1, dir, 86400);
        std::vector<TsdbRow> rows;
        try {
            store.ReadRows(&rows, 0, INT64_MAX, {0, 1, 5, -1});
        } catch (const std::runtime_error&) {
        }
        int64_t first = 0, last = 0;
        store.TimeRange(&first, &last);
        store.Write(19000 * 86400 + 5, {{"a", 1.5}, {"b", 2}});
        store.FlushWithLock();
        TsdbQueryResult result;
        try {
            store.Query(&result, first, last, {"a", "b"});
        } catch (const std::runtime_error&) {
        }
        store.DropSegmentsBefore(19000 * 86400 + 6);
    } catch (const std::exception&) {
    }
    return 0;
}
