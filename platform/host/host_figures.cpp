// Parsing of /proc/stat and /proc/meminfo.
#include "platform/host/host_figures.h"

#include <cstdio>
#include <cstring>

int ReadCpuTimes(nv_cpu_times_t* out, const char* path) {
  FILE* f = fopen(path, "re");
  if (!f) return -1;
  unsigned long long v[10] = {};
  char tag[8] = {};
  int n = fscanf(f, "%7s %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", tag, &v[0], &v[1], &v[2], &v[3],
                 &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  fclose(f);
  if (n < 5 || strcmp(tag, "cpu") != 0) return -1;
  // user nice system idle iowait irq softirq steal; guest times are already
  // counted in user and nice.
  uint64_t total = 0;
  for (int i = 0; i < 8 && i < n - 1; ++i) total += v[i];
  out->idle = v[3] + (n > 5 ? v[4] : 0);
  out->total = total;
  return 0;
}

int ReadMemoryFigures(uint64_t* totalBytes, uint64_t* availableBytes, const char* path) {
  FILE* f = fopen(path, "re");
  if (!f) return -1;
  char line[256];
  unsigned long long total = 0, avail = 0;
  bool haveTotal = false, haveAvail = false;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "MemTotal: %llu kB", &total) == 1) haveTotal = true;
    if (sscanf(line, "MemAvailable: %llu kB", &avail) == 1) haveAvail = true;
  }
  fclose(f);
  if (!haveTotal || !haveAvail) return -1;
  *totalBytes = total * 1024;
  *availableBytes = avail * 1024;
  return 0;
}

int ReadWorkingSetBytes(uint64_t* bytes, const char* path) {
  FILE* f = fopen(path, "re");
  if (!f) return -1;
  char line[256];
  unsigned long long rss = 0;
  bool have = false;
  while (!have && fgets(line, sizeof line, f)) have = sscanf(line, "VmRSS: %llu kB", &rss) == 1;
  fclose(f);
  if (!have) return -1;
  *bytes = rss * 1024;
  return 0;
}
