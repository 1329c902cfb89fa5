// Fatal-signal handler on sigaltstack, alternate stacks and backtraces.
#include "platform/process/fatal_signal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <time.h>
#include <unistd.h>

namespace {

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

std::atomic<FatalSignalWriter> g_writer{nullptr};
std::atomic<int> g_writing{0};
thread_local void* t_altStack = nullptr;

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // The action was reset on entry (SA_RESETHAND). A second crashing thread
  // waits a little for the first report to be written, then dies too.
  int expected = 0;
  if (g_writing.compare_exchange_strong(expected, 1)) {
    FatalSignalWriter writer = g_writer.load();
    if (writer) writer(sig, FaultAddressOf(sig, info));
  } else {
    for (int i = 0; i < 200; ++i) {
      timespec ts{0, 10 * 1000000L};
      nanosleep(&ts, nullptr);
    }
  }
  signal(sig, SIG_DFL);
  // Still blocked while the handler runs: delivered with the default action
  // as soon as it returns (a faulting instruction would fault again anyway).
  raise(sig);
}

}  // namespace

const void* FaultAddressOf(int sig, const siginfo_t* info) {
  if (info == nullptr || info->si_code <= 0) return nullptr;  // SI_USER, SI_TKILL, SI_QUEUE, ...
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP;
  return fault ? info->si_addr : nullptr;
}

int InstallFatalSignalHandler(FatalSignalWriter writer, const char** reason) {
  g_writer.store(writer);
  // Load the unwinder now: the first backtrace() call may allocate.
  void* frames[4];
  backtrace(frames, 4);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCrashSignals) {
    if (sigaction(sig, &sa, nullptr) != 0) {
      if (reason) *reason = "sigaction failed for a crash signal";
      RemoveFatalSignalHandler();
      return -1;
    }
  }
  return 0;
}

void RemoveFatalSignalHandler() {
  for (int sig : kCrashSignals) signal(sig, SIG_DFL);
  g_writer.store(nullptr);
}

int AltSignalStackEnter() {
  if (t_altStack) return 0;
  const size_t size = SIGSTKSZ > 65536 ? SIGSTKSZ : 65536;
  void* mem = malloc(size);
  if (!mem) return -1;
  stack_t st{};
  st.ss_sp = mem;
  st.ss_size = size;
  if (sigaltstack(&st, nullptr) != 0) {
    free(mem);
    return -1;
  }
  t_altStack = mem;
  return 0;
}

void AltSignalStackExit() {
  if (!t_altStack) return;
  stack_t st{};
  st.ss_flags = SS_DISABLE;
  if (sigaltstack(&st, nullptr) == 0) {
    free(t_altStack);
  }
  t_altStack = nullptr;
}

void WriteBacktraceFd(int fd) {
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fd);
}
