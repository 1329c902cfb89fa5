// The samples of one day that bench_tsdb_day stores in both stores: per
// device and metric a value at each of the device's poll times, with the
// kind of each metric for the bytes it costs. Three days: the shared series
// generator's (read from its CSV), a real-looking mix of one network's
// series made here (MakeMixDay), and devices whose figures are made as a
// device's are (MakeDeviceDay). Not a store: plain arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DaySamples
{
    uint32_t devices = 0;
    uint32_t metrics = 0;
    std::vector<std::string> kinds;            // [metric]
    std::vector<std::vector<int64_t>> times;   // [device][point]
    std::vector<double> values;                // [(device * metrics + metric) * points + point]
    size_t Points() const { return times.empty() ? 0 : times[0].size(); }
    double& At(uint32_t d, uint32_t m, size_t i) { return values[(size_t(d) * metrics + m) * Points() + i]; }
    double At(uint32_t d, uint32_t m, size_t i) const { return values[(size_t(d) * metrics + m) * Points() + i]; }
};

// The generator's CSV (series "device.metric", time, value) over times t0 +
// i * step shared by every device; false unless it holds every sample.
bool LoadGeneratedDay(const std::string& csv, uint32_t devices, uint32_t metrics, size_t points, int64_t t0,
                      int64_t step, DaySamples* out);

// A day of one network polled every 30 s from t0 (a UTC midnight), each
// device at its own offset and a few seconds late now and then: per device
// ten series as the poll engine stores them: the 64-bit octet counters in
// and out, their rates in bits/s over the interval since the previous poll
// and the link's utilisation in percent of its speed, memory used in percent
// of the total, the mean of four cores' whole-percent loads, a round trip in
// milliseconds of three decimals, and a 32-bit error counter.
// Deterministic.
void MakeMixDay(uint32_t devices, size_t points, int64_t t0, DaySamples* out);

// A day of devices whose figures are made as a device's are: polled every
// 30 s from t0 (each at its own offset, now and then a second or two
// late), per device two interfaces, each with its 64-bit octet counters in
// and out moving at rates that vary with the hour, bursts and quiet spells;
// the rates derived from them in bytes/s over the interval since the
// previous poll (the counter's difference over the interval, as the poll
// engine derives a rate); the utilisation computed as rate x 8 / link speed
// x 100 and kept as the double it gives; per interface an error counter,
// mostly flat with rare steps; a CPU gauge of one decimal, a memory gauge of
// two, and a round trip in ms, the mean of three echoes timed in
// microseconds, with jitter. Deterministic.
void MakeDeviceDay(uint32_t devices, size_t points, int64_t t0, DaySamples* out);

// The samples as OpenMetrics text for promtool (every value written so that
// it reads back as the same double); false when the file cannot be written.
bool WriteOpenMetrics(const DaySamples& day, const std::string& path);
