// Exclusive temporary names beside a certificate file.
#include "web/cert/load/cert_temp_file.h"

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/files/nofollow_files.h"

namespace {
std::atomic<unsigned> gTempCounter{0};
}  // namespace

int CreateCertTempFile(const std::string& target, std::string* tmpPath, COwnedFd* fd) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    unsigned char r[6] = {};
    if (RAND_bytes(r, sizeof(r)) != 1) return EIO;
    char suffix[48];
    snprintf(suffix, sizeof(suffix), ".tmp-%02x%02x%02x%02x%02x%02x-%u", r[0], r[1], r[2], r[3], r[4], r[5],
             gTempCounter.fetch_add(1) + 1);
    std::string name = target + suffix;
    err = FsCreateFileNew(name.c_str(), 0600, fd);
    if (err == 0) {
      *tmpPath = name;
      return 0;
    }
  }
  return err;
}
