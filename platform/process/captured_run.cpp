// The captured run's read loop, wait phase and kill step.
#include "platform/process/captured_run.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/monotonic_clock.h"
#include "platform/process/process_handle_set.h"

namespace {

constexpr int kSliceMs = 20;
constexpr size_t kReadBytes = 4096;

void ClosePart(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int SliceUntil(uint64_t deadline) {
  const uint64_t now = MonotonicMs();
  if (now >= deadline) return 0;
  return static_cast<int>(std::min<uint64_t>(kSliceMs, deadline - now));
}

bool StopAsked(const nv_captured_run_t& run) { return run.stopRequested && run.stopRequested(); }

enum class ReadState { kOpen, kEmpty, kClosed };

// One read of at most 4 KiB, kept under the cap.
ReadState ReadOnce(int fd, size_t cap, std::string* output) {
  char buffer[kReadBytes];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return ReadState::kClosed;
  if (n < 0) return errno == EAGAIN ? ReadState::kEmpty : ReadState::kClosed;
  if (output->size() < cap) output->append(buffer, std::min(static_cast<size_t>(n), cap - output->size()));
  return ReadState::kOpen;
}

// What is waiting in the pipe now, until it is empty or closed.
void Drain(int fd, size_t cap, std::string* output) {
  while (ReadOnce(fd, cap, output) == ReadState::kOpen) {
  }
}

enum class LoopEnd { kProgramEnded, kPipeClosed, kKill };

LoopEnd ReadLoop(const nv_captured_run_t& run, ProcessHandleSet* set, uint64_t deadline, std::string* output) {
  for (;;) {
    if (StopAsked(run)) return LoopEnd::kKill;
    if (MonotonicMs() >= deadline) {
      if (!set->child.HasEnded()) return LoopEnd::kKill;
      Drain(set->outputRead, run.cap, output);
      return LoopEnd::kProgramEnded;
    }
    struct pollfd fds[2] = {{set->outputRead, POLLIN, 0}, {set->pidfd, POLLIN, 0}};
    const int n = poll(fds, set->pidfd >= 0 ? 2 : 1, SliceUntil(deadline));
    if (n < 0 && errno != EINTR) return LoopEnd::kKill;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (ReadOnce(set->outputRead, run.cap, output) == ReadState::kClosed) return LoopEnd::kPipeClosed;
    }
    // A program that ended leaves what it wrote: read that, then stop
    // reading even when a background child still holds the pipe open.
    if ((fds[1].revents & POLLIN) || set->child.HasEnded()) {
      Drain(set->outputRead, run.cap, output);
      return LoopEnd::kProgramEnded;
    }
  }
}

// The pipe closed while the program may still run: wait in slices.
bool WaitForEnd(const nv_captured_run_t& run, ProcessHandleSet* set, uint64_t deadline) {
  for (;;) {
    if (set->child.HasEnded()) return true;
    if (MonotonicMs() >= deadline) return set->child.HasEnded();
    if (StopAsked(run)) return false;
    const int slice = SliceUntil(deadline);
    if (set->pidfd >= 0) {
      struct pollfd p = {set->pidfd, POLLIN, 0};
      poll(&p, 1, slice);
    } else {
      usleep(static_cast<useconds_t>(std::min(slice, 5)) * 1000);
    }
  }
}

}  // namespace

void ProcessHandleSet::Release() {
  if (child.Pid() > 0 && !child.Ended()) child.EndGroup(kGraceMs);
  ClosePart(&outputRead);
  ClosePart(&pidfd);
}

bool RunCapturedProgram(const nv_captured_run_t& run, nv_captured_result_t* result) {
  *result = nv_captured_result_t();
  if (run.argv.empty() || run.argv[0].empty()) {
    result->startErrno = EINVAL;
    return false;
  }
  const int64_t timeoutMs = run.timeoutMs > 0 ? run.timeoutMs : 10000;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  ProcessHandleSet set;
  const int rc = set.child.StartCaptured(run.argv, run.extraEnv, &set.outputRead, &set.pidfd);
  if (rc != 0) {
    result->startErrno = rc;
    return false;
  }
  result->started = true;
  const LoopEnd end = ReadLoop(run, &set, deadline, &result->output);
  const bool ended = end == LoopEnd::kProgramEnded || (end == LoopEnd::kPipeClosed && WaitForEnd(run, &set, deadline));
  // Ends the rest of the group either way; kills the program when it runs on.
  set.Release();
  if (!ended) {
    result->killed = true;
    return true;
  }
  result->termSignal = set.child.TermSignal();
  result->exitCode = result->termSignal ? -1 : set.child.ExitCode();
  return true;
}
