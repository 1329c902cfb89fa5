// readlink of /proc/self/exe.
#include "platform/process/program_path.h"

#include <unistd.h>

long ProgramPath(char* buffer, size_t size) {
  if (size == 0) return -1;
  ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) {  // size or more: the name was cut
    buffer[0] = 0;
    return -1;
  }
  buffer[n] = 0;
  return static_cast<long>(n);
}

int ProgramFolder(std::string* out, size_t maxLength) {
  out->clear();
  std::string path(maxLength + 1, '\0');
  if (ProgramPath(path.data(), path.size()) < 0) return -1;
  path.resize(path.find('\0'));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return -1;
  *out = path.substr(0, slash);
  return 0;
}
