// Running the built norvand end to end: a temp machine layout (etc folder
// with the key file naming a temp data home, /var/lib stand-in, run folder,
// a status mapping name of the test's own), norvand.cnf written through the
// configuration writer, and norvand started inside "unshare -n" with only
// loopback up, its standard output kept in a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "inventory/devices/builtin/self_device.h"
#include "platform/process/shared_memory.h"
#include "service/config/config.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "service/control/stop_sequence.h"
#include "storage/dbu/dbu.h"
#include "tests/service/test_dirs.h"

namespace nvtest {

inline void SleepMs(long ms) {
  struct timespec ts = {0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

class NorvandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("run");
    home_ = dir_ / "home";
    run_ = dir_ / "run";
    std::filesystem::create_directories(dir_ / "etc" / "norvane" / "monitor");
    std::filesystem::create_directories(home_);
    WriteKeyFile(home_.string());
    mapping_ = "/NorvandMon_Status.test." + std::to_string(getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    SharedMemoryUnlink(mapping_.c_str());
    std::filesystem::remove_all(dir_);
  }

  // Stops a norvand still running with Ctrl-C, waiting up to a minute for it
  // to end.
  void StopWithCtrlC() {
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      for (int i = 0; i < 3000 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) SleepMs(20);
      pid_ = -1;
    }
  }

  void WriteKeyFile(const std::string& text) {
    std::ofstream(dir_ / "etc" / "norvane" / "monitor" / "AppDataPath", std::ios::trunc) << text;
  }

  // norvand.cnf through the writer: SQLite in the data home, the database
  // confirmed, the console on plain HTTP 8080 only; edit changes the rest.
  void WriteConfig(const std::function<void(CNVConfig&)>& edit = nullptr) {
    CNVConfig c;
    const std::string path = (home_ / "norvand.cnf").string();
    c.path.Assign(path.data(), static_cast<int32_t>(path.size()));
    const std::string db = DbPath();
    c.dbtype = 1;
    c.dbpath.Assign(db.data(), static_cast<int32_t>(db.size()));
    c.dbconfirmed = 1;
    c.httpsport = 0;
    c.httpport = 8080;
    if (edit) edit(c);
    ASSERT_EQ(0, c.Save()) << c.saveError;
  }

  std::string DbPath() const { return dbPath_.empty() ? (home_ / "mynv.db").string() : dbPath_; }

  // norvand.cnf naming a MariaDB database reached at 127.0.0.1:3306 of the
  // run's namespace (a relay to the shared server); the password is sealed
  // under the data home's credential key, made here for the run to load;
  // edit changes the rest.
  void WriteRelayedMariadbConfig(const std::string& user, const std::string& password, const std::string& database,
                                 const std::function<void(CNVConfig&)>& edit = nullptr) {
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::permissions(home_ / "data", std::filesystem::perms::owner_all);
    ASSERT_TRUE(CredentialKeyLoad((home_ / "data" / "dat.bin").string(), true));
    WriteConfig([&](CNVConfig& c) {
      c.dbtype = 2;
      c.dbaddr.Assign("127.0.0.1", 9);
      c.dbport = 3306;
      c.dbuser.Assign(user.data(), static_cast<int32_t>(user.size()));
      c.dbpass.Assign(password.data(), static_cast<int32_t>(password.size()));
      c.dbname.Assign(database.data(), static_cast<int32_t>(database.size()));
      if (edit) edit(c);
    });
    CredentialKeyWipe();
  }

  // Makes the server's own device and its sensors as a start would, with
  // every one of those sensors disabled: for runs whose cycle lines count
  // the test's own sensors only.
  void QuietSelfDevice(CDBU* db) {
    nv_self_device_paths_t paths;
    paths.tsdbFolder = (home_ / "tsdb").string();
    paths.databaseFile = DbPath();
    paths.logsFolder = (home_ / "logs").string();
    ASSERT_EQ(0, EnsureSelfDevice(nullptr, db, time(nullptr)));
    ASSERT_EQ(0, EnsureSelfDevice(&paths, db, time(nullptr)));
    ASSERT_GE(db->Update("UPDATE nrvn_s_device_parameter SET enabled = 0 WHERE did IN (SELECT did FROM nrvn_s_device "
                         "WHERE guid = 'norvane-self-00000000000000000000000')", -1), 1)
        << db->LastErrorText();
  }

  // Starts norvand with the given words inside "unshare -n", loopback up;
  // with tmpfsFolder, in a private mount namespace too, with a tmpfs of its
  // own mounted on that (existing) folder; with startHere_ set, in the calling
  // thread's network namespace instead (one the test made, with its peers
  // inside); with mountSetup_, in a private mount namespace after those
  // commands.
  void Start(const std::vector<std::string>& words, const std::string& notifySocket = "",
             const std::string& tmpfsFolder = "") {
    const std::string out = (dir_ / "stdout").string();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setenv("NORVANE_ETC", (dir_ / "etc").c_str(), 1);
      setenv("NORVANE_VARLIB", (dir_ / "varlib").c_str(), 1);
      setenv("NORVANE_STATUS_MAPPING", mapping_.c_str(), 1);
      setenv("NORVANE_UNIT_DIR", (dir_ / "units").c_str(), 1);
      setenv("NORVANE_SYSTEMCTL", "/bin/true", 1);  // a service manager that agrees to everything
      setenv("NORVANE_RUN", run_.c_str(), 1);
      if (notifySocket.empty())
        unsetenv("NOTIFY_SOCKET");
      else
        setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      std::vector<std::string> args = {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                                       program_};
      if (!tmpfsFolder.empty())
        args = {"unshare", "-n", "-m", "--propagation", "private", "sh", "-c",
                "ip link set lo up && mount -t tmpfs -o size=16m tmpfs \"$0\" && exec \"$@\"",
                tmpfsFolder, program_};
      if (startHere_) args = {"sh", "-c", "exec \"$0\" \"$@\"", program_};
      if (!mountSetup_.empty()) {
        const std::string script = (startHere_ ? std::string() : std::string("ip link set lo up && ")) +
                                   mountSetup_ + " && exec \"$0\" \"$@\"";
        args = {"unshare", "-m", "--propagation", "private", "sh", "-c", script, program_};
        if (!startHere_) args.insert(args.begin() + 1, "-n");
      }
      args.insert(args.end(), words.begin(), words.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }

  std::string Stdout() const { return Slurp(dir_ / "stdout"); }
  // The console administrator a first console run made, as its standard
  // output says it; false while the line is not there.
  bool ConsoleAdministrator(std::string* user, std::string* password) const {
    const std::string out = Stdout();
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Console administrator created: user name (\\w+), password "
                                              "([A-Za-z0-9]{20})\n")))
      return false;
    *user = m[1].str();
    *password = m[2].str();
    return true;
  }
  std::string Log() const { return Slurp(home_ / "logs" / "norvand.log"); }
  // Runs a shell command; its standard output.
  static std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
  // curl in norvand's network namespace (any certificate accepted): the
  // body, then a line with the status.
  std::string Curl(const std::string& args) const {
    return Shell("nsenter --net=/proc/" + std::to_string(pid_) +
                 "/ns/net timeout 30 curl -sS -k --max-time 20 -w '\\n%{http_code}' " + args + " 2>&1");
  }

  // Waits until text shows in what read() returns; false when the run ended
  // first (or after three minutes, so a broken build cannot hang the suite;
  // a first start on a loaded machine takes far less).
  bool WaitFor(const std::function<std::string()>& read, const std::string& text) {
    for (int i = 0; i < 9000; ++i) {
      if (read().find(text) != std::string::npos) return true;
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return read().find(text) != std::string::npos;
      }
      SleepMs(20);
    }
    return false;
  }
  bool WaitForStdout(const std::string& text) {
    return WaitFor([this] { return Stdout(); }, text);
  }
  bool WaitForLog(const std::string& text) {
    return WaitFor([this] { return Log(); }, text);
  }

  int WaitExit() {
    int st = 0;
    EXPECT_EQ(waitpid(pid_, &st, 0), pid_);
    pid_ = -1;
    return st;
  }

  // The texts of the log's stamped lines (in service mode standard output
  // is sent to the log too, unstamped).
  std::vector<std::string> LogTexts() {
    std::istringstream in(Log());
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*)$)");
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (std::regex_match(line, m, stamp)) texts.push_back(m[1].str());
    }
    return texts;
  }

  // The stop line, each stop step in order with its duration, the total and
  // the last line. A stop that came before the poller stage ends with the
  // start-up form of the last line. The engine's threads may still log while
  // the first steps run: after the stop line only the service's own lines
  // are read.
  void ExpectOrderedStopLines(bool mayBeDuringStartUp = true) {
    const std::vector<std::string> all = LogTexts();
    size_t i = 0;
    while (i < all.size() && all[i] != kStopSequenceLine) ++i;
    ASSERT_LT(i, all.size()) << "no stop line";
    std::vector<std::string> t;
    for (size_t j = i; j < all.size(); ++j)
      if (all[j].rfind("[service] ", 0) == 0) t.push_back(all[j]);
    i = 1;
    for (size_t s = 0; s < kCentralStopStepCount; ++s, ++i) {
      ASSERT_LT(i, t.size());
      const std::regex step("\\[service\\] stopping: " +
                            std::regex_replace(kCentralStopSteps[s].name, std::regex(R"([()])"), R"(\$&)") +
                            R"( \d+\.\d s)");
      EXPECT_TRUE(std::regex_match(t[i], step)) << t[i];
    }
    ASSERT_LT(i + 1, t.size());
    EXPECT_TRUE(std::regex_match(t[i], std::regex(R"(\[service\] stopping: done in \d+\.\d s)"))) << t[i];
    if (mayBeDuringStartUp && t[i + 1] == "[service] Norvane stopped (the stop was requested during start-up)") return;
    EXPECT_EQ(t[i + 1], "[service] Norvane stopped");
  }

  std::filesystem::path dir_, home_, run_;
  std::string mapping_;
  pid_t pid_ = -1;
  bool startHere_ = false;
  // Shell commands run in a private mount namespace of norvand's own before
  // it starts (a small file system of the test's on the data home); empty
  // for none.
  std::string mountSetup_;
  // The product database elsewhere than the data home; empty for the home's.
  std::string dbPath_;
  // The program started: the built norvand, or a copy a test placed elsewhere.
  std::string program_ = NV_NORVAND_PATH;
};

// A fixture whose tear-down first stops a norvand still running with Ctrl-C.
template <typename Base>
class CtrlCStopped : public Base {
 protected:
  void TearDown() override {
    this->StopWithCtrlC();
    Base::TearDown();
  }
};

}  // namespace nvtest
