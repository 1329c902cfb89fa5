// shm_open + ftruncate + mmap(MAP_SHARED).
#include "platform/process/shared_memory.h"

#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/data_home_folder.h"

namespace {
std::string Failure(const char* what, const char* name) {
  return std::string("the shared section ") + name + " could not be " + what + ": " + strerror(errno);
}
}  // namespace

CSharedMemory::~CSharedMemory() {
  if (data_) munmap(data_, size_);
}

int CSharedMemory::CreateReadWrite(const char* name, size_t size, std::string* reason) {
  if (data_) return 0;
  // Readable by others (the reader runs as another program), written only by us.
  int fd = shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (reason) *reason = Failure("created", name);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    if (reason) *reason = Failure("sized", name);
    close(fd);
    return -1;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    if (reason) *reason = Failure("mapped", name);
    return -1;
  }
  data_ = p;
  size_ = size;
  return 0;
}

int CSharedMemory::OpenReadOnly(const char* name, size_t size, std::string* reason) {
  if (data_) return 0;
  int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (reason) *reason = Failure("opened", name);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size) {
    errno = EINVAL;
    if (reason) *reason = Failure("read (it is too small)", name);
    close(fd);
    return -1;
  }
  void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    if (reason) *reason = Failure("mapped", name);
    return -1;
  }
  data_ = p;
  size_ = size;
  return 0;
}

int SharedMemoryUnlink(const char* name) { return shm_unlink(name); }

const char* StatusMappingName(const char* defaultName) {
  const char* v = getenv("NORVANE_STATUS_MAPPING");
  if (v && v[0] == '/' && strlen(v) <= 200 && !strchr(v + 1, '/')) return v;
  return defaultName;
}

std::string StatusMappingNameOf(const std::string& dataHome) {
  const std::string plain = "/NorvandMon_Status" + DataHomeInstanceKey(dataHome);
  return std::string(StatusMappingName(plain.c_str()));
}
