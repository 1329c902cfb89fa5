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

// One read of at most 4 KiB from the output pipe, or from standard error's
// own pipe (whose bytes join the output and are kept apart too), each kept
// under its cap.
ReadState ReadOnce(int fd, bool errors, const nv_captured_run_t& run, nv_captured_result_t* result) {
  char buffer[kReadBytes];
  ssize_t n;
  do {
    n = read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return ReadState::kClosed;
  if (n < 0) return errno == EAGAIN ? ReadState::kEmpty : ReadState::kClosed;
  const size_t got = static_cast<size_t>(n);
  std::string& output = result->output;
  if (output.size() < run.cap) output.append(buffer, std::min(got, run.cap - output.size()));
  std::string& kept = result->errors;
  if (errors && kept.size() < run.errorCap) kept.append(buffer, std::min(got, run.errorCap - kept.size()));
  return ReadState::kOpen;
}

// The pipes of one run and whether each still reads.
struct nv_run_pipes_t {
  int fd[2];
  bool open[2];
};

// What is waiting in the pipes now, until each is empty or closed.
void Drain(nv_run_pipes_t* pipes, const nv_captured_run_t& run, nv_captured_result_t* result) {
  for (int i = 0; i < 2; ++i) {
    while (pipes->open[i]) {
      const ReadState state = ReadOnce(pipes->fd[i], i == 1, run, result);
      if (state == ReadState::kClosed) pipes->open[i] = false;
      if (state != ReadState::kOpen) break;
    }
  }
}

enum class LoopEnd { kProgramEnded, kPipeClosed, kKill };

LoopEnd ReadLoop(const nv_captured_run_t& run, ProcessHandleSet* set, uint64_t deadline,
                 nv_captured_result_t* result) {
  nv_run_pipes_t pipes = {{set->outputRead, set->errorRead}, {true, set->errorRead >= 0}};
  for (;;) {
    if (StopAsked(run)) return LoopEnd::kKill;
    if (MonotonicMs() >= deadline) {
      if (!set->child.HasEnded()) return LoopEnd::kKill;
      Drain(&pipes, run, result);
      return LoopEnd::kProgramEnded;
    }
    struct pollfd fds[3];
    int which[3];
    nfds_t count = 0;
    for (int i = 0; i < 2; ++i) {
      if (!pipes.open[i]) continue;
      which[count] = i;
      fds[count++] = {pipes.fd[i], POLLIN, 0};
    }
    const nfds_t streams = count;
    if (set->pidfd >= 0) fds[count++] = {set->pidfd, POLLIN, 0};
    const int n = poll(fds, count, SliceUntil(deadline));
    if (n < 0 && errno != EINTR) return LoopEnd::kKill;
    for (nfds_t k = 0; k < streams; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (ReadOnce(pipes.fd[which[k]], which[k] == 1, run, result) == ReadState::kClosed)
        pipes.open[which[k]] = false;
    }
    if (!pipes.open[0] && !pipes.open[1]) return LoopEnd::kPipeClosed;
    // A program that ended leaves what it wrote: read that, then stop
    // reading even when a background child still holds a pipe open.
    if ((streams < count && (fds[streams].revents & POLLIN)) || set->child.HasEnded()) {
      Drain(&pipes, run, result);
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
  ClosePart(&errorRead);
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
  const int rc = set.child.StartCaptured(run.argv, run.extraEnv, &set.outputRead, &set.pidfd,
                                         run.errorCap > 0 ? &set.errorRead : nullptr);
  if (rc != 0) {
    result->startErrno = rc;
    return false;
  }
  result->started = true;
  const LoopEnd end = ReadLoop(run, &set, deadline, result);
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
