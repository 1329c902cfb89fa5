// Child programs through posix_spawn, in their own process group.
#include "platform/process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/host/monotonic_clock.h"

extern char** environ;

namespace {

constexpr int kCapturePipeBytes = 65536;

std::string VariableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with extra's variables put in place of the
// same names.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || VariableName(x) == VariableName(entry);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Signal mask and dispositions back to the defaults, and a group of the
// program's own, made before it runs.
void ResetSignalsAndGroup(posix_spawnattr_t* attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setpgroup(attr, 0);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int SpawnArgv(pid_t* pid, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const bool search = argv[0].find('/') == std::string::npos;
  return search ? posix_spawnp(pid, args[0], actions, attr, args.data(), envp.data())
                : posix_spawn(pid, args[0], actions, attr, args.data(), envp.data());
}

}  // namespace

bool SplitCommandWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else {
      word += c;
    }
  }
  if (quote) return false;
  if (inWord) words->push_back(word);
  return !words->empty();
}

CChildProcess::~CChildProcess() {
  if (pid_ > 0 && !ended_) KillGroup();
}

int CChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int* stdinWrite) {
  if (argv.empty() || pid_ > 0) return EINVAL;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  ResetSignalsAndGroup(&attr);
  pid_t pid = -1;
  const int rc = SpawnArgv(&pid, argv, env, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    return rc;
  }
  pid_ = pid;
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  *stdinWrite = fds[1];
  return 0;
}

int CChildProcess::StartCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                                 int* outputRead, int* pidfd, int* errorRead) {
  *outputRead = -1;
  *pidfd = -1;
  if (errorRead) *errorRead = -1;
  if (argv.empty() || pid_ > 0) return EINVAL;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  int errors[2] = {-1, -1};
  if (errorRead && pipe2(errors, O_CLOEXEC) != 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return err;
  }
  fcntl(fds[0], F_SETPIPE_SZ, kCapturePipeBytes);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorRead ? errors[1] : fds[1], 2);
  // No socket, database file or log of the service reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  ResetSignalsAndGroup(&attr);
  pid_t pid = -1;
  const int rc = SpawnArgv(&pid, argv, MergedEnvironment(extraEnv), &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (errorRead) close(errors[1]);
  if (rc != 0) {
    close(fds[0]);
    if (errorRead) close(errors[0]);
    return rc;
  }
  pid_ = pid;
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  *outputRead = fds[0];
  if (errorRead) {
    fcntl(errors[0], F_SETFL, fcntl(errors[0], F_GETFL) | O_NONBLOCK);
    *errorRead = errors[0];
  }
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  *pidfd = fd >= 0 ? static_cast<int>(fd) : -1;
  if (*pidfd >= 0) fcntl(*pidfd, F_SETFD, FD_CLOEXEC);
  return 0;
}

bool CChildProcess::HasEnded() {
  if (pid_ <= 0 || ended_) return ended_;
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r == 0 && info.si_pid == pid_;
}

void CChildProcess::EndGroup(int graceMs) {
  if (pid_ <= 0 || ended_) return;
  // The ended leader is not reaped yet, so its group id cannot be taken by
  // another process before this signal.
  if (!HasEnded()) killed_ = true;
  kill(-pid_, SIGKILL);
  if (killed_) kill(pid_, SIGKILL);
  const uint64_t end = MonotonicMs() + static_cast<uint64_t>(graceMs > 0 ? graceMs : 0);
  while (!HasEnded() && MonotonicMs() < end) {
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  Reap(true);
}

bool CChildProcess::Reap(bool block) {
  if (pid_ <= 0) return false;
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  ended_ = true;
  if (killed_)
    exitCode_ = 9;
  else if (WIFEXITED(status))
    exitCode_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    exitCode_ = 128 + WTERMSIG(status);
    termSignal_ = WTERMSIG(status);
  }
  return true;
}

bool CChildProcess::WaitExit(int ms) {
  const uint64_t end = MonotonicMs() + static_cast<uint64_t>(ms > 0 ? ms : 0);
  for (;;) {
    if (Reap(false)) return true;
    if (pid_ <= 0 || MonotonicMs() >= end) return false;
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void CChildProcess::KillGroup() {
  if (pid_ <= 0 || ended_) return;
  killed_ = true;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  Reap(true);
}

bool WriteAllCancellable(int fd, const std::string& data, const std::atomic<bool>& cancel) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  size_t done = 0;
  while (done < data.size()) {
    if (cancel.load()) return false;
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // EPIPE: the reader went away
    struct pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  return true;
}
