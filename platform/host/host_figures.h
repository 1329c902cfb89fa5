// Host processor times and memory figures read from /proc: the stand-in for
// the system-times and memory-status calls. Raw figures only; the load is
// computed by the caller from two samples.
#pragma once

#include <cstdint>

struct nv_cpu_times_t {
  uint64_t idle;   // idle and I/O wait
  uint64_t total;  // every state, idle included
};

// From the "cpu" line of /proc/stat (or the given file); 0 or -1.
int ReadCpuTimes(nv_cpu_times_t* out, const char* path = "/proc/stat");
// MemTotal and MemAvailable of /proc/meminfo in bytes; 0 or -1.
int ReadMemoryFigures(uint64_t* totalBytes, uint64_t* availableBytes, const char* path = "/proc/meminfo");
// The resident set (VmRSS) of this process from /proc/self/status (or the
// given file) in bytes: the stand-in for the working set. 0 or -1.
int ReadWorkingSetBytes(uint64_t* bytes, const char* path = "/proc/self/status");
