// readlink of /proc/self/exe.
#include "platform/program_path.h"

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
