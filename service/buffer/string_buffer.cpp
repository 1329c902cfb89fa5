// CStringBuffer growth and failure rules.
#include "service/buffer/string_buffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kEmpty[1] = {0};
}

CStringBuffer::~CStringBuffer() { free(data_); }

void CStringBuffer::Init() {
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  flags_ = 0;
}

void CStringBuffer::Free() {
  free(data_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  flags_ &= ~kFailed;
}

void CStringBuffer::FreeAndFail() {
  Free();
  flags_ |= kFailed;
}

bool CStringBuffer::PointsInto(const void* p) const {
  if (!data_) return false;
  const char* c = static_cast<const char*>(p);
  return c >= data_ && c <= data_ + capacity_;
}

void CStringBuffer::Assign(const void* src, int32_t n) {
  if (n <= 0) {
    Free();
    return;
  }
  if ((flags_ & kKeepStorage) && data_ && n <= capacity_ && !PointsInto(src)) {
    memcpy(data_, src, static_cast<size_t>(n));
    data_[n] = 0;
    length_ = n;
    flags_ &= ~kFailed;
    return;
  }
  if (data_ && PointsInto(src)) {
    char* block = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!block) {
      FreeAndFail();
      return;
    }
    memcpy(block, src, static_cast<size_t>(n));
    block[n] = 0;
    free(data_);
    data_ = block;
    length_ = capacity_ = n;
    flags_ &= ~kFailed;
    return;
  }
  free(data_);
  data_ = nullptr;
  length_ = capacity_ = 0;
  if (n == 2147483647) {
    FreeAndFail();
    return;
  }
  char* block = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!block) {
    FreeAndFail();
    return;
  }
  memcpy(block, src, static_cast<size_t>(n));
  block[n] = 0;
  data_ = block;
  length_ = capacity_ = n;
  flags_ &= ~kFailed;
}

int32_t CStringBuffer::AssignLen(const void* src, int32_t n) {
  Assign(src, n);
  return length_;
}

char* CStringBuffer::AssignZeros(int32_t n) {
  if (n <= 0) {
    Free();
    return nullptr;
  }
  if ((flags_ & kKeepStorage) && data_ && n <= capacity_) {
    memset(data_, 0, static_cast<size_t>(n) + 1);
    length_ = n;
    flags_ &= ~kFailed;
    return data_;
  }
  free(data_);
  data_ = nullptr;
  length_ = capacity_ = 0;
  if (n >= 2147483647) {
    flags_ |= kFailed;
    return nullptr;
  }
  char* block = static_cast<char*>(calloc(static_cast<size_t>(n) + 1, 1));
  if (!block) {
    FreeAndFail();
    return nullptr;
  }
  data_ = block;
  length_ = capacity_ = n;
  flags_ &= ~kFailed;
  return data_;
}

void CStringBuffer::Reserve(int32_t n) {
  flags_ |= kKeepStorage;
  if (n <= capacity_ || n == 2147483647) return;
  char* block = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!block) return;
  if (data_ && length_ > 0) memcpy(block, data_, static_cast<size_t>(length_));
  block[length_] = 0;
  free(data_);
  data_ = block;
  capacity_ = n;
}

void CStringBuffer::Append(const void* src, int32_t n) {
  if (n <= 0 || (flags_ & kFailed)) return;
  if (n > kMaxLength - length_) {
    FreeAndFail();
    return;
  }
  const int32_t newLength = length_ + n;
  int32_t target;
  if (flags_ & kKeepStorage) {
    if (data_ && newLength <= capacity_) {
      memmove(data_ + length_, src, static_cast<size_t>(n));
      data_[newLength] = 0;
      length_ = newLength;
      return;
    }
    target = capacity_ <= 1073741823 ? capacity_ * 2 : newLength;
    if (target < newLength) target = newLength;
  } else {
    target = newLength;
  }
  char* block = static_cast<char*>(malloc(static_cast<size_t>(target) + 1));
  if (!block && target > newLength) {
    block = static_cast<char*>(malloc(static_cast<size_t>(newLength) + 1));
    target = newLength;
  }
  if (!block) {
    FreeAndFail();
    return;
  }
  if (data_ && length_ > 0) memcpy(block, data_, static_cast<size_t>(length_));
  memcpy(block + length_, src, static_cast<size_t>(n));  // the old block is still alive
  free(data_);
  data_ = block;
  data_[newLength] = 0;
  length_ = newLength;
  capacity_ = target;
}

char* CStringBuffer::AppendSpace(int32_t n) {
  if (n <= 0 || (flags_ & kFailed)) return nullptr;
  if (n > kMaxLength - length_) {
    FreeAndFail();
    return nullptr;
  }
  const int32_t at = length_;
  if (!data_ || length_ + n > capacity_) {
    // Grows as Append does, then gives the bytes back to be filled.
    const int32_t keep = length_;
    Reserve(flags_ & kKeepStorage && capacity_ <= 1073741823 && capacity_ * 2 >= length_ + n ? capacity_ * 2
                                                                                             : length_ + n);
    if (!data_ || capacity_ < keep + n) {
      FreeAndFail();
      return nullptr;
    }
  }
  length_ += n;
  data_[length_] = 0;
  return data_ + at;
}

void CStringBuffer::Swap(CStringBuffer* other) {
  if (!other || other == this) return;
  std::swap(data_, other->data_);
  std::swap(length_, other->length_);
  std::swap(capacity_, other->capacity_);
  std::swap(flags_, other->flags_);
}

int32_t CStringBuffer::AppendText(const char* text) {
  if (text) Append(text, static_cast<int32_t>(strnlen(text, static_cast<size_t>(kMaxLength) + 1)));
  return length_;
}

int32_t CStringBuffer::AppendChar(char ch) {
  Append(&ch, 1);
  return length_;
}

const char* CStringBuffer::CStr(int32_t offset) const {
  if (data_ && offset >= 0 && offset <= length_) return data_ + offset;
  return kEmpty;
}

int32_t CStringBuffer::ReadFile(const char* path) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || size > kMaxLength || lseek(fd, 0, SEEK_SET) != 0) {
    int e = size < 0 ? errno : EFBIG;
    close(fd);
    errno = e;
    return -1;
  }
  if (size < 1) {
    close(fd);
    Free();
    return 0;
  }
  char* block = AssignZeros(static_cast<int32_t>(size));
  if (!block) {
    close(fd);
    errno = ENOMEM;
    return -1;
  }
  int32_t got = 0;
  int e = 0;
  while (got < length_) {
    ssize_t r = read(fd, block + got, static_cast<size_t>(length_ - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) e = errno;
    if (r <= 0) break;
    got += static_cast<int32_t>(r);
  }
  close(fd);
  if (got != length_) {
    Free();
    errno = e ? e : EIO;
    return -1;
  }
  return got;
}
