// Reading and creating the credential key file (see credential_key_file_store.h).
// The key file is created under an exclusive temporary name and linked into
// place, which fails rather than replace a key another process put there.
#include "service/datahome/credential_key_file_store.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files/nofollow_files.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"

namespace {

constexpr size_t kKeyBytes = 32;
std::atomic<uint32_t> g_tempCounter{0};

bool RandomBytes(char* out, size_t n) {
  return RAND_bytes(reinterpret_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

void WipeBytes(char* p, size_t n) {
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace

int CredentialKeyFileRead(const std::string& path, std::string* key) {
  COwnedFd fd;
  int err = FsOpenFileRead(path.c_str(), &fd);
  if (FsIsMissingError(err)) return 0;
  if (err != 0) return -1;
  nv_node_info_t info;
  if (FsFstat(fd.Get(), &info) != 0 || !NodeIsRegular(info) || info.size != static_cast<int64_t>(kKeyBytes))
    return -1;
  char buf[kKeyBytes + 1];
  size_t total = 0;
  for (;;) {
    size_t got = 0;
    if (FsReadSome(fd.Get(), buf + total, sizeof buf - total, &got) != 0) {
      WipeBytes(buf, sizeof buf);
      return -1;
    }
    if (got == 0) break;
    total += got;
    if (total == sizeof buf) break;
  }
  int result = -1;
  if (total == kKeyBytes) {
    key->assign(buf, kKeyBytes);
    result = 1;
  }
  WipeBytes(buf, sizeof buf);
  return result;
}

int CredentialKeyFileCreate(const std::string& path, std::string* key) {
  char bytes[kKeyBytes];
  if (!RandomBytes(bytes, sizeof bytes)) return -1;
  COwnedFd fd;
  std::string temp;
  int err = EEXIST;
  for (int i = 0; i < 64 && err == EEXIST; ++i) {
    temp = path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(g_tempCounter.fetch_add(1));
    err = FsCreateFileNew(temp.c_str(), 0600, &fd);
  }
  int result = -1;
  if (err == 0) {
    if (FsWriteAll(fd.Get(), bytes, sizeof bytes) == 0 && FsSync(fd.Get()) == 0) {
      fd.Reset();
      // A second name that never replaces: the loser of a race sees EEXIST.
      int linked = FsLink(temp.c_str(), path.c_str());
      if (linked == 0) {
        (void)FsSyncParentOf(path.c_str());
        key->assign(bytes, sizeof bytes);
        result = 1;
      } else if (linked == EEXIST) {
        result = 0;
      }
    }
    fd.Reset();
    (void)FsUnlink(temp.c_str());
  }
  WipeBytes(bytes, sizeof bytes);
  return result;
}

bool CredentialKeyLoad(const std::string& path, bool allowCreate) {
  if (path.empty()) return false;
  std::string key;
  int read = CredentialKeyFileRead(path, &key);
  if (read == 0 && allowCreate) {
    int created = CredentialKeyFileCreate(path, &key);
    read = created == 0 ? CredentialKeyFileRead(path, &key) : created;
  }
  if (read != 1 || key.size() != kCredentialKeyBytes) {
    WipeString(&key);
    return false;
  }
  CredentialKeySet(reinterpret_cast<const uint8_t*>(key.data()));
  WipeString(&key);
  return true;
}

bool CredentialKeyMatches(const std::string& key) {
  uint8_t loaded[kCredentialKeyBytes];
  const bool same = CredentialKeyCopy(loaded) && key.size() == kCredentialKeyBytes &&
                    std::memcmp(loaded, key.data(), kCredentialKeyBytes) == 0;
  WipeBytes(reinterpret_cast<char*>(loaded), sizeof loaded);
  return same;
}
