// Linux form of the whole-line write to standard output: write(2) on
// descriptor 1.
#include "platform/process/stdout_line.h"

#include <cerrno>
#include <unistd.h>

void WriteStdoutLine(const char* text, size_t length) {
  while (text && length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}
