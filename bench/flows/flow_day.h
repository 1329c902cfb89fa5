// The generated day of the flow figure benchmarks: 1,000,000 flows (100,000
// sources in a Zipf spread, 10 exporters 127.0.0.11 to 127.0.0.20, 50 ports)
// spread evenly over one day, and their storing through FlowStore::AddRecord
// with a flush at each new minute.
#pragma once

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/flows/flow_stream.h"
#include "flows/flow_store.h"

namespace flowbench {

constexpr int kRecords = 1000000;
constexpr int kExporters = 10;
constexpr int kSources = 100000;

struct Generated {
  Flow flow;
  int64_t ts;
  int exporter;
  uint32_t packets;
};

inline std::vector<Generated> Day(int64_t day) {
  std::mt19937_64 rng(17);
  const Zipf zipf(kSources);
  std::vector<Generated> out;
  out.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    Generated g;
    g.flow = NextFlow(rng, zipf);
    g.ts = day + static_cast<int64_t>(i) * 86400 / kRecords;
    g.exporter = i % kExporters;
    g.packets = static_cast<uint32_t>(1 + rng() % 8);
    out.push_back(g);
  }
  return out;
}

inline std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
         "." + std::to_string(a & 255);
}

inline double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three runs, in seconds.
inline double BestOfThree(const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(run));
  return best;
}

// What a shell command prints on its standard output.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The records stored minute by minute; answers the seconds of the flushes.
inline double StoreDay(FlowStore* store, const std::vector<Generated>& day) {
  std::vector<std::string> exporters;
  for (int e = 0; e < kExporters; ++e) exporters.push_back("127.0.0." + std::to_string(11 + e));
  double flushing = 0;
  int64_t minute = day.front().ts / 60 * 60;
  for (const Generated& g : day) {
    const int64_t m = g.ts / 60 * 60;
    if (m != minute) {
      flushing += Seconds([&] { store->Flush(m); });
      minute = m;
    }
    FlowRecord r;
    r.exporter_ip = exporters[g.exporter];
    r.src = Dotted(g.flow.src);
    r.dst = Dotted(g.flow.dst);
    r.src_port = g.flow.sport;
    r.dst_port = g.flow.dport;
    r.proto = g.flow.proto;
    r.tos = g.flow.tos;
    r.in_if = 1 + g.exporter % 4;
    r.out_if = 5;
    r.packets = g.packets;
    r.bytes = static_cast<uint64_t>(g.flow.length) * g.packets;
    r.ts_unix = g.ts;
    store->AddRecord(r, 0);
  }
  flushing += Seconds([&] { store->Flush(minute + 120); });
  return flushing;
}

}  // namespace flowbench
