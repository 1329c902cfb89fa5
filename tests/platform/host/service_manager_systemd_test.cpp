// The systemd backend of the service manager against a stand-in systemctl
// that logs its arguments, answers "show" from a file with the property
// lines systemctl 252 prints, and fails a command on request with a line on
// standard error: the exact argument lists, the state and start-type
// mappings, the unmask before a start type, and the refusals.
#include "platform/host/service_manager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kShow =
    "show -p LoadState,ActiveState,SubState,UnitFileState,ExecMainCode,ExecMainStatus,ExecMainStartTimestamp,MainPID "
    "NorvaneMonitorService.service\n";

class SystemdServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv.svcmgr." + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    place_.systemctl = (dir_ / "systemctl").string();
    place_.unitFolder = dir_.string();
    std::ofstream(place_.systemctl) << "#!/bin/sh\n"
                                       "d=" << dir_.string() << "\n"
                                       "echo \"$*\" >> \"$d/calls\"\n"
                                       "if [ \"$1\" = show ]; then cat \"$d/unit\"; exit 0; fi\n"
                                       "if [ -f \"$d/fail\" ]; then cat \"$d/fail\" >&2; exit 4; fi\n"
                                       "exit 0\n";
    fs::permissions(place_.systemctl, fs::perms::owner_all);
    sm_ = MakeSystemdServiceManager(place_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The unit as show prints it (systemctl 252: every property asked for).
  void Unit(const std::string& load, const std::string& active, const std::string& file = "disabled",
            const std::string& exec = "ExecMainCode=0\nExecMainStatus=0\nExecMainStartTimestamp=\n") {
    std::ofstream(dir_ / "unit", std::ios::trunc)
        << "LoadState=" << load << "\nActiveState=" << active << "\nSubState=dead\nUnitFileState=" << file << "\n"
        << exec << "MainPID=" << (active == "active" ? "4711" : "0") << "\n";
    fs::remove(dir_ / "calls");
  }
  std::string Calls() {
    std::ifstream in(dir_ / "calls");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  nv_unit_place_t place_;
  std::unique_ptr<IServiceManager> sm_;
};

TEST_F(SystemdServiceManagerTest, CommandsAreFixedWordsAndTheUnitName) {
  nv_service_error_t e;
  Unit("loaded", "inactive");
  EXPECT_EQ(0, sm_->Start(&e));
  EXPECT_EQ(std::string(kShow) + "start --no-block NorvaneMonitorService.service\n", Calls());
  Unit("loaded", "active");
  EXPECT_EQ(0, sm_->Stop(&e));
  EXPECT_EQ(std::string(kShow) + "stop --no-block NorvaneMonitorService.service\n", Calls());
  Unit("loaded", "active");
  EXPECT_EQ(0, sm_->Kill(&e));
  EXPECT_EQ("kill -s SIGKILL NorvaneMonitorService.service\n", Calls());
}

TEST_F(SystemdServiceManagerTest, ActiveStatesMapToServiceStates) {
  const struct {
    const char* active;
    int state;
  } cases[] = {{"active", 4},   {"reloading", 4}, {"activating", 2}, {"deactivating", 3},
               {"inactive", 1}, {"failed", 1},    {"maintenance", -1}};
  for (const auto& c : cases) {
    Unit("loaded", c.active);
    nv_service_state_t st;
    nv_service_error_t e;
    ASSERT_EQ(0, sm_->Query(&st, &e)) << c.active;
    EXPECT_EQ(c.state, st.state) << c.active;
    EXPECT_TRUE(st.installed);
    EXPECT_EQ(std::string(c.active) == "active" ? 4711u : 0u, st.pid);
  }
  Unit("not-found", "inactive");
  nv_service_state_t st;
  nv_service_error_t e;
  ASSERT_EQ(0, sm_->Query(&st, &e));
  EXPECT_FALSE(st.installed);
  EXPECT_EQ(-1, st.state);
  EXPECT_EQ(-1, sm_->StartType());
}

// The start type from UnitFileState, and what setting one runs: nothing
// when it is in place, an unmask first when the unit is masked.
TEST_F(SystemdServiceManagerTest, StartTypesAndTheirChanges) {
  const struct {
    const char* file;
    int type;
    const char* toAutomatic;
    const char* toManual;
  } cases[] = {
      {"enabled", 2, "", "disable"},
      {"enabled-runtime", 2, "", "disable"},
      {"disabled", 3, "enable", ""},
      {"static", 3, "enable", ""},
      {"indirect", 3, "enable", ""},
      {"masked", 4, "unmask|enable", "unmask|disable"},
      {"masked-runtime", 4, "unmask|enable", "unmask|disable"},
      {"generated", -1, "enable", "disable"},
  };
  auto expected = [](const std::string& words) {
    std::string calls = kShow;
    std::stringstream in(words);
    std::string w;
    while (std::getline(in, w, '|'))
      if (!w.empty()) calls += w + " NorvaneMonitorService.service\n";
    return calls;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Unit("loaded", "inactive", c.file);
    EXPECT_EQ(c.type, sm_->StartType());
    nv_service_error_t e;
    Unit("loaded", "inactive", c.file);
    EXPECT_EQ(0, sm_->SetStartType(kServiceAutoStart, &e));
    EXPECT_EQ(expected(c.toAutomatic), Calls());
    Unit("loaded", "inactive", c.file);
    EXPECT_EQ(0, sm_->SetStartType(kServiceDemandStart, &e));
    EXPECT_EQ(expected(c.toManual), Calls());
  }
}

TEST_F(SystemdServiceManagerTest, RefusalsCarryTheServiceManagersNumbers) {
  nv_service_error_t e;
  Unit("loaded", "active");
  EXPECT_EQ(1, sm_->Start(&e));
  EXPECT_EQ(1056u, e.code);
  Unit("loaded", "failed");
  EXPECT_EQ(1, sm_->Stop(&e));
  EXPECT_EQ(1062u, e.code);
  EXPECT_EQ(std::string(kShow), Calls());  // nothing was handed over
  for (int which = 0; which < 3; ++which) {
    Unit("not-found", "inactive");
    e = nv_service_error_t();
    EXPECT_EQ(1, which == 0 ? sm_->Start(&e) : which == 1 ? sm_->Stop(&e) : sm_->SetStartType(2, &e));
    EXPECT_EQ(1060u, e.code);
  }
  // systemctl's own refusal: its status and first line of standard error.
  Unit("loaded", "inactive");
  std::ofstream(dir_ / "fail") << "Failed to start NorvaneMonitorService.service: Access denied\nSee logs.\n";
  EXPECT_EQ(1, sm_->Start(&e));
  EXPECT_EQ(4u, e.code);
  EXPECT_EQ("Failed to start NorvaneMonitorService.service: Access denied", e.text);
}

// The exit pair of a stopped unit: the last-exit record only when its
// status is the unit's and it is not older than the unit's start, else the
// pair the status stands for; a signal is named.
TEST_F(SystemdServiceManagerTest, TheExitPairComesFromTheRecordOfThatRun) {
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  std::unique_ptr<IServiceManager> sm = MakeSystemdServiceManager(place_, home.string());
  auto record = [&](const char* line, time_t at) {
    std::ofstream(home / "last-exit", std::ios::trunc) << line;
    const struct timespec times[2] = {{at, 0}, {at, 0}};
    utimensat(AT_FDCWD, (home / "last-exit").c_str(), times, 0);
  };
  const time_t started = 1766142000;  // Fri 2025-12-19 11:00:00 UTC
  const std::string start = "ExecMainStartTimestamp=Fri 2025-12-19 11:00:00 UTC\n";
  const struct {
    const char* what;
    const char* exec;
    const char* record;
    time_t writtenAt;
    uint32_t win32, specific;
    const char* signal;
  } cases[] = {
      {"status 12 with its record", "ExecMainCode=1\nExecMainStatus=12\n",
       "win32=4313 service_specific=0x00000000 status=12\n", started + 5, 4313, 0, ""},
      {"status 16 with its record", "ExecMainCode=1\nExecMainStatus=16\n",
       "win32=1066 service_specific=0x00000005 status=16\n", started + 5, 1066, 5, ""},
      {"a record older than the start", "ExecMainCode=1\nExecMainStatus=16\n",
       "win32=1066 service_specific=0x00000005 status=16\n", started - 5, 16, 0, ""},
      {"a record of another status", "ExecMainCode=1\nExecMainStatus=13\n",
       "win32=4313 service_specific=0x00000000 status=12\n", started + 5, 1066, 0x20000443, ""},
      {"a normal stop", "ExecMainCode=1\nExecMainStatus=0\n", "win32=4313 service_specific=0x00000000 status=12\n",
       started + 5, 0, 0, ""},
      {"ended by a signal", "ExecMainCode=3\nExecMainStatus=11\n", "", started + 5, 0, 0, "SIGSEGV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record(c.record, c.writtenAt);
    Unit("loaded", "failed", "disabled", std::string(c.exec) + start);
    nv_service_state_t st;
    nv_service_error_t e;
    ASSERT_EQ(0, sm->Query(&st, &e));
    EXPECT_EQ(1, st.state);
    EXPECT_EQ(c.win32, st.win32ExitCode);
    EXPECT_EQ(c.specific, st.serviceSpecificExitCode);
    EXPECT_EQ(c.signal, st.exitSignal);
  }
}

}  // namespace
