// A machine layout for crash hand-over runs: a temp data home named by a key
// file, a run folder, a journal folder that systemd-journal-remote fills
// with systemd-coredump's entries, and the crashing program copied under the
// name of the product program it plays. Programs run with these folders in
// their environment and without core files.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace wertest {

namespace fs = std::filesystem;

using Fields = std::map<std::string, std::string>;

inline void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

inline uint64_t NowUsec() {
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

class HandOverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) NV_SKIP_OR_FAIL("a crash registration is trusted only when root owns it: run as root");
    dir_ = nvtest::TempDir("wer");
    home_ = dir_ / "home";
    run_ = dir_ / "run";
    journal_ = dir_ / "journal";
    for (const fs::path& p : {home_, journal_, dir_ / "bin", dir_ / "etc" / "norvane" / "monitor"}) {
      fs::create_directories(p);
    }
    std::ofstream(dir_ / "etc" / "norvane" / "monitor" / "AppDataPath") << home_.string();
  }
  void TearDown() override {
    if (waiting_ > 0) {
      kill(waiting_, SIGKILL);
      waitpid(waiting_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The crashing program under the name of the program it plays.
  std::string Program(const std::string& name) {
    const fs::path p = dir_ / "bin" / name;
    if (!fs::exists(p)) fs::copy_file(NV_CRASH_VICTIM, p);
    return p.string();
  }
  std::string Reports() const { return (home_ / "crashreports").string(); }
  std::string Record(const std::string& program) const {
    return (run_ / ("crash-registration." + program)).string();
  }

  // Starts a program with the layout's environment (and the extra
  // NAME=value pairs), its standard output and error into out.
  pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
              const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("NORVANE_ETC", (dir_ / "etc").c_str(), 1);
      setenv("NORVANE_VARLIB", (dir_ / "varlib").c_str(), 1);
      setenv("NORVANE_RUN", run_.c_str(), 1);
      setenv("NORVANE_JOURNAL_DIR", journal_.c_str(), 1);
      for (const std::string& kv : extraEnv) putenv(strdup(kv.c_str()));
      struct rlimit none = {0, 0};  // no core files from the crashes
      setrlimit(RLIMIT_CORE, &none);
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }

  // Runs the program playing name in a mode to its end; its wait status,
  // its pid in *pid and its output in *out.
  int RunVictim(const std::string& name, const std::string& mode, pid_t* pid = nullptr, std::string* out = nullptr) {
    const std::string file = (dir_ / (name + "." + mode + "." + std::to_string(++runs_) + ".out")).string();
    const pid_t p = Spawn({Program(name), home_.string(), mode}, {}, file);
    int st = 0;
    EXPECT_EQ(waitpid(p, &st, 0), p);
    if (pid) *pid = p;
    if (out) *out = nvtest::Slurp(file);
    return st;
  }

  // Starts the program playing name in the "wait" mode and waits (up to a
  // minute) until it has registered; its pid.
  pid_t StartWaiting(const std::string& name) {
    const std::string file = (dir_ / (name + ".wait." + std::to_string(++runs_) + ".out")).string();
    waiting_ = Spawn({Program(name), home_.string(), "wait"}, {}, file);
    for (int i = 0; i < 3000 && nvtest::Slurp(file).find("registered") == std::string::npos; ++i) SleepMs(20);
    EXPECT_NE(nvtest::Slurp(file).find("registered"), std::string::npos) << nvtest::Slurp(file);
    return waiting_;
  }
  // Kills the waiting program; its pid.
  pid_t KillWaiting() {
    const pid_t p = waiting_;
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    waiting_ = -1;
    return p;
  }

  // qvappwer --service-exit with the exit facts systemd gives ExecStopPost=;
  // what it wrote (it always exits 0).
  std::string RunHelper(const std::string& result, const std::string& code, const std::string& status) {
    const std::string file = (dir_ / ("helper." + std::to_string(++runs_) + ".out")).string();
    const pid_t p = Spawn({NV_QVAPPWER, "--service-exit"},
                          {"SERVICE_RESULT=" + result, "EXIT_CODE=" + code, "EXIT_STATUS=" + status}, file);
    int st = 0;
    EXPECT_EQ(waitpid(p, &st, 0), p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    return nvtest::Slurp(file);
  }

  // The report folders in the reports folder.
  std::vector<std::string> ReportFolders() const {
    std::vector<std::string> out;
    if (!fs::exists(Reports())) return out;
    for (const auto& e : fs::directory_iterator(Reports())) {
      if (e.is_directory() && e.path().filename() != "wer") out.push_back(e.path().filename().string());
    }
    return out;
  }

  // systemd-coredump's entry about a crash of pid running exe.
  static Fields CoredumpEntry(pid_t pid, const std::string& exe) {
    const std::string p = std::to_string(pid);
    return {{"MESSAGE_ID", "fc2e22bc6ee647b6b90729ab34a250b1"},
            {"_SYSTEMD_UNIT", "systemd-coredump@0-" + p + "-0.service"},
            {"_UID", "0"},
            {"COREDUMP_PID", p},
            {"COREDUMP_EXE", exe},
            {"COREDUMP_SIGNAL", "11"},
            {"COREDUMP_SIGNAL_NAME", "SIGSEGV"},
            {"COREDUMP_TIMESTAMP", std::to_string(NowUsec())},
            {"MESSAGE", "Process " + p + " (norvand) of user 0 dumped core.\n\nStack trace of thread " + p +
                            ":\n#0  0x00005581d2a4b1c9 Recurse (norvand + 0x51c9)\n"
                            "#1  0x00005581d2a4b1d5 Recurse (norvand + 0x51d5)\n"
                            "ELF object binary architecture: AMD x86-64"}};
  }

  // A journal file in the journal folder holding the entries (export format;
  // values with a line feed in the binary form).
  void WriteJournal(const std::string& name, const std::vector<Fields>& entries) {
    const std::string exportFile = (dir_ / (name + ".export")).string();
    {
      std::ofstream out(exportFile, std::ios::binary);
      uint64_t mono = 1000;
      for (const Fields& e : entries) {
        out << "__REALTIME_TIMESTAMP=" << NowUsec() << "\n__MONOTONIC_TIMESTAMP=" << mono++
            << "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
        for (const auto& [k, v] : e) {
          if (v.find('\n') == std::string::npos) {
            out << k << "=" << v << "\n";
            continue;
          }
          out << k << "\n";
          const uint64_t n = v.size();
          for (int i = 0; i < 8; ++i) out.put(static_cast<char>((n >> (8 * i)) & 0xff));
          out << v << "\n";
        }
        out << "\n";
      }
    }
    // Written beside and moved in, so that a reader never sees half a file.
    const std::string tmp = (dir_ / (name + ".journal")).string();
    const std::string cmd = "/lib/systemd/systemd-journal-remote -o '" + tmp + "' '" + exportFile + "' 2>&1";
    std::string text;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << text;
    fs::rename(tmp, journal_ / (name + ".journal"));
  }

  fs::path dir_, home_, run_, journal_;
  pid_t waiting_ = -1;
  int runs_ = 0;  // each run writes a file of its own: a reader never sees an earlier run's output
};

}  // namespace wertest
