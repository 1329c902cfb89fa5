// The configuration at start-up: the verdict and its sentences, one-key
// peeks, and the gate on the probe data home's norvand.cnf.
#include "service/config/config_start.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/service/data_home_env.h"
#include "service/config/config.h"
#include "service/config/config_peek.h"

namespace {

class ConfigStartTest : public DataHomeEnvTest {
 protected:
  void SetUp() override {
    DataHomeEnvTest::SetUp();
    cnf_ = DefaultHome() + "/norvand.cnf";
  }
  std::string cnf_;
};

TEST_F(ConfigStartTest, MissingConfigurationIsNotConfiguredWithCode2) {
  CNVConfig config;
  std::string message;
  EXPECT_EQ(kConfigNotFound, ConfigLoadForStart(&config, &message));
  const std::string expected = "[service] Norvane is not configured: norvand.cnf was not found at " + cnf_ +
                               " nor at " + ProbeHome() +
                               "/norvand.cnf -- open the Norvane Monitor Control Panel and complete the Quick Start "
                               "(the service does not create it; a remote probe gets it from the probe MSI or the "
                               "probe package)";
  EXPECT_EQ(expected, message);
  EXPECT_TRUE(std::filesystem::is_directory(DefaultHome()));

  WriteFile(cnf_ + ".bak", "dbconfirmed = 1");
  CNVConfig again;
  EXPECT_EQ(kConfigNotFound, ConfigLoadForStart(&again, &message));
  EXPECT_EQ(expected + " (a backup norvand.cnf.bak exists there: the control panel restores it)", message);
}

TEST_F(ConfigStartTest, VerdictByWhatTheFileHolds) {
  std::filesystem::create_directories(DefaultHome());
  const std::string notConfirmed =
      "[service] Norvane is not configured: the database has not been confirmed in the control panel";
  const std::string tail = " -- open the Norvane Monitor Control Panel and finish the Quick Start, or save General "
                           "Settings";
  struct Case {
    const char* file;
    int code;
    std::string message;
  } cases[] = {
      {"dbconfirmed = 1", 0, ""},
      {"mode = probe", 0, ""},
      {"dbport = 3306", kConfigNotConfirmed, notConfirmed + tail},
      {"# nothing here", kConfigNotConfirmed,
       notConfirmed + " (norvand.cnf at " + cnf_ + " is empty or holds no setting this server reads)" + tail},
  };
  for (const Case& c : cases) {
    WriteFile(cnf_, c.file);
    CNVConfig config;
    std::string message = "x";
    EXPECT_EQ(c.code, ConfigLoadForStart(&config, &message)) << c.file;
    EXPECT_EQ(c.message, message) << c.file;
  }
}

TEST_F(ConfigStartTest, ListenPortOutsideThePortRangeStopsTheStartNamingItsKey) {
  std::filesystem::create_directories(DefaultHome());
  struct Case {
    const char* file;
    int code;
    const char* named;
  } cases[] = {
      {"dbconfirmed = 1\x0F" "httpsport = 65535\x0F" "httpport = 0\x0F" "sysloglistenport = 1", 0, ""},
      {"dbconfirmed = 1\x0F" "httpsport = 70000", kConfigBadPort, "httpsport = 70000 in [wwwinfo]"},
      {"dbconfirmed = 1\x0F" "httpport = 65536", kConfigBadPort, "httpport = 65536 in [wwwinfo]"},
      {"dbconfirmed = 1\x0F" "sysloglistenport = 99999999999", kConfigBadPort, "sysloglistenport = 4294967295 in"},
      {"dbconfirmed = 1\x0F" "traplistenport = -1", kConfigBadPort, "traplistenport = 4294967295 in [probeinfo]"},
      {"dbconfirmed = 1\x0F" "flowlistenport = 131072", kConfigBadPort, "flowlistenport = 131072"},
      {"dbconfirmed = 1\x0F" "sflowlistenport = 65537", kConfigBadPort, "sflowlistenport = 65537"},
      {"dbconfirmed = 1\x0F" "qos_reflector_port = 100000", kConfigBadPort, "qos_reflector_port = 100000"},
      {"dbconfirmed = 1\x0F" "probelistenport = 80000", kConfigBadPort, "probelistenport = 80000"},
      {"mode = probe\x0F" "centralport = 70000", kConfigBadPort, "centralport = 70000 in [probeinfo]"},
  };
  for (const Case& c : cases) {
    WriteFile(cnf_, c.file);
    CNVConfig config;
    std::string message;
    EXPECT_EQ(c.code, ConfigLoadForStart(&config, &message)) << c.file;
    if (c.code == 0) {
      EXPECT_EQ("", message) << c.file;
      continue;
    }
    EXPECT_NE(std::string::npos, message.find(c.named)) << message;
    EXPECT_NE(std::string::npos, message.find("is not a port (1 to 65535, or 0 for off)")) << message;
  }
}

TEST_F(ConfigStartTest, TwoUdpListenersOnOnePortStopTheStartNamingBothKeys) {
  std::filesystem::create_directories(DefaultHome());
  struct Case {
    const char* file;
    const char* message;  // empty: the start goes on
  } cases[] = {
      {"dbconfirmed = 1\x0F" "sysloglistenport = 514\x0F" "traplistenport = 162", ""},
      {"dbconfirmed = 1\x0F" "sysloglistenport = 0\x0F" "traplistenport = 0", ""},
      {"dbconfirmed = 1\x0F" "sysloglistenport = 1162\x0F" "traplistenport = 1162",
       "[service] Norvane cannot start: sysloglistenport and traplistenport in [probeinfo] of norvand.cnf are both UDP "
       "port 1162, and two listeners cannot share one UDP port (only one of them would receive) -- give each its own "
       "port (or 0 for off) and start the service again"},
      {"dbconfirmed = 1\x0F" "traplistenport = 5088", "traplistenport and qos_reflector_port in [probeinfo] of"},
      // the flow ports in force come from the flow settings: checked where the listeners start
      {"dbconfirmed = 1\x0F" "flowlistenport = 514", ""},
  };
  for (const Case& c : cases) {
    WriteFile(cnf_, c.file);
    CNVConfig config;
    std::string message;
    EXPECT_EQ(c.message[0] ? kConfigBadPort : 0, ConfigLoadForStart(&config, &message)) << c.file;
    if (c.message[0] == 0)
      EXPECT_EQ("", message) << c.file;
    else
      EXPECT_NE(std::string::npos, message.find(c.message)) << message;
  }
}

TEST_F(ConfigStartTest, UnreadableConfigurationStopsWithItsError) {
  std::filesystem::create_directories(DefaultHome());
  std::filesystem::create_symlink(cnf_, cnf_);  // a link loop: there, but it never opens
  CNVConfig config;
  std::string message;
  EXPECT_EQ(ELOOP, ConfigLoadForStart(&config, &message));
  EXPECT_EQ("[service] Norvane cannot read its configuration: norvand.cnf at " + cnf_ + " could not be read (error " +
                std::to_string(ELOOP) +
                ") -- check that the service's account can read the file and that its volume is available, then start "
                "the service again",
            message);
}

TEST_F(ConfigStartTest, ProbeHomeConfigurationIsReadOnlyWhenTrustedAndInProbeMode) {
  std::filesystem::create_directories(ProbeHome());
  chmod(ProbeHome().c_str(), 0755);
  const std::string probeCnf = ProbeHome() + "/norvand.cnf";
  struct Case {
    const char* what;
    const char* file;
    mode_t fileMode;
    mode_t folderMode;
    bool used;
    const char* note;
    uid_t owner = 0;
  } cases[] = {
      {"probe, trusted", "mode = probe\x0F" "centralport = 9000", 0600, 0755, true, ""},
      {"central", "mode = central\x0F" "centralport = 9000", 0600, 0755, false,
       " is not read: it does not set mode = probe, and the central server never takes its settings from the probe "
       "data home"},
      {"file writable by others", "mode = probe\x0F" "centralport = 9000", 0666, 0755, false,
       "norvand.cnf: it lets others write to it"},
      {"folder writable by group", "mode = probe\x0F" "centralport = 9000", 0600, 0775, false,
       "norvaneprobe: it lets group "},
      {"file owned by another account", "mode = probe\x0F" "centralport = 9000", 0600, 0755, false,
       "norvand.cnf: it is owned by uid 4242", 4242},
  };
  for (const Case& c : cases) {
    WriteFile(probeCnf, c.file);
    chmod(probeCnf.c_str(), c.fileMode);
    if (c.owner != 0 && (geteuid() != 0 || chown(probeCnf.c_str(), c.owner, c.owner) != 0)) continue;
    chmod(ProbeHome().c_str(), c.folderMode);
    CNVConfig config;
    std::string message;
    int code = ConfigLoadForStart(&config, &message);
    if (c.used) {
      EXPECT_EQ(0, code) << c.what;
      EXPECT_STREQ(probeCnf.c_str(), config.path.CStr()) << c.what;
      EXPECT_EQ(9000u, config.centralport) << c.what;
      EXPECT_EQ("", config.probeFileNote) << c.what;
    } else {
      EXPECT_EQ(kConfigNotFound, code) << c.what;
      EXPECT_EQ(8444u, config.centralport) << c.what;
      EXPECT_EQ(0u, config.probeFileNote.find("[conf] WARNING: ")) << c.what;
      EXPECT_NE(std::string::npos, config.probeFileNote.find(c.note)) << c.what << ": " << config.probeFileNote;
      EXPECT_EQ(config.probeFileNote, ConfigStartNotices(config).at(0));
    }
    char mode[32];
    EXPECT_EQ(c.used ? 1 : 0, ConfigPeekValue("MODE", mode, sizeof mode)) << c.what;
  }
}

TEST_F(ConfigStartTest, PeekFindsTheLastValueAndRefusesOneThatDoesNotFit) {
  std::filesystem::create_directories(DefaultHome());
  char buffer[8];
  EXPECT_EQ(0, ConfigPeekValue("mode", buffer, sizeof buffer));
  WriteFile(cnf_ + ".bak", "crashrpturl = bak");
  EXPECT_EQ(1, ConfigPeekValue("crashrpturl", buffer, sizeof buffer));
  EXPECT_STREQ("bak", buffer);
  WriteFile(cnf_, "mode = central\x0F[sec]\x0FMODE = probe\x0F" "crashrpturl = 1234567\x0F" "dbuser = 1234567");
  EXPECT_EQ(1, ConfigPeekValue("mode", buffer, sizeof buffer));
  EXPECT_STREQ("probe", buffer);
  EXPECT_EQ(-1, ConfigPeekValue("crashrpturl", buffer, 7));  // as long as the buffer
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(1, ConfigPeekValue("dbuser", buffer, 8));
  EXPECT_EQ(0, ConfigPeekValue("nothing", buffer, sizeof buffer));
}

}  // namespace
