// Linux form of the growable mapped file: ftruncate, mmap(MAP_SHARED) and
// fsync (which also writes the pages changed through the mapping).
#include "platform/files/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int Fail(std::string* reason, const char* what)
{
    if (reason)
        *reason = std::string(what) + ": " + std::strerror(errno);
    return -1;
}
}  // namespace

CMappedFile::~CMappedFile() { Close(); }

int CMappedFile::Open(const std::string& path, std::string* reason, bool create)
{
    Close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd_ < 0)
        return Fail(reason, "open");
    return 0;
}

int64_t CMappedFile::FileSize(std::string* reason) const
{
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return Fail(reason, "fstat");
    return st.st_size;
}

void CMappedFile::Unmap()
{
    if (view_)
        ::munmap(view_, mappedSize_);
    view_ = nullptr;
    mappedSize_ = 0;
}

int CMappedFile::Remap(uint64_t size, int* step, std::string* reason)
{
    Unmap();
    if (step)
        *step = 1;
    if (fd_ < 0 || size == 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return Fail(reason, "ftruncate");
    if (step)
        *step = 2;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED)
        return Fail(reason, "mmap");
    view_ = static_cast<uint8_t*>(p);
    mappedSize_ = size;
    return 0;
}

int CMappedFile::Reserve(uint64_t offset, uint64_t length, std::string* reason)
{
    if (fd_ < 0) {
        errno = EBADF;
        return Fail(reason, "fallocate");
    }
    if (length == 0)
        return 0;
    // FALLOC_FL_KEEP_SIZE: the length stays the one Remap set.
    while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return 0;
        return Fail(reason, "fallocate");
    }
    return 0;
}

int CMappedFile::ReadAt(uint64_t offset, void* out, size_t length, std::string* reason) const
{
    if (fd_ < 0) {
        errno = EBADF;
        return Fail(reason, "pread");
    }
    uint8_t* to = static_cast<uint8_t*>(out);
    while (length > 0) {
        const ssize_t n = ::pread(fd_, to, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(reason, "pread");
        if (n == 0) {
            errno = EIO;
            return Fail(reason, "pread past the end of the file");
        }
        to += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return 0;
}

void CMappedFile::AdviseReads(bool scattered)
{
    if (fd_ >= 0)
        (void)::posix_fadvise(fd_, 0, 0, scattered ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

int CMappedFile::SyncFile(std::string* reason)
{
    if (fd_ < 0 || ::fsync(fd_) != 0)
        return Fail(reason, "fsync");
    return 0;
}

void CMappedFile::Close()
{
    Unmap();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

uint64_t OpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<uint64_t>(limit.rlim_cur);
}
