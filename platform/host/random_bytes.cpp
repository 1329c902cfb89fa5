// Random bytes through getrandom(2), waiting for the pool at boot like the
// system's preferred generator; interrupted calls are repeated.
#include "platform/host/random_bytes.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>

namespace {
std::atomic<bool> g_failForTest{false};
}  // namespace

void SetRandomBytesFailureForTest(bool fail) { g_failForTest = fail; }

int RandomBytes(void* out, size_t size) {
  if (!out) return -1;
  if (g_failForTest) {
    memset(out, 0, size);
    return -1;
  }
  uint8_t* p = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(p + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      memset(out, 0, size);
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return 0;
}
