// The read-only file view: mmap(PROT_READ, MAP_SHARED) of the file, a read
// lease (fcntl F_SETLEASE F_RDLCK) whose break is signalled with a realtime
// signal (F_SETSIG), and the signal's handler, which copies the view into
// anonymous memory, moves the copy onto the view's addresses (mremap
// MREMAP_FIXED: a reader on another thread sees the file's page or the
// copy's, the same bytes) and gives the lease up, all before the writer's
// open or truncate returns. A process may protect a few views at once.
#include "platform/files/read_only_view.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kPage = 4096;
constexpr int kSlots = 4;

// A slot's states: free; reserved while a view is made; mapped (leased);
// being copied (by the handler); copied; lost (no copy could be made: the
// addresses read as zeros); being released (by the view's owner).
enum : int { kFree, kReserved, kMapped, kCopying, kCopied, kLost, kReleasing };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<int> fd{-1};
  std::atomic<char*> at{nullptr};
  std::atomic<size_t> bytes{0};  // whole pages
};
Slot g_slots[kSlots];
std::mutex g_setup;  // installing the handler, claiming slots (never taken by the handler)
bool g_handlerInstalled = false;

size_t PageRounded(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

int LeaseSignal() { return SIGRTMIN + 7; }

// Async-signal-safe: system calls, atomics and memcpy only.
void OnLeaseBreak(int, siginfo_t* info, void*) {
  const int saved = errno;
  for (Slot& s : g_slots) {
    int expected = kMapped;
    if (s.fd.load() != info->si_fd || !s.state.compare_exchange_strong(expected, kCopying)) continue;
    char* at = s.at.load();
    const size_t bytes = s.bytes.load();
    void* copy = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool moved = false;
    if (copy != MAP_FAILED) {
      memcpy(copy, at, bytes);
      moved = mprotect(copy, bytes, PROT_READ) == 0 &&
              mremap(copy, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, at) != MAP_FAILED;
      if (!moved) munmap(copy, bytes);
    }
    // Without a copy the view must never fault on a cut file: zeros in place.
    if (!moved) mmap(at, bytes, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    s.state.store(moved ? kCopied : kLost);
    fcntl(s.fd.load(), F_SETLEASE, F_UNLCK);
  }
  errno = saved;
}

bool InstallHandler() {
  if (g_handlerInstalled) return true;
  struct sigaction sa {};
  sa.sa_sigaction = OnLeaseBreak;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(LeaseSignal(), &sa, nullptr) != 0) return false;
  g_handlerInstalled = true;
  return true;
}

}  // namespace

CReadOnlyFileView::~CReadOnlyFileView() { Release(); }

int CReadOnlyFileView::Map(int fd, size_t size) {
  Release();
  if (fd < 0 || size == 0) return EINVAL;
  {
    std::lock_guard<std::mutex> lock(g_setup);
    if (!InstallHandler()) return errno;
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
      int expected = kFree;
      if (g_slots[i].state.compare_exchange_strong(expected, kReserved)) slot_ = i;
    }
  }
  if (slot_ < 0) return EBUSY;
  Slot& s = g_slots[slot_];
  const auto fail = [this](int error) {
    Forget();
    return error;
  };
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return fail(errno);
  void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return fail(errno);
  data_ = static_cast<const uint8_t*>(p);
  size_ = size;
  s.at.store(static_cast<char*>(p));
  s.bytes.store(PageRounded(size));
  s.fd.store(fd_);
  s.state.store(kMapped);  // before the lease: a break at once finds it
  if (fcntl(fd_, F_SETSIG, LeaseSignal()) != 0 || fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) {
    const int error = errno;
    int expected = kMapped;
    if (!s.state.compare_exchange_strong(expected, kReserved)) return fail(EAGAIN);
    return fail(error);
  }
  // The file may have been cut or written between the caller's measure
  // and the lease: only the size measured under the lease is sure.
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    Release();
    return EAGAIN;
  }
  return 0;
}

bool CReadOnlyFileView::Copied() const {
  if (slot_ < 0) return false;
  const int state = g_slots[slot_].state.load();
  return state == kCopied || state == kLost;
}

bool CReadOnlyFileView::Lost() const { return slot_ >= 0 && g_slots[slot_].state.load() == kLost; }

void CReadOnlyFileView::Release() {
  if (slot_ < 0) return;
  Slot& s = g_slots[slot_];
  // A copy the handler is making is let finish; then the lease is gone.
  for (;;) {
    int state = s.state.load();
    if (state == kCopying) {
      std::this_thread::yield();
      continue;
    }
    if (state == kMapped && !s.state.compare_exchange_strong(state, kReleasing)) continue;
    if (state == kMapped) fcntl(fd_, F_SETLEASE, F_UNLCK);
    break;
  }
  Forget();
}

void CReadOnlyFileView::Forget() {
  if (data_) munmap(const_cast<uint8_t*>(data_), PageRounded(size_));
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
  if (slot_ >= 0) {
    g_slots[slot_].fd.store(-1);
    g_slots[slot_].state.store(kFree);
  }
  slot_ = -1;
}
