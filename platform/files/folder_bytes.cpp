// FolderBytes over openat/fdopendir with an explicit list of folders, so a
// deep tree costs no stack.
#include "platform/files/folder_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/files/owned_fd.h"

bool FolderBytes(const std::string& folder, uint64_t* out) {
  if (folder.empty() || !out) return false;
  uint64_t total = 0;
  bool listed = false;
  std::vector<std::string> pending{folder};
  dev_t topDevice = 0;
  bool first = true;
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    // The top folder may be reached through a link; those below it never.
    COwnedFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW)));
    if (!fd.Valid()) {
      if (first) return false;
      continue;
    }
    struct stat ds = {};
    if (fstat(fd.Get(), &ds) != 0 || (!first && ds.st_dev != topDevice)) continue;
    if (first) topDevice = ds.st_dev;
    first = false;
    std::unique_ptr<DIR, int (*)(DIR*)> d(fdopendir(fd.Get()), closedir);
    if (!d) continue;
    fd.Release();  // the stream owns it now
    listed = true;
    while (struct dirent* e = readdir(d.get())) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      struct stat st = {};
      if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode))
        total += static_cast<uint64_t>(st.st_size);
      else if (S_ISDIR(st.st_mode))
        pending.push_back(dir + "/" + e->d_name);
    }
  }
  if (!listed) return false;
  *out = total;
  return true;
}
