// Helpers for the data-home trust tests: a scratch folder per test, small
// file makers, and a child process that runs a check under another uid.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "service/datahome/data_home_layout.h"

namespace trust_test {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 4242;
constexpr uid_t kNobodyUid = 65534;

// A fresh folder under /tmp that other uids may enter (mode 0755).
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/nvtrust.XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    path_ = made;
    ::chmod(path_.c_str(), 0755);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void MakeDir(const std::string& path, mode_t mode) {
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline uid_t OwnerOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs body in a child that switched to uid (and gid) first; the child's
// exit status is body's result (0 meaning the checks passed).
inline int RunAsUid(uid_t uid, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    int rc = body();
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

inline DataHomeLayout ComputeLayout(const std::string& home, const std::string& program) {
  DataHomeLayout layout;
  DataHomeLayout::Compute(home, program, &layout);
  return layout;
}

inline bool IsRoot() { return ::geteuid() == 0; }

}  // namespace trust_test

// CI runs as root; elsewhere a test that needs other owners is skipped.
#define REQUIRE_ROOT()                                                          \
  do {                                                                          \
    if (!trust_test::IsRoot()) {                                                \
      const char* ci = std::getenv("CI");                                       \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "CI must run as root"; \
      GTEST_SKIP() << "needs root to chown";                                    \
    }                                                                           \
  } while (0)
