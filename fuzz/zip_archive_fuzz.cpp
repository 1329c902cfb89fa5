// Feeds arbitrary bytes to the ZIP reader: it must never read outside them,
// and what it hands back keeps within the unpack limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mibs/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ZipArchiveFile> files;
  ZipSkippedEntries skipped;
  bool ok = ZipReadArchive(data, size, &files, &skipped);
  if (!ok && (!files.empty() || !skipped.empty())) abort();
  size_t total = 0;
  for (const auto& f : files) total += f.contents.size();
  if (total > kZipUnpackLimit) abort();
  for (const auto& s : skipped)
    if (s.second.empty()) abort();
  return 0;
}
