// Two days of samples, stored the way the poll engine stores them (per time
// step one Write per device, then FlushAll), and where promtool is installed
// (Debian package prometheus, not installed by the project's scripts) the
// same samples turned into Prometheus blocks in the same run: the shared
// series generator's day, a real-looking mix of one network's series
// (octet counters, their rates and utilisation, memory, cores, round trips
// and error counters) and devices whose figures are made as a device's are
// (tsdb_day_samples.h). Prints for each bytes per sample,
// samples per second and the time of one metric's day for both
// (Prometheus's from its server, over HTTP, in the benchmark's own
// loopback-only network namespace, where the benchmark runs as root), the
// ratios, and where our bytes go by metric kind. Not a Google Benchmark: one
// long run.
//   bench_tsdb_day [DEVICES METRICS POINTS STEP_S]   (the generated day; default 200 50 2880 30)
// The work folder is NV_TSDB_BENCH_DIR when set, else one under the system
// temporary folder (a real disk: the syncs are part of the figure); the
// generator is ../shared/bench/gen_series.py beside the checkout, and
// NV_TSDB_BENCH_SERIES may name the prefix of its output made earlier;
// NV_TSDB_BENCH_SETS names the days to run ("day", "mix", "devices", or
// several; all three by default); NV_TSDB_BENCH_NO_PROMETHEUS=1 leaves Prometheus out (while
// tuning).
#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "bench/tsdb/tsdb_day_samples.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The CPU time of the whole process (every thread) so far.
double CpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

uint64_t StoredBytes(const std::string& folder)
{
    // What a reader needs: data files up to their write offset, index files.
    uint64_t bytes = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.ends_with(".idx") || name.ends_with(".schema")) {
            bytes += fs::file_size(item.path());
        } else if (name.ends_with(".dat")) {
            std::ifstream in(item.path(), std::ios::binary);
            uint8_t head[16] = {};
            in.read(reinterpret_cast<char*>(head), sizeof head);
            uint64_t off = 0;
            for (int b = 7; b >= 0; --b)
                off = (off << 8) | head[8 + b];
            bytes += off;
        }
    }
    return bytes;
}

uint64_t TreeBytes(const std::string& folder)
{
    uint64_t bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file() && item.path().filename() != "meta.json"
            && item.path().filename() != "tombstones")
            bytes += item.file_size();
    return bytes;
}

struct Figures
{
    double bytesPerSample = 0;
    double samplesPerSecond = 0;
    double queryMs = 0;
    double writeSeconds = 0;  // in Write calls
    double flushSeconds = 0;  // in FlushAll calls
    double closeSeconds = 0;  // the last hour's cut and the day's rewrite
    double codingCpuSeconds = 0;  // the process's CPU time in FlushAll and closing: mostly the block coder's
};

Figures RunOurs(const DaySamples& day, const std::string& folder)
{
    Figures f;
    const double samples = double(day.values.size());
    std::vector<std::string> names;
    for (uint32_t m = 0; m < day.metrics; ++m)
        names.push_back(std::to_string(m));
    // One map per device, filled before timing; a step only assigns values.
    std::vector<std::map<std::string, double>> rows(day.devices);
    for (auto& row : rows)
        for (const auto& n : names)
            row[n] = 0;
    std::vector<std::vector<uint32_t>> order(day.devices);
    for (uint32_t d = 0; d < day.devices; ++d)
        for (const auto& [name, value] : rows[d])
            order[d].push_back(uint32_t(std::stoul(name)));

    const auto start = Clock::now();
    {
        CTsdbStoreSet set(folder);
        std::vector<CTsdbDeviceStore*> stores;
        for (uint32_t d = 0; d < day.devices; ++d)
            stores.push_back(set.GetOrOpen(d + 1));
        for (size_t i = 0; i < day.Points(); ++i) {
            const auto writes = Clock::now();
            for (uint32_t d = 0; d < day.devices; ++d) {
                size_t k = 0;
                for (auto& [name, value] : rows[d])
                    value = day.At(d, order[d][k++], i);
                stores[d]->Write(day.times[d][i], rows[d]);
            }
            f.writeSeconds += Seconds(writes);
            const auto flush = Clock::now();
            const double cpu = CpuSeconds();
            set.FlushAll();
            f.codingCpuSeconds += CpuSeconds() - cpu;
            f.flushSeconds += Seconds(flush);
        }
        // The close, and the rewrite of the finished day as one block that
        // the set's worker would do after the next day's first cycle.
        const auto close = Clock::now();
        const double cpu = CpuSeconds();
        set.FlushEveryStore();
        set.CompactFinishedDays();
        f.codingCpuSeconds += CpuSeconds() - cpu;
        f.closeSeconds = Seconds(close);
    }
    const double ingest = Seconds(start);
    f.samplesPerSecond = samples / ingest;
    f.bytesPerSample = double(StoredBytes(folder)) / samples;

    CTsdbStoreSet set(folder);
    std::vector<double> ms;
    for (uint32_t d = 0; d < day.devices; ++d) {
        const int64_t from = day.times[d].front(), to = day.times[d].back();
        CTsdbDeviceStore* store = set.GetOrOpen(d + 1);
        const auto q = Clock::now();
        TsdbQueryResult r;
        store->Query(&r, from, to, {std::to_string(d % day.metrics)});
        ms.push_back(Seconds(q) * 1000);
        if (r.timestamps.size() != day.Points() || r.values[0].back() != day.At(d, d % day.metrics, day.Points() - 1))
            std::fprintf(stderr, "device %u: the day did not read back whole\n", d + 1);
    }
    std::sort(ms.begin(), ms.end());
    f.queryMs = ms[ms.size() / 2];
    return f;
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// promtool's figures, or false when it cannot run here.
bool RunPrometheus(const std::string& om, const std::string& folder, double samples, Figures* f)
{
    const char* skip = std::getenv("NV_TSDB_BENCH_NO_PROMETHEUS");
    if ((skip && *skip) || !Run("command -v promtool >/dev/null 2>&1"))
        return false;
    const auto start = Clock::now();
    if (!Run("promtool tsdb create-blocks-from openmetrics '" + om + "' '" + folder + "' >/dev/null 2>&1"))
        return false;
    f->samplesPerSecond = samples / Seconds(start);
    f->bytesPerSample = double(TreeBytes(folder)) / samples;
    return true;
}

// One HTTP GET on a new loopback connection; the whole answer (read to its
// end) in *answer, false when the exchange failed.
bool HttpGet(int port, const std::string& path, std::string* answer)
{
    answer->clear();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ok = ok && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    char buf[65536];
    for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
        if (n < 0) {
            ok = false;
            break;
        }
        answer->append(buf, size_t(n));
    }
    ::close(fd);
    return ok && answer->rfind("HTTP/1.1 200", 0) == 0;
}

// Prometheus serving promtool's blocks (in this process's loopback-only
// network namespace): the median time of the one-metric day query over HTTP
// (a range selector of the whole day, answered with its raw samples), one
// query per device as for the store. False when it could not be measured.
bool QueryPrometheus(const std::string& work, const std::string& blocks, const DaySamples& day, double* queryMs)
{
    if (!Run("command -v prometheus >/dev/null 2>&1"))
        return false;
    const std::string config = work + "/prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1h\n";
    constexpr int kPort = 19090;
    std::fflush(stdout);  // the child's stdout is reopened: nothing buffered may go with it
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string log = work + "/prometheus.log";
        std::FILE* out = std::freopen(log.c_str(), "w", stdout);
        std::FILE* err = std::freopen(log.c_str(), "a", stderr);
        (void)out;
        (void)err;
        const std::string a1 = "--config.file=" + config, a2 = "--storage.tsdb.path=" + blocks,
                          a3 = "--web.listen-address=127.0.0.1:" + std::to_string(kPort);
        ::execlp("prometheus", "prometheus", a1.c_str(), a2.c_str(), a3.c_str(),
                 "--storage.tsdb.retention.time=100y", "--log.level=warn", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    std::string answer;
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = HttpGet(kPort, "/-/ready", &answer);
        if (!ready)
            ::usleep(100000);
    }
    std::vector<double> ms;
    for (uint32_t d = 0; ready && d < day.devices; ++d) {
        const int64_t end = day.times[d].back();
        const int64_t span = day.times[d].back() - day.times[d].front() + 1;
        const std::string path = "/api/v1/query?query=nv_metric%7Bdevice%3D%22" + std::to_string(d)
                                 + "%22%2Cmetric%3D%22" + std::to_string(d % day.metrics) + "%22%7D%5B"
                                 + std::to_string(span) + "s%5D&time=" + std::to_string(end);
        const auto q = Clock::now();
        if (!HttpGet(kPort, path, &answer)) {
            ready = false;
            break;
        }
        ms.push_back(Seconds(q) * 1000);
        size_t samples = answer.find("\"values\":[[") == std::string::npos ? 0 : 1;
        for (size_t at = answer.find("],["); at != std::string::npos; at = answer.find("],[", at + 3))
            ++samples;
        if (samples != day.Points())
            std::fprintf(stderr, "prometheus: device %u answered %zu samples, not %zu\n", d, samples,
                         day.Points());
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ready || ms.empty())
        return false;
    std::sort(ms.begin(), ms.end());
    *queryMs = ms[ms.size() / 2];
    return true;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p)
{
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where the stored bytes go: each kind's column streams (with their mode and
// length fields), and the rest (block headers, time streams, index entries,
// schemas), read from the folder's files; bytes per sample of each kind.
void PrintBytesByKind(const std::string& folder, const DaySamples& day)
{
    std::map<std::string, uint64_t> bytes;
    std::map<std::string, uint64_t> samples;
    for (uint32_t m = 0; m < day.metrics; ++m)
        samples[day.kinds[m]] += uint64_t(day.devices) * day.Points();
    uint64_t rest = 0;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.ends_with(".schema")) {
            rest += fs::file_size(item.path());
            continue;
        }
        if (!name.ends_with(".idx"))
            continue;
        const std::string device = name.substr(0, name.find("_seg_"));
        const std::vector<uint8_t> schema = FileBytes(fs::path(folder) / (device + ".schema"));
        std::vector<std::string> columns;  // the metric kind of each column
        for (size_t at = 8; at + 4 <= schema.size();) {
            const uint32_t length = Le32(&schema[at]);
            const std::string metric(schema.begin() + long(at + 4), schema.begin() + long(at + 4 + length));
            const unsigned long index = std::stoul(metric);
            columns.push_back(index < day.kinds.size() ? day.kinds[index] : "other");
            at += 4 + length;
        }
        const std::vector<uint8_t> index = FileBytes(item.path());
        std::string data = item.path().string();
        const std::vector<uint8_t> blocks = FileBytes(data.replace(data.size() - 4, 4, ".dat"));
        rest += index.size();
        for (size_t e = 0; e + 56 <= index.size(); e += 56) {
            const uint64_t offset = Le64(&index[e + 16]);
            const uint32_t length = Le32(&index[e + 24]);
            if (offset + length > blocks.size() || length < 12)
                continue;
            const uint8_t* block = &blocks[offset];
            const uint32_t count = Be32(block + 4);
            size_t at = 12 + Be32(block + 8);
            rest += at;
            for (uint32_t c = 0; c < count && at + 5 <= length; ++c) {
                const uint32_t stream = Be32(block + at + 1);
                bytes[c < columns.size() ? columns[c] : "other"] += 5 + stream;
                at += 5 + stream;
            }
        }
    }
    const double all = double(day.values.size());
    double total = double(rest);
    for (const auto& [kind, n] : bytes)
        total += double(n);
    std::printf("  by kind (bytes a sample of that kind; share of the whole):\n");
    for (const auto& [kind, n] : samples)
        std::printf("    %-16s %8.3f   %5.1f %%\n", kind.c_str(), double(bytes[kind]) / double(n),
                    100.0 * double(bytes[kind]) / total);
    std::printf("    %-16s %8.3f a sample of all (block headers, times, index entries, schemas)\n", "the rest",
                double(rest) / all);
}

// One day in both stores: the figures, the ratios and our bytes by kind.
void RunDay(const char* title, const DaySamples& day, const std::string& openMetrics, const std::string& work,
            bool isolated)
{
    const double samples = double(day.values.size());
    std::printf("%s: %u devices x %u metrics x %zu points\n", title, day.devices, day.metrics, day.Points());
    const std::string ours_folder = work + "/ours";
    const Figures ours = RunOurs(day, ours_folder);
    std::printf("%-12s %14s %14s %14s\n", "", "bytes/sample", "samples/s", "day query ms");
    std::printf("%-12s %14.3f %14.0f %14.3f   (%.1f s in Write, %.1f s in FlushAll, %.1f s closing; %.2f s of CPU "
                "in those two)\n",
                "norvane", ours.bytesPerSample, ours.samplesPerSecond, ours.queryMs, ours.writeSeconds,
                ours.flushSeconds, ours.closeSeconds, ours.codingCpuSeconds);
    Figures prom;
    if (RunPrometheus(openMetrics, work + "/prometheus", samples, &prom)) {
        const bool queried = isolated && QueryPrometheus(work, work + "/prometheus", day, &prom.queryMs);
        char query[32] = "-";
        if (queried)
            std::snprintf(query, sizeof query, "%.3f", prom.queryMs);
        std::printf("%-12s %14.3f %14.0f %14s   (the query over HTTP%s)\n", "prometheus", prom.bytesPerSample,
                    prom.samplesPerSecond, query,
                    queried ? "" : isolated ? ": prometheus did not answer" : ": no network namespace (run as root)");
        char queryRatio[32] = "";
        if (queried && prom.queryMs > 0)
            std::snprintf(queryRatio, sizeof queryRatio, "%13.2fx", ours.queryMs / prom.queryMs);
        std::printf("%-12s %14.3fx %13.2fx %s\n", "ratio", ours.bytesPerSample / prom.bytesPerSample,
                    ours.samplesPerSecond / prom.samplesPerSecond, queryRatio);
    } else {
        std::printf("prometheus: skipped (promtool is not installed or failed)\n");
    }
    PrintBytesByKind(ours_folder, day);
    std::fflush(stdout);
    fs::remove_all(ours_folder);
    fs::remove_all(work + "/prometheus");
}
}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_tsdb_day [DEVICES METRICS POINTS STEP_S]\n"
    "Three days of samples stored as the poll engine stores them beside Prometheus blocks: the shared\n"
    "generator's day (default 200 50 2880 30), a mix of one network's series (100 devices x 10 series:\n"
    "octet counters, their rates and utilisation, memory, four cores' mean, round trips, error counters)\n"
    "and devices' figures made as a device's are (100 devices x 17 series: two interfaces' octet\n"
    "counters, rates in bytes/s, utilisations as rate x 8 / speed x 100 and error counters, a CPU gauge\n"
    "of one decimal, memory of two, a round trip in ms as the mean of three echoes).\n"
    "NV_TSDB_BENCH_DIR names the work folder, NV_TSDB_BENCH_SERIES a generated series made earlier,\n"
    "NV_TSDB_BENCH_SETS the days to run (day, mix, devices; all by default), NV_TSDB_BENCH_NO_PROMETHEUS=1\n"
    "leaves Prometheus out.\n";

int main(int argc, char** argv) {
  if (BenchHelpAsked(argc, argv, kBenchUsage)) return 0;
    const uint32_t devices = argc > 1 ? uint32_t(std::atoi(argv[1])) : 200;
    const uint32_t metrics = argc > 2 ? uint32_t(std::atoi(argv[2])) : 50;
    const size_t points = argc > 3 ? size_t(std::atoll(argv[3])) : 2880;
    const int64_t step = argc > 4 ? std::atoll(argv[4]) : 30;
    constexpr int64_t kT0 = 1765843200;  // the generator's first time, a UTC midnight
    const char* sets = std::getenv("NV_TSDB_BENCH_SETS");
    const std::string wanted = sets && *sets ? sets : "day,mix,devices";

    // A loopback-only network namespace of its own, for the Prometheus
    // server that answers the query figure.
    const bool isolated = ::unshare(CLONE_NEWNET) == 0 && Run("ip link set lo up");
    const char* env = std::getenv("NV_TSDB_BENCH_DIR");
    const std::string work = BenchScratchFolder("tsdb-day", env && *env ? env : "");

    if (wanted.find("day") != std::string::npos) {
        const std::string generator = std::string(NV_SOURCE_DIR) + "/../shared/bench/gen_series.py";
        const char* made = std::getenv("NV_TSDB_BENCH_SERIES");
        // NV_TSDB_BENCH_SERIES names the prefix of a generator output made
        // earlier with the same arguments (kept); else it is generated here.
        const std::string prefix = made && *made ? std::string(made) : work + "/series";
        bool generated = made && *made;
        if (!generated && !fs::exists(generator)) {
            std::printf("the generated day: skipped (the series generator %s is missing)\n", generator.c_str());
        } else if (!generated) {
            std::printf("generating %u devices x %u metrics x %zu points in %s ...\n", devices, metrics, points,
                        work.c_str());
            std::fflush(stdout);
            generated = Run("python3 '" + generator + "' " + std::to_string(devices) + " " + std::to_string(metrics)
                            + " " + std::to_string(points) + " " + std::to_string(step) + " '" + prefix + "'");
            if (!generated)
                std::printf("the generated day: skipped (the series generator failed)\n");
        }
        if (generated) {
            DaySamples day;
            if (!LoadGeneratedDay(prefix + ".csv", devices, metrics, points, kT0, step, &day)) {
                std::fprintf(stderr, "the generator's CSV does not hold every sample\n");
                return 1;
            }
            RunDay("the generated day", day, prefix + ".om", work, isolated);
        }
    }
    if (wanted.find("mix") != std::string::npos) {
        DaySamples mix;
        MakeMixDay(100, 2880, kT0, &mix);
        const std::string om = work + "/mix.om";
        if (!WriteOpenMetrics(mix, om)) {
            std::fprintf(stderr, "the mix could not be written to %s\n", om.c_str());
            return 1;
        }
        RunDay("the network mix", mix, om, work, isolated);
    }
    if (wanted.find("devices") != std::string::npos) {
        DaySamples devicesDay;
        MakeDeviceDay(100, 2880, kT0, &devicesDay);
        const std::string om = work + "/devices.om";
        if (!WriteOpenMetrics(devicesDay, om)) {
            std::fprintf(stderr, "the devices' day could not be written to %s\n", om.c_str());
            return 1;
        }
        RunDay("the devices' figures", devicesDay, om, work, isolated);
    }
    return 0;
}
