// signalfd for the stop signals; default-action end for a second Ctrl-C.
#include "platform/process/signal_watch.h"

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

CSignalWatch::~CSignalWatch() {
  if (fd_ >= 0) close(fd_);
}

int CSignalWatch::Open() {
  if (fd_ >= 0) return 0;
  sigset_t set = StopSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  return fd_ >= 0 ? 0 : -1;
}

int CSignalWatch::Read() {
  if (fd_ < 0) return 0;
  struct signalfd_siginfo si;
  ssize_t r;
  do {
    r = read(fd_, &si, sizeof si);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(sizeof si) ? static_cast<int>(si.ssi_signo) : 0;
}

void EndProcessBySigint() {
  signal(SIGINT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // Unblocked in this thread, the raised signal is delivered here and its
  // default action ends the whole process.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGINT);
  _exit(128 + SIGINT);
}
