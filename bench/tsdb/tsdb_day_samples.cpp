// The days of bench_tsdb_day: the shared generator's CSV read back, the mix
// of one network's series made here as the poll engine makes them, and
// devices whose figures are made as a device's are.
#include "bench/tsdb/tsdb_day_samples.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>

bool LoadGeneratedDay(const std::string& csv, uint32_t devices, uint32_t metrics, size_t points, int64_t t0,
                      int64_t step, DaySamples* out)
{
    std::FILE* f = std::fopen(csv.c_str(), "r");
    if (!f)
        return false;
    // The generator's kinds, metric by metric in turn.
    static const char* const kKinds[] = {"rate", "gauge", "slow", "flag", "latency"};
    out->devices = devices;
    out->metrics = metrics;
    out->kinds.clear();
    for (uint32_t m = 0; m < metrics; ++m)
        out->kinds.push_back(kKinds[m % 5]);
    std::vector<int64_t> times(points);
    for (size_t i = 0; i < points; ++i)
        times[i] = t0 + int64_t(i) * step;
    out->times.assign(devices, times);
    out->values.assign(size_t(devices) * metrics * points, 0);
    unsigned d = 0, m = 0;
    long long t = 0;
    double v = 0;
    size_t rows = 0;
    while (std::fscanf(f, "%u.%u,%lld,%lf", &d, &m, &t, &v) == 4) {
        const long long i = (t - t0) / step;
        if (d < devices && m < metrics && i >= 0 && size_t(i) < points) {
            out->At(d, m, size_t(i)) = v;
            ++rows;
        }
    }
    std::fclose(f);
    return rows == out->values.size();
}

void MakeMixDay(uint32_t devices, size_t points, int64_t t0, DaySamples* out)
{
    constexpr int64_t kStep = 30;
    constexpr double kPi = 3.14159265358979323846;
    out->devices = devices;
    out->metrics = 10;
    out->kinds = {"octet counter", "octet counter", "rate", "rate",         "utilisation",
                  "utilisation",   "memory %",      "cpu mean", "round trip", "error counter"};
    out->times.assign(devices, std::vector<int64_t>(points));
    out->values.assign(size_t(devices) * out->metrics * points, 0);
    std::mt19937_64 rng(149);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto normal = [&](double mean, double sd) { return std::normal_distribution<double>(mean, sd)(rng); };
    for (uint32_t d = 0; d < devices; ++d) {
        // The poll is due every 30 s from the device's own offset and now
        // and then starts a second or two late; the one before midnight is
        // the first rate's previous poll.
        const int64_t offset = int64_t(rng() % 26);
        std::vector<int64_t>& times = out->times[d];
        for (size_t i = 0; i < points; ++i) {
            const uint64_t late = rng() % 10;
            times[i] = t0 + offset + kStep * int64_t(i) + (late < 6 ? 0 : late < 9 ? 1 : 2);
        }
        const int64_t before = t0 + offset - kStep;
        const double dayPhase = uniform(0, 2 * kPi);

        // Octets in and out, their rates (bits/s) and the link's utilisation.
        for (uint32_t k = 0; k < 2; ++k) {
            const double level = std::exp(uniform(std::log(2e3), std::log(2e7)));  // bytes/s
            double speed = 1e7;
            while (level * 8 * 2.5 > 0.8 * speed)
                speed *= 10;
            uint64_t counter = uint64_t(uniform(0, 281474976710656.0));
            int64_t previous = before;
            for (size_t i = 0; i < points; ++i) {
                const int64_t dt = times[i] - previous;
                previous = times[i];
                const double wave = 1.2 + std::sin(2 * kPi * double(times[i] - t0) / 86400 + dayPhase);
                const double burst = uniform(0, 1) < 0.01 ? uniform(2, 6) : 1;
                const double bytes = level * wave * std::exp(normal(0, 0.15)) * burst * double(dt);
                const double last = double(counter);
                counter += uint64_t(std::max(0.0, std::floor(bytes)));
                out->At(d, k, i) = double(counter);
                // As the poll engine computes them from two counter samples.
                const double rate = (double(counter) - last) * 8.0 / static_cast<double>(dt);
                out->At(d, 2 + k, i) = rate;
                double utilisation = rate / speed * 100.0;
                if (utilisation > 100.0 && utilisation < 130.0)
                    utilisation = 100.0;
                out->At(d, 4 + k, i) = utilisation;
            }
        }

        // Memory used, in pages of 4 KiB, as a percentage of the total.
        const int64_t totals[] = {4, 8, 16, 32, 64};
        const int64_t total = totals[rng() % 5] << 30;
        const double share = uniform(0.25, 0.75);
        int64_t used = int64_t(double(total) * share) / 4096 * 4096;
        for (size_t i = 0; i < points; ++i) {
            used += 4096 * int64_t(std::llround(normal(0, 300)));
            used = std::clamp<int64_t>(used, total / 20, total / 20 * 19);
            out->At(d, 6, i) = static_cast<double>(used) * 100.0 / static_cast<double>(total);
        }

        // The mean of four cores' loads, each a whole percent.
        const double busy = uniform(5, 60);
        for (size_t i = 0; i < points; ++i) {
            int sum = 0;
            for (int core = 0; core < 4; ++core)
                sum += int(std::clamp(std::lround(busy + 15 * std::sin(double(i) / 40 + dayPhase) + normal(0, 8)), 0L,
                                      100L));
            out->At(d, 7, i) = sum / 4.0;
        }

        // A round trip in milliseconds, measured in microseconds.
        const double base = uniform(0.3, 40);
        for (size_t i = 0; i < points; ++i) {
            const double spike = uniform(0, 1) < 0.02 ? uniform(5, 50) : 0;
            const double ms = base + std::fabs(normal(0, base * 0.1 + 0.05)) + spike;
            out->At(d, 8, i) = double(std::llround(ms * 1000)) / 1000.0;
        }

        // Interface errors: a 32-bit counter that moves now and then.
        uint32_t errors = uint32_t(rng() % 2147483648u);
        for (size_t i = 0; i < points; ++i) {
            if (uniform(0, 1) < 0.05)
                errors += uint32_t(1 + rng() % 6);
            out->At(d, 9, i) = double(errors);
        }
    }
}

void MakeDeviceDay(uint32_t devices, size_t points, int64_t t0, DaySamples* out)
{
    constexpr int64_t kStep = 30;
    constexpr double kPi = 3.14159265358979323846;
    constexpr uint32_t kInterfaces = 2;
    // Per interface: octets in and out, their rates and utilisations, and
    // its error counter; then the device's CPU, memory and round trip.
    out->devices = devices;
    out->metrics = kInterfaces * 7 + 3;
    out->kinds.clear();
    for (uint32_t i = 0; i < kInterfaces; ++i)
        for (const char* kind : {"octet counter", "octet counter", "rate", "rate", "utilisation", "utilisation",
                                 "error counter"})
            out->kinds.push_back(kind);
    for (const char* kind : {"cpu %", "memory %", "round trip"})
        out->kinds.push_back(kind);
    out->times.assign(devices, std::vector<int64_t>(points));
    out->values.assign(size_t(devices) * out->metrics * points, 0);
    std::mt19937_64 rng(158);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto normal = [&](double mean, double sd) { return std::normal_distribution<double>(mean, sd)(rng); };
    for (uint32_t d = 0; d < devices; ++d) {
        const int64_t offset = int64_t(rng() % 26);
        std::vector<int64_t>& times = out->times[d];
        for (size_t i = 0; i < points; ++i) {
            const uint64_t late = rng() % 10;
            times[i] = t0 + offset + kStep * int64_t(i) + (late < 6 ? 0 : late < 9 ? 1 : 2);
        }
        const int64_t before = t0 + offset - kStep;
        const double dayPhase = uniform(0, 2 * kPi);
        for (uint32_t f = 0; f < kInterfaces; ++f) {
            const uint32_t m = f * 7;
            const double speeds[] = {1e8, 1e9, 1e10};  // bits/s
            const double speed = speeds[rng() % 3];
            for (uint32_t k = 0; k < 2; ++k) {
                // A mean load of 0.1 % to 40 % of the link, in bytes/s.
                const double level = speed / 8 * std::exp(uniform(std::log(0.001), std::log(0.4)));
                uint64_t counter = uint64_t(uniform(0, 281474976710656.0));
                int64_t previous = before;
                bool quiet = false;
                for (size_t i = 0; i < points; ++i) {
                    const int64_t dt = times[i] - previous;
                    previous = times[i];
                    if (uniform(0, 1) < 0.002)
                        quiet = !quiet;  // a quiet spell begins or ends
                    const double wave = 1.1 + std::sin(2 * kPi * double(times[i] - t0) / 86400 + dayPhase);
                    const double burst = uniform(0, 1) < 0.01 ? uniform(2, 5) : 1;
                    const double load = std::min(speed / 8, level * wave * std::exp(normal(0, 0.2)) * burst);
                    const double bytes = (quiet ? load * 0.002 : load) * double(dt);
                    const double last = double(counter);
                    counter += uint64_t(std::max(0.0, std::floor(bytes)));
                    out->At(d, m + k, i) = double(counter);
                    const double rate = (double(counter) - last) / static_cast<double>(dt);
                    out->At(d, m + 2 + k, i) = rate;
                    out->At(d, m + 4 + k, i) = rate * 8 / speed * 100;
                }
            }
            uint64_t errors = rng() % 100000;
            for (size_t i = 0; i < points; ++i) {
                if (uniform(0, 1) < 0.002)
                    errors += 1 + rng() % 3;
                out->At(d, m + 6, i) = double(errors);
            }
        }
        const uint32_t m = kInterfaces * 7;
        // CPU in percent of one decimal; memory used in percent of two.
        const double busy = uniform(3, 70);
        double memory = uniform(20, 80);
        for (size_t i = 0; i < points; ++i) {
            const double cpu = std::clamp(busy + 12 * std::sin(double(i) / 60 + dayPhase) + normal(0, 6), 0.0, 100.0);
            out->At(d, m, i) = double(std::lround(cpu * 10)) / 10;
            memory = std::clamp(memory + normal(0, 0.05), 5.0, 95.0);
            out->At(d, m + 1, i) = double(std::lround(memory * 100)) / 100;
        }
        // The mean of three echoes, each timed in microseconds and given in
        // milliseconds, around a base with jitter and now and then a spike.
        const double base = uniform(200, 40000);  // microseconds
        for (size_t i = 0; i < points; ++i) {
            double sum = 0;
            for (int echo = 0; echo < 3; ++echo) {
                const double spike = uniform(0, 1) < 0.01 ? uniform(5000, 50000) : 0;
                const int64_t us = std::llround(base + std::fabs(normal(0, base * 0.08 + 40)) + spike);
                sum += static_cast<double>(us) / 1000.0;
            }
            out->At(d, m + 2, i) = sum / 3.0;
        }
    }
}

bool WriteOpenMetrics(const DaySamples& day, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fputs("# TYPE nv_metric gauge\n", f);
    char value[64];
    for (uint32_t d = 0; d < day.devices; ++d)
        for (uint32_t m = 0; m < day.metrics; ++m)
            for (size_t i = 0; i < day.Points(); ++i) {
                const auto end = std::to_chars(value, value + sizeof value - 1, day.At(d, m, i)).ptr;
                *end = 0;
                std::fprintf(f, "nv_metric{device=\"%u\",metric=\"%u\"} %s %lld\n", d, m, value,
                             static_cast<long long>(day.times[d][i]));
            }
    std::fputs("# EOF\n", f);
    return std::fclose(f) == 0;
}
