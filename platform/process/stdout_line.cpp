// Linux form of the whole-line write to standard output: write(2) on
// descriptor 1; /dev/null told by its device number.
#include "platform/process/stdout_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void WriteStdoutLine(const char* text, size_t length) {
  while (text && length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

bool StdoutDiscarded() {
  struct stat out, null;
  return fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) &&
         S_ISCHR(null.st_mode) && out.st_rdev == null.st_rdev;
}
