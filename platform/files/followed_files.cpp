// stat and open for files that may be links (see followed_files.h).
#include "platform/files/followed_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

int FsStat(const char* path, nv_node_info_t* info) {
  struct stat st;
  if (::stat(path, &st) != 0) return errno;
  info->dev = st.st_dev;
  info->ino = st.st_ino;
  info->mode = st.st_mode;
  info->uid = st.st_uid;
  info->gid = st.st_gid;
  info->nlink = st.st_nlink;
  info->size = st.st_size;
  return 0;
}

int FsOpenFileReadFollow(const char* path, COwnedFd* fd) {
  int f;
  do {
    f = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errno;
  fd->Reset(f);
  FsAdviseSequential(f);
  return 0;
}
