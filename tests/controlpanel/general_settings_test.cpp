// General Settings' load, gateway port check and save on real files: the
// fields as loaded and written back, the sealed passwords and the backup,
// the start type against a stand-in systemctl, and the writes that fail.
#include "controlpanel/settings/general_settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "controlpanel/firewall/firewall_jobs.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/settings/database_pages.h"
#include "controlpanel/widgets/test_hook.h"
#include "tests/controlpanel/headless_gui.h"
#include "controlpanel/service_control.h"
#include "platform/host/service_manager.h"
#include "platform/host/unit_file.h"
#include "service/config/config.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of key in a norvand.cnf text ("" when missing).
std::string ValueOf(const std::string& text, const std::string& key) {
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\x0F')) line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k != key) continue;
    size_t v = eq + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    return line.substr(v);
  }
  return "";
}

class GeneralSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv.gs." + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "unit");
    chmod(dir_.c_str(), 0755);
    cnf_ = dir_ / "norvand.cnf";
    config_.path.Assign(cnf_.c_str(), int32_t(cnf_.string().size()));
    gui_.SetConfig(&config_);
    // A stand-in systemctl that prints the unit file state of "state" and
    // records every other command.
    place_.unitFolder = (dir_ / "unit").string();
    place_.systemctl = (dir_ / "systemctl").string();
    std::ofstream(place_.systemctl) << "#!/bin/sh\nd=" << dir_.string()
                                    << "\nif [ \"$1\" = show ]; then printf 'LoadState=loaded\\nActiveState=inactive\\n"
                                       "SubState=dead\\nUnitFileState=%s\\nExecMainCode=0\\nExecMainStatus=0\\n"
                                       "ExecMainStartTimestamp=\\nMainPID=0\\n' \"$(cat \"$d/state\")\"; exit 0; fi\n"
                                       "echo \"$*\" >> \"$d/calls\"\nexit 0\n";
    fs::permissions(place_.systemctl, fs::perms::owner_all);
    UnitState("disabled");
    SetPanelServiceManager(MakeSystemdServiceManager(place_));
    const std::string key(32, '\x5A');
    CredentialKeySet(reinterpret_cast<const uint8_t*>(key.data()));
  }
  void TearDown() override {
    CredentialKeyWipe();
    SetPanelServiceManager(MakeConsoleServiceManager(dir_.string(), dir_.string()));
    fs::remove_all(dir_);
  }
  // Lines given with "\n" are written as the file's lines ("\x0F\r\n").
  void Write(const std::string& text) {
    std::string lines = "datadir = " + dir_.string() + "\n" + text, out;
    for (char ch : lines) out += ch == '\n' ? std::string("\x0F\r\n") : std::string(1, ch);
    std::ofstream(cnf_, std::ios::trunc) << out;
    chmod(cnf_.c_str(), 0600);
  }
  void UnitState(const std::string& state) {
    std::ofstream(dir_ / "state", std::ios::trunc) << state;
    fs::remove(dir_ / "calls");
  }
  std::string Calls() { return ReadAll(dir_ / "calls"); }
  nv_general_settings_t& Gs() { return gui_.generalSettings; }

  fs::path dir_, cnf_;
  nv_unit_place_t place_;
  CNVConfig config_;
  CNVGUI gui_;
};

}  // namespace

TEST_F(GeneralSettings, FieldsLoadCutAndSaveWithoutShorteningWhatTheyCouldNotShow) {
  const std::string longAddr(500, 'a');
  Write("dbtype = 2\ndbaddr = " + longAddr +
        "\ndbuser = ops\nhttpaddr =\nhttpport = 0\nhttpsport = 9443\nlogmaxmb = 0\n"
        "probelistenport = 4000000\n");
  LoadSettingsIntoDialog(gui_);
  ASSERT_TRUE(Gs().loaded);
  EXPECT_EQ(strlen(Gs().db.address), 390u);
  EXPECT_EQ(Gs().db.keepStored, 0x001u);
  EXPECT_STREQ(Gs().httpAddress, "All IP Addresses");
  EXPECT_FALSE(Gs().httpOn);
  EXPECT_EQ(Gs().httpPort, 80);
  EXPECT_TRUE(Gs().httpsOn);
  EXPECT_EQ(Gs().httpsPort, 9443);
  EXPECT_EQ(Gs().logMaxMb, 20);
  EXPECT_EQ(Gs().probePort, 1000000);
  EXPECT_EQ(Gs().startType, 3);
  EXPECT_EQ(Gs().startChoice, 1);
  EXPECT_EQ(Gs().defaultTsdbDir, dir_.string() + "/tsdb");

  Gs().probePort = 0;
  Gs().logMaxMb = 0;
  snprintf(Gs().httpAddress, sizeof Gs().httpAddress, "all ip addresses");
  Gs().keepStored &= ~uint32_t(kKeepHttpAddr);
  snprintf(Gs().db.password, sizeof Gs().db.password, "s3cret");
  snprintf(Gs().certPassword, sizeof Gs().certPassword, "pfx-pass");
  const std::string before = ReadAll(cnf_);
  ASSERT_EQ(SaveGeneralSettings(gui_, true), 0) << Gs().saveMessage;
  EXPECT_EQ(ReadAll(dir_ / "norvand.cnf.bak"), before);
  const std::string saved = ReadAll(cnf_);
  EXPECT_EQ(ValueOf(saved, "dbaddr"), longAddr);
  EXPECT_EQ(ValueOf(saved, "httpaddr"), "");
  EXPECT_EQ(ValueOf(saved, "logmaxmb"), "20");
  EXPECT_EQ(ValueOf(saved, "dbconfirmed"), "1");
  EXPECT_EQ(ValueOf(saved, "httpsport"), "9443");
  EXPECT_EQ(ValueOf(saved, "httpport"), "0");
  for (const char* key : {"dbpass", "sslpassword"}) {
    const std::string sealed = ValueOf(saved, key);
    std::string blob;
    ASSERT_TRUE(SealedBase64Decode(sealed, &blob)) << key << ": " << sealed;
    EXPECT_EQ(blob.substr(0, 4), "NVE1") << key;
  }
  EXPECT_EQ(saved.find("s3cret"), std::string::npos);
  EXPECT_EQ(saved.find("pfx-pass"), std::string::npos);
  // The certificate password is wiped from the field and the configuration.
  EXPECT_EQ(Gs().certPassword[0], 0);
  EXPECT_EQ(config_.sslpassword.Length(), 0);

  // Loaded again: the sealed passwords open to what was typed.
  LoadSettingsIntoDialog(gui_);
  EXPECT_STREQ(Gs().db.password, "s3cret");
  EXPECT_STREQ(Gs().certPassword, "pfx-pass");
  DiscardGeneralSettings(gui_);
  EXPECT_EQ(Gs().certPassword[0], 0);
  EXPECT_EQ(config_.sslpassword.Length(), 0);
}

TEST_F(GeneralSettings, GatewayPortTable) {
  const struct {
    bool httpOn;
    int httpPort;
    bool httpsOn;
    int httpsPort;
    int gateway;
    int result;
    const char* text;
  } cases[] = {
      {false, 80, false, 9443, 8443, 2, "8443 is the console's HTTPS port"},
      {true, 8080, false, 8443, 8443, 0, ""},
      {true, 8080, false, 8443, 8080, 3, "8080 is the console's HTTP port"},
      {false, 80, true, 9443, 9443, 2, "9443 is the console's HTTPS port"},
      {false, 80, true, 9443, 8443, 0, ""},
      {true, 80, true, 8443, 0, 0, ""},
      {true, 80, true, 8443, 70000, 1, "must be 0 (off) or a port from 1 to 65535"},
      {true, 80, true, 8443, -1, 1, "must be 0 (off) or a port from 1 to 65535"},
      {true, 80, true, 8443, 65535, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gateway);
    Gs().httpOn = c.httpOn;
    Gs().httpPort = c.httpPort;
    Gs().httpsOn = c.httpsOn;
    Gs().httpsPort = c.httpsPort;
    Gs().probePort = c.gateway;
    std::string text;
    EXPECT_EQ(ValidateProbeGatewayPort(gui_, &text), c.result);
    if (c.result == 0) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
  }
  // A refused port saves nothing.
  Write("httpsport = 8443\n");
  LoadSettingsIntoDialog(gui_);
  Gs().probePort = 8443;
  const std::string before = ReadAll(cnf_);
  EXPECT_EQ(SaveGeneralSettings(gui_, true), 3);
  EXPECT_NE(Gs().saveMessage.find("The settings were NOT saved: The gateway cannot share"), std::string::npos);
  EXPECT_EQ(ReadAll(cnf_), before);
}

// The MySQL server address: a list of cluster nodes is saved as typed, one
// that does not read is refused with the entry at fault and saves nothing;
// MS SQL Server's address is not read as a list.
TEST_F(GeneralSettings, AMysqlAddressListIsSavedAndAListThatDoesNotReadIsRefused) {
  Write("dbtype = 2\ndbaddr = 127.0.0.1:9\n");
  LoadSettingsIntoDialog(gui_);
  snprintf(Gs().db.address, sizeof Gs().db.address, "%s", "127.0.0.1:9,127.0.0.2:3307");
  Gs().db.keepStored &= ~0x001u;
  std::string text;
  EXPECT_EQ(0, ValidateDatabaseAddress(Gs().db, &text));
  EXPECT_EQ(0, SaveGeneralSettings(gui_, false)) << Gs().saveMessage;
  EXPECT_EQ("127.0.0.1:9,127.0.0.2:3307", ValueOf(ReadAll(cnf_), "dbaddr"));

  snprintf(Gs().db.address, sizeof Gs().db.address, "%s", "127.0.0.1:9,127.0.0.2:");
  EXPECT_EQ(1, ValidateDatabaseAddress(Gs().db, &text));
  EXPECT_EQ("The database server address \"127.0.0.2:\" ends in a colon without a port.", text);
  const std::string before = ReadAll(cnf_);
  EXPECT_EQ(3, SaveGeneralSettings(gui_, false));
  EXPECT_EQ("The settings were NOT saved: The database server address \"127.0.0.2:\" ends in a colon without a "
            "port.",
            Gs().saveMessage);
  EXPECT_EQ(before, ReadAll(cnf_));
  Gs().db.type = 3;
  snprintf(Gs().db.address, sizeof Gs().db.address, "%s", "sql1,1433");
  EXPECT_EQ(0, ValidateDatabaseAddress(Gs().db, &text));
}

TEST_F(GeneralSettings, StartTypeFollowsTheTableAgainstSystemctl) {
  EXPECT_EQ(StartTypeAction(2, 0, false), 0);
  EXPECT_EQ(StartTypeAction(2, 1, false), 2);
  EXPECT_EQ(StartTypeAction(3, 0, false), 1);
  EXPECT_EQ(StartTypeAction(3, 1, true), 0);
  EXPECT_EQ(StartTypeAction(4, 0, false), 1);
  EXPECT_EQ(StartTypeAction(4, 1, false), 0);
  EXPECT_EQ(StartTypeAction(4, 1, true), 2);
  EXPECT_EQ(StartTypeAction(-1, 0, false), 1);
  EXPECT_EQ(StartTypeAction(-1, 1, false), 2);

  Write("manualstart = 1\n");
  // Masked, Manual already chosen: it stays masked.
  UnitState("masked");
  LoadSettingsIntoDialog(gui_);
  EXPECT_EQ(Gs().startType, 4);
  EXPECT_EQ(Gs().startChoice, 1);
  fs::remove(dir_ / "calls");
  ASSERT_EQ(SaveGeneralSettings(gui_, true), 0);
  EXPECT_EQ(Calls(), "");
  // "Manual start" clicked first: unmasked and disabled.
  LoadSettingsIntoDialog(gui_);
  Gs().manualClicked = true;
  fs::remove(dir_ / "calls");
  ASSERT_EQ(SaveGeneralSettings(gui_, true), 0);
  EXPECT_EQ(Calls(), "unmask NorvaneMonitorService.service\ndisable NorvaneMonitorService.service\n");
  // Enabled and Automatic: nothing; the Quick Start's save never touches it.
  UnitState("enabled");
  LoadSettingsIntoDialog(gui_);
  EXPECT_EQ(Gs().startChoice, 0);
  ASSERT_EQ(SaveGeneralSettings(gui_, true), 0);
  Gs().startChoice = 1;
  ASSERT_EQ(SaveGeneralSettings(gui_, false), 0);
  EXPECT_EQ(Calls(), "");
  // No service manager: nothing starts the service at boot, so the choice
  // is manual whatever manualstart says, and a save changes nothing there.
  SetPanelServiceManager(MakeConsoleServiceManager(dir_.string(), dir_.string()));
  for (const char* stored : {"manualstart = 1\n", "manualstart = 0\n"}) {
    Write(stored);
    LoadSettingsIntoDialog(gui_);
    EXPECT_EQ(Gs().startType, -1);
    EXPECT_FALSE(Gs().bootStart);
    EXPECT_EQ(Gs().startChoice, 1) << stored;
    ASSERT_EQ(SaveGeneralSettings(gui_, true), 0) << Gs().saveMessage;
    EXPECT_EQ(Gs().saveMessage, "");
    EXPECT_NE(ReadAll(cnf_).find(std::string(stored).substr(0, 14)), std::string::npos) << ReadAll(cnf_);
  }
}

// A start type the service manager refuses is told after the save, with
// systemctl's own sentence; the file is written all the same.
TEST_F(GeneralSettings, AStartTypeTheServiceManagerRefusesIsToldAfterTheSave) {
  std::ofstream(place_.systemctl, std::ios::trunc)
      << "#!/bin/sh\nif [ \"$1\" = show ]; then printf 'LoadState=loaded\\nActiveState=inactive\\nSubState=dead\\n"
         "UnitFileState=disabled\\nExecMainCode=0\\nExecMainStatus=0\\nExecMainStartTimestamp=\\nMainPID=0\\n'; "
         "exit 0; fi\necho 'Failed to enable unit: Access denied' >&2\nexit 1\n";
  Write("manualstart = 1\n");
  LoadSettingsIntoDialog(gui_);
  EXPECT_TRUE(Gs().bootStart);
  ASSERT_EQ(Gs().startChoice, 1);
  Gs().startChoice = 0;
  Gs().logMaxMb = 33;
  EXPECT_EQ(SaveGeneralSettings(gui_, true), 1);
  EXPECT_EQ(Gs().saveMessage,
            "The settings were saved, but the service could not be set to start automatically at boot: Failed to "
            "enable unit: Access denied (error 1).");
  EXPECT_NE(ReadAll(cnf_).find("logmaxmb = 33"), std::string::npos) << ReadAll(cnf_);
}

TEST_F(GeneralSettings, AFileThatCannotBeWrittenIsNotReportedAsSaved) {
  Write("httpsport = 8443\n");
  chmod(cnf_.c_str(), 0644);
  chmod(dir_.c_str(), 0555);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    LoadSettingsIntoDialog(gui_);
    Gs().httpsPort = 9443;
    const int rc = SaveGeneralSettings(gui_, false);
    (void)!write(fds[1], Gs().saveMessage.data(), Gs().saveMessage.size());
    _exit(rc);
  }
  close(fds[1]);
  std::string message;
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) message.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << message;
  EXPECT_EQ(message.rfind("The settings were NOT saved: ", 0), 0u) << message;
  EXPECT_EQ(message.back(), '.');
  EXPECT_EQ(ValueOf(ReadAll(cnf_), "httpsport"), "8443");

  // No path at all (the data home could not be resolved).
  config_.path.Assign("", 0);
  EXPECT_EQ(SaveGeneralSettings(gui_, false), 3);
  EXPECT_NE(Gs().saveMessage.find("the configuration file has no path"), std::string::npos) << Gs().saveMessage;
}

TEST_F(GeneralSettings, ASealingFailureStillWritesTheFileAndSaysSo) {
  Write("dbtype = 2\nhttpsport = 8443\n");
  LoadSettingsIntoDialog(gui_);
  CredentialKeyWipe();
  snprintf(Gs().db.password, sizeof Gs().db.password, "typed");
  Gs().httpsPort = 9443;
  EXPECT_EQ(SaveGeneralSettings(gui_, false), 1);
  EXPECT_EQ(Gs().saveMessage.rfind("The settings were saved, but a password", 0), 0u) << Gs().saveMessage;
  const std::string saved = ReadAll(cnf_);
  EXPECT_EQ(ValueOf(saved, "httpsport"), "9443");
  EXPECT_EQ(saved.find("typed"), std::string::npos);
}

namespace {

class CGsPresser : public IWidgetTestHook {
 public:
  bool Press(const char* label) override { return wanted.erase(label) > 0; }
  void Seen(const char* label, bool) override { seen.insert(label); }
  std::set<std::string> wanted, seen;
};

// Every port of the check is "not allowed" (verdict 2).
void NothingAllowed(const FirewallPortEntry*, int count, const char*, FirewallCheckResult* result) {
  for (int i = 0; i < count; ++i) result->verdict[i] = 2;
}

}  // namespace

// In frames: the dialog saves from its last tab, and the firewall question
// for the port the save added comes up over the main window once the
// dialog is closed; "Not now" puts the summary on the main window's line.
TEST_F(GeneralSettings, ASaveThatAddsAPortAsksAboutTheFirewallOverTheMainWindow) {
  Write("dbpath = " + (dir_ / "mynv.db").string() + "\nhttpport = 0\nhttpsport = 8443\n");
  SetFirewallCheckForTest(NothingAllowed);
  SetFirewallWakeForTest([] {});
  CHeadlessGui headless(640, 900);
  CGsPresser presser;
  SetWidgetTestHook(&presser);
  auto frame = [&] {
    presser.seen.clear();
    headless.Frame([&] { DrawGeneralSettings(gui_, &config_); });
  };
  auto press = [&](const std::string& label) {
    presser.wanted.insert(label);
    for (int i = 0; i < 60 && presser.wanted.count(label) != 0; ++i) frame();
    EXPECT_EQ(presser.wanted.count(label), 0u) << label;
    for (int i = 0; i < 12; ++i) frame();
  };
  press("General Settings ...");
  EXPECT_TRUE(presser.seen.count("Cancel##gs"));
  press("Next  >###gs_primary");
  EXPECT_EQ(Gs().tab, 1);
  Gs().httpOn = true;
  Gs().httpPort = 8080;
  press("Next  >###gs_primary");
  press("Next  >###gs_primary");
  EXPECT_EQ(Gs().tab, 3);
  // A gateway port on the console's port: the dialog stays, on WWW
  // Interface Setup, and nothing is written.
  Gs().probePort = 8443;
  press("Save###gs_primary");
  EXPECT_TRUE(presser.seen.count("Cancel##gs"));
  EXPECT_EQ(Gs().tab, 1);
  EXPECT_EQ(ValueOf(ReadAll(cnf_), "httpport"), "0");
  Gs().probePort = 0;
  press("Next  >###gs_primary");
  press("Next  >###gs_primary");
  press("Save###gs_primary");
  EXPECT_EQ(ValueOf(ReadAll(cnf_), "httpport"), "8080");
  bool asked = false;
  for (int i = 0; i < 600 && !asked; ++i) {
    frame();
    asked = presser.seen.count("Not now###gsfw_notnow") != 0;
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked);
  EXPECT_FALSE(presser.seen.count("Cancel##gs"));
  EXPECT_NE(gui_.gsFirewall.question.find("8080"), std::string::npos) << gui_.gsFirewall.question;
  press("Not now###gsfw_notnow");
  EXPECT_FALSE(presser.seen.count("Not now###gsfw_notnow"));
  EXPECT_FALSE(gui_.firewall.text.empty());
  EXPECT_EQ(gui_.firewall.text, gui_.gsFirewall.summary);
  EXPECT_FALSE(gui_.firewall.shortText.empty());
  // The database check the opening started has closed its database (in the
  // test's folder) once it is done.
  for (int i = 0; i < 3000 && gui_.fcJob != nullptr; ++i) {
    {
      std::lock_guard<std::mutex> lock(gui_.fcJob->mutex);
      if (gui_.fcJob->done == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SetWidgetTestHook(nullptr);
  SetFirewallCheckForTest(nullptr);
  SetFirewallWakeForTest(nullptr);
}
