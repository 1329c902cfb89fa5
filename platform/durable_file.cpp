// Linux form of the durable small write: pwrite, ftruncate and fsync; the
// group commit is syncfs.
#include "platform/durable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Closes the descriptor on every way out.
struct CFd
{
    int fd;
    ~CFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int WriteAtImpl(const std::string& path, uint64_t offset, const void* data, size_t length, bool sync,
                std::string* reason)
{
    CFd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.fd < 0) {
        if (reason)
            *reason = std::string("open: ") + std::strerror(errno);
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    const char* what = nullptr;
    while (done < length) {
        ssize_t n = ::pwrite(f.fd, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            what = "write";
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!what && ::ftruncate(f.fd, static_cast<off_t>(offset + length)) != 0)
        what = "ftruncate";
    if (!what && sync && ::fsync(f.fd) != 0)
        what = "fsync";
    if (!what)
        return 0;
    const int err = errno;
    if (::ftruncate(f.fd, static_cast<off_t>(offset)) == 0 && sync)
        ::fsync(f.fd);
    if (reason)
        *reason = std::string(what) + ": " + std::strerror(err);
    return -1;
}

int SyncOpened(const std::string& path, bool wholeVolume, std::string* reason)
{
    CFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    const char* what = "open";
    if (f.fd >= 0) {
        what = wholeVolume ? "syncfs" : "fsync";
        if ((wholeVolume ? ::syncfs(f.fd) : ::fsync(f.fd)) == 0)
            return 0;
    }
    if (reason)
        *reason = std::string(what) + ": " + std::strerror(errno);
    return -1;
}
}  // namespace

int DurableWriteAt(const std::string& path, uint64_t offset, const void* data, size_t length,
                   std::string* reason)
{
    return WriteAtImpl(path, offset, data, length, true, reason);
}

int WriteAt(const std::string& path, uint64_t offset, const void* data, size_t length, std::string* reason)
{
    return WriteAtImpl(path, offset, data, length, false, reason);
}

int SyncFileSystem(const std::string& path, std::string* reason)
{
    return SyncOpened(path, true, reason);
}

int SyncFolder(const std::string& folder, std::string* reason)
{
    return SyncOpened(folder, false, reason);
}

int EmptyFile(const std::string& path, std::string* reason)
{
    CFd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (f.fd < 0) {
        if (reason)
            *reason = std::string("open: ") + std::strerror(errno);
        return -1;
    }
    return 0;
}
