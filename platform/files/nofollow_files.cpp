// Linux implementation of the no-follow file API (see nofollow_files.h).
#include "platform/files/nofollow_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void FillInfo(const struct stat& st, nv_node_info_t* info) {
  info->dev = st.st_dev;
  info->ino = st.st_ino;
  info->mode = st.st_mode;
  info->uid = st.st_uid;
  info->gid = st.st_gid;
  info->nlink = st.st_nlink;
  info->size = st.st_size;
}

int OpenWith(const char* path, int flags, uint32_t mode, COwnedFd* fd) {
  int got;
  do {
    got = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  fd->Reset(got);
  return 0;
}

std::string ParentOf(const char* path) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

bool NodeIsFolder(const nv_node_info_t& info) { return S_ISDIR(info.mode); }
bool NodeIsLink(const nv_node_info_t& info) { return S_ISLNK(info.mode); }
bool NodeIsRegular(const nv_node_info_t& info) { return S_ISREG(info.mode); }
uint32_t NodePermissions(const nv_node_info_t& info) { return info.mode & 07777; }
bool NodeSame(const nv_node_info_t& a, const nv_node_info_t& b) {
  return a.dev == b.dev && a.ino == b.ino;
}

bool FsIsMissingError(int err) { return err == ENOENT || err == ENOTDIR; }

int FsLstat(const char* path, nv_node_info_t* info) {
  struct stat st;
  if (::lstat(path, &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int FsFstat(int fd, nv_node_info_t* info) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  FillInfo(st, info);
  return 0;
}

int FsOpenFileRead(const char* path, COwnedFd* fd) {
  return OpenWith(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, fd);
}

int FsCreateFileNew(const char* path, uint32_t mode, COwnedFd* fd) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, fd);
}

int FsCreateFileNewAt(int folderFd, const char* name, uint32_t mode, COwnedFd* fd) {
  if (name == nullptr || *name == '\0' || ::strchr(name, '/') != nullptr) return EINVAL;
  int got;
  do {
    got = ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  fd->Reset(got);
  return 0;
}

int FsOpenFolder(const char* path, COwnedFd* fd) {
  return OpenWith(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, fd);
}

int FsOpenNode(const char* path, COwnedFd* fd) {
  return OpenWith(path, O_PATH | O_NOFOLLOW, 0, fd);
}

int FsOpenNodeNoLink(const char* path, COwnedFd* fd) {
  int err = FsOpenNode(path, fd);
  if (err != 0) return err;
  nv_node_info_t info;
  err = FsFstat(fd->Get(), &info);
  if (err != 0) return err;
  if (NodeIsLink(info)) {
    fd->Reset();
    return ELOOP;
  }
  return 0;
}

int FsReadSome(int fd, void* buf, size_t n, size_t* got) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errno;
  *got = static_cast<size_t>(r);
  return 0;
}

int FsWriteAll(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int FsSync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int FsSyncParentOf(const char* path) {
  COwnedFd dir;
  int err = OpenWith(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY, 0, &dir);
  if (err != 0) return err;
  return FsSync(dir.Get());
}

void FsAdviseSequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

int FsWriteAccess(const char* path) {
  return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FsMakeFolder(const char* path, uint32_t mode) {
  return ::mkdir(path, mode) == 0 ? 0 : errno;
}

int FsRenameNoReplace(const char* from, const char* to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

int FsLink(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0 ? 0 : errno;
}

int FsUnlink(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }

int FsUnlinkAt(int folderFd, const char* name) { return ::unlinkat(folderFd, name, 0) == 0 ? 0 : errno; }

int FsRemoveFolder(const char* path) { return ::rmdir(path) == 0 ? 0 : errno; }

int FsListFolder(const char* path, std::vector<std::string>* names, bool* started) {
  *started = false;
  COwnedFd fd;
  int err = FsOpenFolder(path, &fd);
  if (err != 0) return err;
  DIR* dir = ::fdopendir(fd.Get());
  if (dir == nullptr) return errno;
  fd.Release();  // the stream owns it now
  *started = true;
  int result = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names->emplace_back(name);
  }
  ::closedir(dir);
  return result;
}
