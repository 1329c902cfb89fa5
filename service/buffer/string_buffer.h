// CStringBuffer: a growable, NUL-terminated byte buffer that never throws.
// An allocation failure or a size past the limit empties the buffer and sets
// its failed flag instead; later appends are ignored until an Assign or Free.
// Not thread-safe: a buffer belongs to one thread (or its owner's lock).
#pragma once

#include <cstdint>

class CStringBuffer {
 public:
  static constexpr uint32_t kFailed = 1u << 0;
  static constexpr uint32_t kKeepStorage = 1u << 1;
  static constexpr int32_t kMaxLength = 2147483646;

  CStringBuffer() = default;
  ~CStringBuffer();  // releases the block; the fields are not touched
  CStringBuffer(const CStringBuffer&) = delete;
  CStringBuffer& operator=(const CStringBuffer&) = delete;

  void Init();
  void Free();
  void FreeAndFail();
  void Assign(const void* src, int32_t n);
  int32_t AssignLen(const void* src, int32_t n);
  char* AssignZeros(int32_t n);
  void Reserve(int32_t n);
  void Append(const void* src, int32_t n);
  // Appends n bytes the caller fills at the answer (their contents are
  // undefined until then); null, with nothing appended, when n is not
  // positive or the buffer failed.
  char* AppendSpace(int32_t n);
  // Exchanges the contents, storage and flags of the two buffers.
  void Swap(CStringBuffer* other);
  int32_t AppendText(const char* text);
  int32_t AppendChar(char ch);
  const char* CStr(int32_t offset = 0) const;
  bool PointsInto(const void* p) const;
  // Replaces the contents with the whole file, in bytes as they stand;
  // returns the byte count (0 for an empty file, the buffer then empty), or
  // -1 with errno set when the path is empty, the file does not open, or
  // fewer bytes arrive than its size.
  int32_t ReadFile(const char* path);

  char* Data() { return data_; }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  bool Failed() const { return (flags_ & kFailed) != 0; }
  bool KeepsStorage() const { return (flags_ & kKeepStorage) != 0; }

 private:
  char* data_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  uint32_t flags_ = 0;
};
