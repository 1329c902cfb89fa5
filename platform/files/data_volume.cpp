// DataVolumePercentUsed over statvfs.
#include "platform/files/data_volume.h"

#include <sys/statvfs.h>

#include <cstdint>

int DataVolumePercentUsed(const char* folder) {
  if (!folder || !*folder) return -1;
  struct statvfs st = {};
  if (statvfs(folder, &st) != 0) return -1;
  // Blocks held back for root count as used, as df shows them: what a
  // writer of ours can still take is f_bavail of (used + f_bavail).
  const uint64_t used = static_cast<uint64_t>(st.f_blocks) - static_cast<uint64_t>(st.f_bfree);
  const uint64_t usable = used + static_cast<uint64_t>(st.f_bavail);
  if (st.f_blocks == 0 || usable == 0) return -1;
  const uint64_t percent = (used * 100 + usable - 1) / usable;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

int VolumeSpace(const char* path, uint64_t* freeBytes, uint64_t* totalBytes) {
  if (!path || !*path) return -1;
  struct statvfs st = {};
  if (statvfs(path, &st) != 0 || st.f_blocks == 0) return -1;
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  const uint64_t used = static_cast<uint64_t>(st.f_blocks) - static_cast<uint64_t>(st.f_bfree);
  const uint64_t usable = used + static_cast<uint64_t>(st.f_bavail);
  if (usable == 0) return -1;
  if (freeBytes) *freeBytes = static_cast<uint64_t>(st.f_bavail) * unit;
  if (totalBytes) *totalBytes = usable * unit;
  return 0;
}
