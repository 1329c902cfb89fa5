// The state object, its address list, accounts, flow fallback and the
// console links, the manual look-up and the small helpers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "controlpanel/console_links.h"
#include "controlpanel/manual.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/panel_helpers.h"
#include "controlpanel/platform/name_lookup.h"
#include "controlpanel/widgets/widget_state.h"
#include "service/config/config.h"
#include "tests/controlpanel/headless_gui.h"
#include "tests/service/netns_fixture.h"

TEST(PanelState, DetectedAddressesAreTheHeadingAndTheUpIpv4AddressesWithoutLoopback) {
  std::vector<std::string> list;
  std::string why;
  const bool ran = RunInPrivateNetns(
      "ip link add nvpanel0 type veth peer name nvpanel1 && ip addr add 10.81.0.1/24 dev nvpanel0 && "
      "ip addr add 10.82.0.1/24 dev nvpanel0 && ip link set nvpanel0 up && ip link set nvpanel1 up",
      [&] { list = DetectLocalAddresses(); }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "- Detected IP addresses -");
  EXPECT_EQ(list[1], "10.81.0.1");
  EXPECT_EQ(list[2], "10.82.0.1");
}

TEST(PanelState, AccountsByPositionAndById) {
  AccountList list;
  list.entries = {{7, "ann", "senior"}, {9, "bob", "junior"}};
  EXPECT_EQ(AccountAt(list, 1)->userName, "bob");
  EXPECT_EQ(AccountAt(list, 2), nullptr);
  EXPECT_EQ(AccountAt(list, -1), nullptr);
  list.entries.push_back({11, "cy", "mid"});
  ASSERT_NE(AccountAt(list, 2), nullptr);
  EXPECT_EQ(AccountAt(list, 2)->userName, "cy");
  EXPECT_EQ(FindAccountById(list, 9)->userName, "bob");
  EXPECT_EQ(FindAccountById(list, 10), nullptr);
}

TEST(PanelState, FlowFallbackOfAFileWithoutFlowKeysIsTheDefaults) {
  char tmpl[] = "/tmp/nv-panel-flow-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/norvand.cnf";
  std::ofstream(path) << "httpsport = 9443\n";
  CNVConfig config;
  config.path.Assign(path.c_str(), int32_t(path.size()));
  ASSERT_EQ(config.Load(), 0);
  CNVGUI gui;
  for (CNVConfig* c : {static_cast<CNVConfig*>(nullptr), &config}) {
    gui.SetConfig(c);
    const FlowSettingsFallback s = FlowFallbackFromConfig(gui);
    EXPECT_EQ(s.nf_port, 2055u);
    EXPECT_EQ(s.sf_port, 6343u);
    EXPECT_EQ(s.topn, 50u);
    EXPECT_EQ(s.retention_days, 7u);
    EXPECT_EQ(s.present_mask, 0);
  }
  (void)!system((std::string("rm -rf ") + tmpl).c_str());
  EXPECT_EQ(OptionalConfigText("abc", 3), "abc");
  EXPECT_EQ(OptionalConfigText("abc", 0), "");
}

TEST(PanelLinks, TheConsoleLinksCarryTheConfiguredSchemeAndPort) {
  struct Case {
    uint32_t httpsOn, httpsPort, httpOn, httpPort;
    const char* consoleUrl;
    std::vector<std::string> addresses;
    const char* local;
    const char* remote;
  } cases[] = {
      {1, 9443, 0, 0, "", {"- Detected IP addresses -", "10.0.0.5"}, "https://127.0.0.1:9443/", "https://10.0.0.5:9443/"},
      {0, 9443, 1, 8080, "", {"- Detected IP addresses -"}, "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {0, 9443, 0, 8080, "", {"- Detected IP addresses -"}, "https://127.0.0.1:8443/", "https://127.0.0.1:8443/"},
      {1, 443, 1, 80, "https://nv.example/", {"- Detected IP addresses -", "10.0.0.5"}, "https://127.0.0.1:443/",
       "https://nv.example/"},
  };
  for (const auto& c : cases) {
    CNVConfig config;
    config.httpsisen = c.httpsOn;
    config.httpsport = c.httpsPort;
    config.httpisen = c.httpOn;
    config.httpport = c.httpPort;
    config.consoleurl.Assign(c.consoleUrl, int32_t(strlen(c.consoleUrl)));
    EXPECT_EQ(ConsoleLocalLink(&config), c.local);
    EXPECT_EQ(ConsoleRemoteLink(&config, c.addresses), c.remote);
  }
}

TEST(PanelHelpers, StartModeNotesAndTierPositions) {
  EXPECT_STREQ(StartModeNote(3), "The service is set to start manually; General Settings changes that.");
  EXPECT_STREQ(StartModeNote(4), "The service is masked in systemd; General Settings changes that.");
  EXPECT_STREQ(StartModeNote(2), "");
  EXPECT_EQ(TierIndexFromName("Senior"), 2);
  EXPECT_EQ(TierIndexFromName("junior"), 0);
  EXPECT_EQ(TierIndexFromName("MID"), 1);
  EXPECT_EQ(TierIndexFromName("admin"), -1);
  EXPECT_EQ(TierIndexFromName(""), -1);
  EXPECT_EQ(TierIndexFromName(nullptr), -1);
}

namespace {

// A program folder with some of the manual's files and a stand-in opener
// that writes its uid and argument.
class ManualFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nv-panel-manual-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0777);
    opener_ = dir_ + "/opener.sh";
    record_ = dir_ + "/opened.txt";
    std::ofstream(opener_) << "#!/bin/sh\necho \"$(id -u) $1\" > " << record_ << "\n";
    chmod(opener_.c_str(), 0755);
    setenv("NORVANE_OPENER", opener_.c_str(), 1);
    // The widget states live as long as the process: a box an earlier case
    // opened is still open.
    GetWidgetState(kManualBoxId)->open = 0;
  }
  void TearDown() override {
    unsetenv("NORVANE_OPENER");
    unsetenv("SUDO_UID");
    (void)!system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Install(const std::string& relative) {
    const std::string path = dir_ + "/" + relative;
    (void)!system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    std::ofstream(path) << "manual";
  }
  // What the opener was given, waited for (it runs as a process of its own).
  std::string Opened() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(record_);
      std::string line;
      if (std::getline(in, line) && !line.empty()) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  std::string dir_, opener_, record_;
};

}  // namespace

TEST_F(ManualFiles, ThePageComesFirstThenTheIndexThenThePdf) {
  ManualLookup lookup;
  EXPECT_EQ(FindManualFile(dir_, 1000, "dcp-main-window.html", 0, &lookup), kManualNone);
  EXPECT_EQ(lookup.searched, dir_ + "/help/norvane/index.html\n" + dir_ + "/help/norvane.pdf");
  Install("help/norvane.pdf");
  EXPECT_EQ(FindManualFile(dir_, 1000, "dcp-main-window.html", 0, &lookup), kManualPdf);
  EXPECT_EQ(lookup.path, dir_ + "/help/norvane.pdf");
  Install("help/norvane/index.html");
  EXPECT_EQ(FindManualFile(dir_ + "/", 1000, "dcp-main-window.html", 0, &lookup), kManualHtml);
  EXPECT_EQ(lookup.path, dir_ + "/help/norvane/index.html");
  Install("help/norvane/dcp-main-window.html");
  EXPECT_EQ(FindManualFile(dir_, 1000, "dcp-main-window.html", 0, &lookup), kManualHtml);
  EXPECT_EQ(lookup.path, dir_ + "/help/norvane/dcp-main-window.html");
  // After the HTML failed to open, the PDF; after the PDF, nothing.
  EXPECT_EQ(FindManualFile(dir_, 1000, "dcp-main-window.html", kManualHtml, &lookup), kManualPdf);
  EXPECT_EQ(FindManualFile(dir_, 1000, "dcp-main-window.html", kManualPdf, &lookup), kManualNone);
  EXPECT_EQ(FindManualFile("", 1000, "dcp-main-window.html", 0, &lookup), kManualNone);
  EXPECT_EQ(JoinFolderPath(dir_, std::string(1100, 'x')), "");
}

TEST_F(ManualFiles, TheOpenerIsGivenThePdfWhenOnlyThePdfIsInstalled) {
  CHeadlessGui gui;
  Install("help/norvane.pdf");
  gui.Frame([&] { OpenManualIn(dir_, 1000, "dcp-main-window.html"); });
  EXPECT_EQ(Opened(), std::to_string(geteuid()) + " " + dir_ + "/help/norvane.pdf");
  EXPECT_EQ(GetWidgetState(kManualBoxId)->open, 0);
}

TEST_F(ManualFiles, StartedThroughSudoTheOpenerRunsAsTheCallingAccount) {
  CHeadlessGui gui;
  Install("help/norvane/dcp-main-window.html");
  setenv("SUDO_UID", "65534", 1);
  gui.Frame([&] { OpenManualIn(dir_, 1000, "dcp-main-window.html"); });
  EXPECT_EQ(Opened(), "65534 " + dir_ + "/help/norvane/dcp-main-window.html");
}

TEST_F(ManualFiles, WithoutAManualTheBoxListsTheTwoPathsSearched) {
  CHeadlessGui gui;
  gui.Frame([&] { OpenManualIn(dir_, 1000, "dcp-main-window.html"); });
  const WidgetState* box = GetWidgetState(kManualBoxId);
  EXPECT_EQ(box->open, 1);
  EXPECT_STREQ(box->title, "Norvane Monitor Help");
  EXPECT_EQ(std::string(box->text), "The Norvane Monitor manual is not installed. The control panel looked for:\n\n" +
                                        dir_ + "/help/norvane/index.html\n" + dir_ +
                                        "/help/norvane.pdf\n\nRepair or reinstall Norvane Monitor to restore the manual.");
  EXPECT_NE(access(record_.c_str(), F_OK), 0);
}

TEST(PanelNames, TheAuditAccountIsTheComputerAndTheAccountThatStartedThePanel) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(PanelComputerName(), host);
  unsetenv("SUDO_UID");
  unsetenv("PKEXEC_UID");
  EXPECT_EQ(PanelAccountText(), "root on " + std::string(host));
  setenv("SUDO_UID", "65534", 1);
  EXPECT_EQ(PanelUserName(), "nobody");
  EXPECT_EQ(PanelAccountText(), "nobody on " + std::string(host));
  setenv("SUDO_UID", "4000000000", 1);  // no such account: the panel's own
  EXPECT_EQ(PanelUserName(), "root");
  unsetenv("SUDO_UID");
  setenv("PKEXEC_UID", "65534", 1);
  EXPECT_EQ(PanelUserName(), "nobody");
  unsetenv("PKEXEC_UID");
}
