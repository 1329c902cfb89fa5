// The desktop opener as a child process of its own.
#include "controlpanel/platform/opener.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string OpenerProgram() {
  const char* test = getenv("NORVANE_OPENER");
  return (test != nullptr && *test) ? test : "xdg-open";
}

// The child is waited for on a thread of its own, so it leaves no zombie.
void Reap(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool AccountOf(long uid, passwd* pw, std::vector<char>* buf) {
  passwd* found = nullptr;
  buf->assign(16384, 0);
  return getpwuid_r(uid_t(uid), pw, buf->data(), buf->size(), &found) == 0 && found != nullptr;
}

// The program's path for exec: as given when it holds a "/", else the
// first executable of that name on PATH.
std::string ResolveProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

long OpenerAccount() {
  if (geteuid() != 0) return -1;
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* text = getenv(name);
    if (text == nullptr || *text == 0) continue;
    char* end = nullptr;
    errno = 0;
    const long uid = strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || uid <= 0) continue;
    passwd pw;
    std::vector<char> buf;
    if (AccountOf(uid, &pw, &buf)) return uid;
  }
  return -1;
}

int OpenWithDesktop(const std::string& target, std::string* reason) {
  const std::string program = ResolveProgram(OpenerProgram());
  if (program.empty()) {
    *reason = OpenerProgram() + " was not found";
    return -1;
  }
  const long account = OpenerAccount();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  if (account < 0) {
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
      *reason = program + " could not be started: " + strerror(rc);
      return -1;
    }
    Reap(pid);
    return 0;
  }
  // Everything the child needs is prepared here: after fork only system
  // calls run.
  passwd pw;
  std::vector<char> buf;
  if (!AccountOf(account, &pw, &buf)) {
    *reason = "the account that started the control panel was not found";
    return -1;
  }
  int ngroups = 64;
  std::vector<gid_t> groups(static_cast<size_t>(ngroups));
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &ngroups) < 0) {
    groups.resize(size_t(ngroups));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &ngroups) < 0) ngroups = 0;
  }
  groups.resize(size_t(ngroups));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (strncmp(*e, "HOME=", 5) == 0 || strncmp(*e, "USER=", 5) == 0 || strncmp(*e, "LOGNAME=", 8) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back(std::string("HOME=") + pw.pw_dir);
  env.push_back(std::string("USER=") + pw.pw_name);
  env.push_back(std::string("LOGNAME=") + pw.pw_name);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const uid_t uid = pw.pw_uid;
  const gid_t gid = pw.pw_gid;

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *reason = std::string("no pipe for the opener: ") + strerror(errno);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    *reason = std::string("the opener could not be started: ") + strerror(err);
    return -1;
  }
  if (pid == 0) {
    int err = 0;
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || setuid(0) == 0) {
      err = errno ? errno : EPERM;
    } else {
      execve(program.c_str(), argv.data(), envp.data());
      err = errno;
    }
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  Reap(pid);
  if (n == ssize_t(sizeof err)) {
    *reason = program + " could not be started as the account that started the control panel: " + strerror(err);
    return -1;
  }
  return 0;
}
