// The names an instance keeps outside its data home (run folder, status
// mapping) follow its data home: the service's default keeps the plain
// names, every other data home gets names of its own, the same in every
// program that knows it, and the test overrides still win.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/files/data_home_folder.h"
#include "platform/process/shared_memory.h"

namespace {

// Sets or clears one environment variable for the scope of a case.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    const char* was = getenv(name);
    had_ = was != nullptr;
    if (had_) old_ = was;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvScope() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(InstanceNames, EachDataHomeHasItsOwnRunFolderAndStatusMapping) {
  EnvScope run("NORVANE_RUN", nullptr);
  EnvScope mapping("NORVANE_STATUS_MAPPING", nullptr);
  struct Case {
    const char* home;
    const char* runFolder;
    const char* mappingName;
  } cases[] = {
      {"/var/lib/norvane/monitor", "/run/norvane/monitor", "/NorvandMon_Status"},
      {"/var/lib/norvane/monitor/", "/run/norvane/monitor", "/NorvandMon_Status"},
      {"", "/run/norvane/monitor", "/NorvandMon_Status"},
      // The key is the FNV-1a hash of the path: a change of it would leave a
      // new control panel unable to find a running older instance's objects.
      {"/srv/norvane/monitor", "/run/norvane/monitor-e0de7ae957a2b2ea", "/NorvandMon_Status-e0de7ae957a2b2ea"},
      {"/srv/norvane/monitor/", "/run/norvane/monitor-e0de7ae957a2b2ea", "/NorvandMon_Status-e0de7ae957a2b2ea"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.runFolder, RunFolderOf(c.home)) << c.home;
    EXPECT_EQ(c.mappingName, StatusMappingNameOf(c.home)) << c.home;
  }
  // A probe's data home and a test's default data home are not the service's.
  for (const char* other : {"/var/lib/norvaneprobe", "/tmp/t/varlib/norvane/monitor", "/var/lib/norvane"}) {
    const std::string key = DataHomeInstanceKey(other);
    ASSERT_EQ(17u, key.size()) << other;
    EXPECT_EQ('-', key[0]);
    EXPECT_EQ(std::string::npos, key.find_first_not_of("0123456789abcdef", 1)) << key;
    EXPECT_NE(RunFolderOf("/srv/norvane/monitor"), RunFolderOf(other));
  }
  EXPECT_NE(DataHomeInstanceKey("/srv/a"), DataHomeInstanceKey("/srv/b"));
}

TEST(InstanceNames, TheTestOverridesNameThemWhateverTheDataHome) {
  EnvScope run("NORVANE_RUN", "/tmp/test-run");
  EnvScope mapping("NORVANE_STATUS_MAPPING", "/TestMapping");
  for (const char* home : {"/var/lib/norvane/monitor", "/srv/norvane/monitor"}) {
    EXPECT_EQ("/tmp/test-run", RunFolderOf(home));
    EXPECT_EQ("/TestMapping", StatusMappingNameOf(home));
  }
}

}  // namespace
