// Small process and host helpers shared by several parts of the service: the
// bounded text formatter, the program's own path, the host's processor load
// and memory figures, and the release of a list of nodes that own chunk
// lists. Not the fault handler (crash reporting) nor the data-home layout.
#pragma once

#include <cstddef>
#include <cstdint>

// Formats like snprintf; the length, or -1 when the text did not fit (the
// buffer then holds it cut to size - 1) or the format failed. A size of 0
// writes nothing and gives 0 for an empty text, -1 otherwise.
int FormatText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

constexpr size_t kModulePathSize = 1024;
// 0 with the program's full path in the 1024-character buffer; 1 when it
// could not be read or did not fit.
int ModulePath(char buffer[kModulePathSize]);

// Processor load in percent since the previous call (0 on the first call),
// memory in use and physical memory in bytes; every output is optional.
// Always 0. The previous sample is process-wide and unlocked: one caller.
int HostCpuMemory(double* loadPercent, uint64_t* memoryInUse, uint64_t* physicalMemory);

// Clears a counted node list whose nodes own their own chunk lists (their
// destructors release them); returns 0 and leaves the list empty.
template <class List>
int ChunkNodeListClear(List& list) {
  return list.Clear();
}
