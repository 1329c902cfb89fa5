// The running program's folder.
#include "platform/program_folder.h"

#include <unistd.h>

int ProgramFolder(std::string* out, size_t maxLength) {
  out->clear();
  std::string path(maxLength + 1, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) > maxLength) return -1;
  path.resize(static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return -1;
  *out = path.substr(0, slash);
  return 0;
}
