// Linux form of the durable small write: pwrite, ftruncate and fsync; the
// group commit is syncfs.
#include "platform/files/durable_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// Writes all of [p, p + length) at offset, across short writes and
// interruptions; false with errno set (EIO for a write of nothing).
bool PwriteAll(int fd, const char* p, size_t length, uint64_t offset)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int WriteAtImpl(const std::string& path, uint64_t offset, const void* data, size_t length, bool sync,
                std::string* reason)
{
    // Without O_CREAT first: creating takes the folder's lock, plain opening
    // of an existing file does not.
    CFd f{::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (f.fd < 0 && errno == ENOENT)
        f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.fd < 0) {
        if (reason)
            *reason = std::string("open: ") + std::strerror(errno);
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    const char* what = PwriteAll(f.fd, p, length, offset) ? nullptr : "write";
    // Cut only when something lies beyond (cutting to the same length still
    // costs a journal entry on some file systems).
    struct stat st;
    const off_t end = static_cast<off_t>(offset + length);
    if (!what && (::fstat(f.fd, &st) != 0 || st.st_size != end) && ::ftruncate(f.fd, end) != 0)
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

int CWriteFile::Open(const std::string& path, std::string* reason)
{
    fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st;
    if (!fd_.Valid() || ::fstat(fd_.Get(), &st) != 0) {
        if (reason)
            *reason = std::string("open: ") + std::strerror(errno);
        fd_.Close();
        return -1;
    }
    size_ = st.st_size;
    return 0;
}

int CWriteFile::WriteAt(uint64_t offset, const void* data, size_t length, std::string* reason)
{
    const char* p = static_cast<const char*>(data);
    const char* what = fd_.Valid() ? nullptr : "write";
    if (!fd_.Valid())
        errno = EBADF;
    else if (!PwriteAll(fd_.Get(), p, length, offset))
        what = "write";
    const int64_t end = static_cast<int64_t>(offset + length);
    if (!what && std::max(size_, end) != end && ::ftruncate(fd_.Get(), end) != 0)
        what = "ftruncate";
    if (!what) {
        size_ = end;
        return 0;
    }
    const int err = errno;
    if (fd_.Valid() && ::ftruncate(fd_.Get(), static_cast<off_t>(offset)) == 0)
        size_ = static_cast<int64_t>(offset);
    if (reason)
        *reason = std::string(what) + ": " + std::strerror(err);
    return -1;
}

int CWriteFile::Sync(std::string* reason)
{
    if (fd_.Valid() && ::fdatasync(fd_.Get()) == 0)
        return 0;
    if (reason)
        *reason = std::string("fdatasync: ") + std::strerror(fd_.Valid() ? errno : EBADF);
    return -1;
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
