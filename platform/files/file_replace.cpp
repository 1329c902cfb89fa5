// Whole-file replacement through a flushed temporary file and a rename.
#include "platform/files/file_replace.h"
#include "platform/files/owned_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<FileReplaceWriteFn> g_write{nullptr};
std::atomic<unsigned> g_counter{0};

long WriteOnce(int fd, const void* data, size_t n) {
  FileReplaceWriteFn fn = g_write.load();
  return fn ? fn(fd, data, n) : static_cast<long>(write(fd, data, n));
}

std::string Failure(const std::string& path, const char* step, int err) {
  return path + " could not be written: " + step + " failed (error " + std::to_string(err) + ", " + strerror(err) +
         ")";
}

}  // namespace

void FileReplaceSetWriteHook(FileReplaceWriteFn fn) { g_write.store(fn); }

int FileReplace(const std::string& path, const std::vector<std::string_view>& pieces, std::string* reason) {
  reason->clear();
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

  struct stat old;
  bool replacing = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  mode_t mode = replacing ? (old.st_mode & 07777) : 0600;

  std::string temp;
  COwnedFd fd;
  for (int attempt = 0; attempt < 64 && fd.Get() < 0; ++attempt) {
    temp = path + ".new" + std::to_string(getpid()) + "-" + std::to_string(g_counter.fetch_add(1));
    fd.Reset(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.Get() < 0 && errno != EEXIST) {
      *reason = Failure(path, "creating its temporary file", errno);
      return -1;
    }
  }
  if (fd.Get() < 0) {
    *reason = Failure(path, "finding a free temporary name", EEXIST);
    return -1;
  }
  auto fail = [&](const char* step, int err) {
    fd.Close();
    unlink(temp.c_str());
    *reason = Failure(path, step, err);
    return -1;
  };
  if (replacing) {
    fchmod(fd.Get(), mode);  // creation honours the umask; the old mode is wanted
    if (geteuid() == 0) (void)!fchown(fd.Get(), old.st_uid, old.st_gid);
  }
  for (std::string_view piece : pieces) {
    size_t done = 0;
    while (done < piece.size()) {
      long r = WriteOnce(fd.Get(), piece.data() + done, piece.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail("writing", r < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(r);
    }
  }
  if (fsync(fd.Get()) != 0) return fail("flushing", errno);
  if (fd.Close() != 0) return fail("closing", errno);
  if (rename(temp.c_str(), path.c_str()) != 0) return fail("renaming its temporary file over it", errno);
  COwnedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0 || fsync(dir.Get()) != 0) {
    // The new file is in place; only the rename's durability across a power
    // cut is not confirmed.
    int err = errno;
    *reason = path + " was replaced, but its folder could not be flushed to disk (error " + std::to_string(err) +
              ", " + strerror(err) + ")";
  }
  return 0;
}
