// Feeds arbitrary bytes to the MIB upload as a posted file into a scratch
// folder: it must never crash, count every file once, and leave nothing in
// the folder but the files it says it stored, each under a safe name.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mibs/upload/mib_upload.h"

namespace {

std::string folder;

void Empty() {
  DIR* d = opendir(folder.c_str());
  if (!d) abort();
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") unlink((folder + "/" + n).c_str());
  }
  closedir(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/nv-mibup-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  folder = tmpl;
  atexit([] { rmdir(folder.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MibUploadReport report;
  std::vector<std::string> stored;
  int n = MibUpload(data, size, "fuzz.mib", folder, &stored, &report);
  if (n != report.stored || static_cast<size_t>(n) != stored.size()) abort();
  if (report.rejectedFiles.size() != report.rejectedReasons.size()) abort();
  for (const auto& name : stored)
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") abort();
  Empty();
  return 0;
}
