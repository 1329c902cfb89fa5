// Linux implementation of owner, mode and ACL access on a descriptor. The
// f*xattr and fchmod calls refuse O_PATH descriptors (EBADF); for those the
// /proc/self/fd path reaches the node instead.
#include "platform/files/file_owner_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kAccessName = "system.posix_acl_access";
constexpr const char* kDefaultName = "system.posix_acl_default";

struct FdPath {
  char text[40];
  explicit FdPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

bool NoAclError(int err) { return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

int FsReadAcl(int fd, bool defaultAcl, std::vector<nv_acl_entry_t>* entries) {
  entries->clear();
  const char* name = defaultAcl ? kDefaultName : kAccessName;
  unsigned char buf[4 + 8 * 512];
  ssize_t n = ::fgetxattr(fd, name, buf, sizeof buf);
  if (n < 0 && errno == EBADF) n = ::getxattr(FdPath(fd).text, name, buf, sizeof buf);
  if (n < 0) {
    if (NoAclError(errno)) return 0;
    if (errno == EISDIR || errno == ENOTDIR) return 0;
    return errno;
  }
  // Little-endian: a 4-byte version (2), then 8-byte entries.
  if (n < 4 || (n - 4) % 8 != 0) return EINVAL;
  uint32_t version = buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
  if (version != 2) return EINVAL;
  for (ssize_t off = 4; off < n; off += 8) {
    nv_acl_entry_t e;
    e.tag = static_cast<uint16_t>(buf[off] | buf[off + 1] << 8);
    e.perm = static_cast<uint16_t>(buf[off + 2] | buf[off + 3] << 8);
    e.id = buf[off + 4] | buf[off + 5] << 8 | buf[off + 6] << 16 |
           static_cast<uint32_t>(buf[off + 7]) << 24;
    entries->push_back(e);
  }
  return 0;
}

int FsRemoveAcls(int fd) {
  for (const char* name : {kAccessName, kDefaultName}) {
    int r = ::fremovexattr(fd, name);
    if (r != 0 && errno == EBADF) r = ::removexattr(FdPath(fd).text, name);
    if (r != 0 && !NoAclError(errno)) return errno;
  }
  return 0;
}

int FsChangeOwner(int fd, uint32_t uid) {
  if (::fchownat(fd, "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int FsChangeMode(int fd, uint32_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  return ::chmod(FdPath(fd).text, mode) == 0 ? 0 : errno;
}

uint32_t FsEffectiveUid() { return ::geteuid(); }
