// The service unit: written once with a quoted program path, enabled only
// for an automatic start; removal stops only a running unit, waits while it
// stops, then disables and deletes it. systemctl is a stand-in script that
// logs its arguments and answers "is-active" from a file of states.
#include "platform/host/unit_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UnitFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nv.unit." + std::to_string(getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "units");
    place_.unitFolder = (dir_ / "units").string();
    place_.systemctl = (dir_ / "systemctl").string();
    // Each is-active call takes the next line of "states" (the last repeats).
    std::ofstream(place_.systemctl) << "#!/bin/sh\n"
                                       "d=" << dir_.string() << "\n"
                                       "echo \"$*\" >> \"$d/calls\"\n"
                                       "if [ \"$1\" = is-active ]; then\n"
                                       "  n=$(cat \"$d/n\" 2>/dev/null || echo 1)\n"
                                       "  s=$(sed -n \"${n}p\" \"$d/states\"); [ -n \"$s\" ] || s=$(tail -n 1 \"$d/states\")\n"
                                       "  echo $((n+1)) > \"$d/n\"; echo \"$s\"\n"
                                       "  [ \"$s\" = active ]; exit $?\n"
                                       "fi\n"
                                       "exit 0\n";
    fs::permissions(place_.systemctl, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void States(const std::string& lines) { std::ofstream(dir_ / "states") << lines; }
  std::string Calls() { return Slurp(dir_ / "calls"); }
  fs::path Unit() { return dir_ / "units" / "NorvaneMonitorService.service"; }

  fs::path dir_;
  nv_unit_place_t place_;
};

TEST_F(UnitFileTest, AutomaticInstallWritesReloadsAndEnablesOnce) {
  std::string reason;
  ASSERT_EQ(InstallUnit(place_, "/opt/nv/bin/norvand", true, &reason), 0) << reason;
  const std::string unit = Slurp(Unit());
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=\"/opt/nv/bin/norvand\"\n"), std::string::npos);
  EXPECT_NE(unit.find("Description=Norvane Monitor Service\n"), std::string::npos);
  EXPECT_EQ(Calls(), "daemon-reload\nenable NorvaneMonitorService.service\n");
  EXPECT_EQ(InstallUnit(place_, "/opt/nv/bin/norvand", true, &reason), -1) << "an existing unit is not replaced";
  EXPECT_NE(reason.find("was not created"), std::string::npos);
}

TEST_F(UnitFileTest, OnDemandInstallIsNotEnabled) {
  std::string reason;
  ASSERT_EQ(InstallUnit(place_, "/opt/nv/norvand", false, &reason), 0) << reason;
  EXPECT_EQ(Calls(), "daemon-reload\n");
}

TEST(UnitFileText, ProgramPathIsQuotedForTheServiceManager) {
  const std::string unit = UnitFileText("/opt/a b/100%\"x\\/norvand");
  EXPECT_NE(unit.find("ExecStart=\"/opt/a b/100%%\\\"x\\\\/norvand\"\n"), std::string::npos) << unit;
}

TEST(UnitFileText, TheServiceGetsTheDescriptorsOfAThousandProbes) {
  const std::string unit = UnitFileText("/opt/nv/norvand");
  const size_t service = unit.find("[Service]\n"), limit = unit.find("\nLimitNOFILE=65536\n"),
               install = unit.find("[Install]\n");
  EXPECT_TRUE(service < limit && limit < install) << unit;
}

TEST(UnitFileText, CrashHelperBesideTheProgramRunsAfterEveryStop) {
  EXPECT_NE(UnitFileText("/opt/nv/bin/norvand").find("ExecStopPost=-\"/opt/nv/bin/qvappwer\" --service-exit\n"),
            std::string::npos)
      << UnitFileText("/opt/nv/bin/norvand");
  const std::string unit = UnitFileText("/opt/a b/100%/norvand");
  EXPECT_NE(unit.find("ExecStopPost=-\"/opt/a b/100%%/qvappwer\" --service-exit\n"), std::string::npos) << unit;
}

TEST_F(UnitFileTest, RemovingARunningUnitStopsWaitsAndDeletes) {
  std::string reason;
  ASSERT_EQ(InstallUnit(place_, "/opt/nv/norvand", true, &reason), 0);
  fs::remove(dir_ / "calls");
  States("active\ndeactivating\ndeactivating\ninactive\n");
  ASSERT_EQ(RemoveUnit(place_, &reason), 0) << reason;
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_EQ(Calls(),
            "is-active NorvaneMonitorService.service\n"
            "stop --no-block NorvaneMonitorService.service\n"
            "is-active NorvaneMonitorService.service\n"
            "is-active NorvaneMonitorService.service\n"
            "is-active NorvaneMonitorService.service\n"
            "disable --quiet NorvaneMonitorService.service\n"
            "daemon-reload\n");
}

TEST_F(UnitFileTest, RemovingAStoppingUnitSendsNoStop) {
  std::string reason;
  ASSERT_EQ(InstallUnit(place_, "/opt/nv/norvand", false, &reason), 0);
  fs::remove(dir_ / "calls");
  States("deactivating\ninactive\n");
  ASSERT_EQ(RemoveUnit(place_, &reason), 0) << reason;
  EXPECT_EQ(Calls().find("stop "), std::string::npos) << Calls();
  EXPECT_FALSE(fs::exists(Unit()));
}

TEST_F(UnitFileTest, RemovingAMissingUnitFails) {
  std::string reason;
  EXPECT_EQ(RemoveUnit(place_, &reason), -1);
  EXPECT_NE(reason.find("does not exist"), std::string::npos);
}

}  // namespace
