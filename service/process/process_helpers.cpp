// Bounded formatting, program path and host figures.
#include "service/process/process_helpers.h"

#include <cstdarg>
#include <cstdio>

#include "platform/host/host_figures.h"
#include "platform/process/program_path.h"

int FormatText(char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(size ? buffer : nullptr, size, format, ap);
  va_end(ap);
  if (n < 0) {
    if (size) buffer[0] = 0;
    return -1;
  }
  if (size == 0) return n == 0 ? 0 : -1;
  return static_cast<size_t>(n) < size ? n : -1;
}

int ModulePath(char buffer[kModulePathSize]) { return ProgramPath(buffer, kModulePathSize) < 0 ? 1 : 0; }

namespace {
nv_cpu_times_t g_previous;
bool g_havePrevious = false;
}  // namespace

int HostCpuMemory(double* loadPercent, uint64_t* memoryInUse, uint64_t* physicalMemory) {
  if (loadPercent) *loadPercent = 0;
  if (memoryInUse) *memoryInUse = 0;
  if (physicalMemory) *physicalMemory = 0;
  nv_cpu_times_t now;
  if (ReadCpuTimes(&now) == 0) {
    if (g_havePrevious && loadPercent) {
      const uint64_t total = now.total - g_previous.total;
      const uint64_t idle = now.idle - g_previous.idle;
      if (total != 0 && now.total >= g_previous.total && now.idle >= g_previous.idle) {
        double load = (static_cast<double>(total) - static_cast<double>(idle)) * 100.0 / static_cast<double>(total);
        *loadPercent = load < 0 ? 0 : (load > 100 ? 100 : load);
      }
    }
    g_previous = now;
    g_havePrevious = true;
  }
  uint64_t total = 0, available = 0;
  if (ReadMemoryFigures(&total, &available) == 0) {
    if (physicalMemory) *physicalMemory = total;
    if (memoryInUse) *memoryInUse = total >= available ? total - available : 0;
  }
  return 0;
}
