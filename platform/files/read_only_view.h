// CReadOnlyFileView: a whole regular file seen through one read-only shared
// mapping, so that its bytes are clean pages of the page cache (shared with
// every process that reads the file, given back under memory pressure and
// read again) instead of a copy on the heap; and kept as they were when
// mapped. A mapping alone would see a copy written over the file in place,
// and fault (SIGBUS) where the file was cut: so the view holds a read lease
// on the file, and when another process opens it for writing or truncates
// it, the kernel holds that process back while the view puts a private copy
// of the same bytes in place of the file's pages at the same addresses, then
// lets it go on. Not a general file API: no writing, no partial views.
#pragma once

#include <cstddef>
#include <cstdint>

class CReadOnlyFileView {
 public:
  CReadOnlyFileView() = default;
  ~CReadOnlyFileView();
  CReadOnlyFileView(const CReadOnlyFileView&) = delete;
  CReadOnlyFileView& operator=(const CReadOnlyFileView&) = delete;

  // Maps the first size bytes (size > 0) of the regular file open read-only
  // on fd (the view keeps a descriptor of its own) and takes the lease. 0;
  // else the errno: EAGAIN when the file is open for writing somewhere,
  // EACCES or EPERM when this process may not lease it (not its owner, no
  // CAP_LEASE), EINVAL where the file system has no leases, ENOMEM, EBUSY
  // when every view this process may protect is taken; nothing is left
  // mapped then.
  int Map(int fd, size_t size);
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Whether the file was opened for writing or cut since it was mapped, so
  // that the view now holds its own copy (still the bytes that were mapped).
  bool Copied() const;
  // Whether the copy could not be made when the file was changed: the view
  // then reads as zero bytes, and nothing it answers may be trusted.
  bool Lost() const;

 private:
  void Release();
  // Unmaps, closes and frees the view's slot: what Release does once no
  // copy runs, and what a failed Map undoes.
  void Forget();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
  int slot_ = -1;
};
