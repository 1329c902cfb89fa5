// A console run expands a vCenter into its inventory in its own
// loopback-only namespace, where the scripted vCenter listens on
// 127.0.0.1:443: the administrator saves the device's vmware credential and
// asks for the enumeration through the console's API; the device tree then
// shows the hosts and VMs once, their sensors get values from the vCenter
// collector, and the log has the run's line.
#include <sys/wait.h>

#include <csignal>
#include <regex>

#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using ConsolePollVcenterTest = nvtest::ConsolePollFixture;

std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }

size_t Occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST_F(ConsolePollVcenterTest, AnEnumerationMakesChildDevicesWhoseSensorsCollect) {
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t did = AddDevice("vcenter", "127.0.0.1");
  const std::string d = std::to_string(did);
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  const std::string config =
      "{\"user\":\"vc-admin\",\"password\":\"vc-Secret-7\",\"hosts\":[{\"host\":\"host-11\",\"name\":\"localhost\","
      "\"connection_state\":\"CONNECTED\",\"power_state\":\"POWERED_ON\"}],\"vms\":[{\"vm\":\"vm-21\",\"name\":"
      "\"vm-omega\",\"power_state\":\"POWERED_ON\",\"host\":\"host-11\"},{\"vm\":\"vm-22\",\"name\":\"vm-sigma\","
      "\"power_state\":\"POWERED_OFF\",\"host\":\"host-11\"}],\"datastores\":[{\"datastore\":\"datastore-1\","
      "\"name\":\"ds\",\"capacity\":400,\"free_space\":100}]}";

  InNamespace([&] {
    CCloudPeer vcenter;
    vcenter.UsePort(443);
    ASSERT_TRUE(vcenter.Start(config, "server", "tests/peers/vcenter_peer.py"));
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    std::string admin, secret;
    ASSERT_TRUE(ConsoleAdministrator(&admin, &secret)) << Stdout();
    const std::string base = "http://127.0.0.1:8080";
    const std::string jar = (dir_ / "cookies").string();
    ASSERT_EQ("200", Status(Curl("-c " + jar + " --data 'username=" + admin + "&password=" + secret + "' " +
                                 base + "/api/login")));
    const std::string post = "-b " + jar + " -H 'Origin: " + base + "' ";
    EXPECT_EQ("{\"ok\":true}\n200", Curl(post + "--data 'did=" + d + "&user=vc-admin&password=vc-Secret-7' " + base +
                                         "/api/device/vmware/save"));
    EXPECT_EQ("{\"ok\":true,\"started\":true}\n200",
              Curl(post + "--data 'did=" + d + "' " + base + "/api/vmware/enumerate"));
    ASSERT_TRUE(WaitUntil([&] { return Log().find("[vmware] vCenter inventory of device " + d) != std::string::npos; },
                          60000))
        << Log();
    EXPECT_NE(std::string::npos, Log().find("[vmware] vCenter inventory of device " + d +
                                            ": 1 hosts, 2 VMs, 3 devices added, 0 updated, 6 sensors"))
        << Log();
    const std::string tree = Curl("-b " + jar + " " + base + "/devices");
    const size_t mentions = Occurrences(tree, "vm-omega");
    EXPECT_GT(mentions, 0u) << tree;
    EXPECT_EQ(mentions, Occurrences(tree, "vm-sigma"));
    // A second enumeration finds every child known: the tree stays as it was.
    EXPECT_EQ("{\"ok\":true,\"started\":true}\n200",
              Curl(post + "--data 'did=" + d + "' " + base + "/api/vmware/enumerate"));
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Log(), "[vmware] vCenter inventory of device " + d) >= 2; }, 60000))
        << Log();
    EXPECT_NE(std::string::npos, Log().find("[vmware] vCenter inventory of device " + d +
                                            ": 1 hosts, 2 VMs, 0 devices added, 0 updated, 6 sensors"))
        << Log();
    const std::string again = Curl("-b " + jar + " " + base + "/devices");
    for (const char* name : {"vm-omega", "vm-sigma", "localhost"})
      EXPECT_EQ(Occurrences(tree, name), Occurrences(again, name)) << name;

    // The children's sensors and the vCenter's own collect.
    const std::string polled =
        "SELECT COUNT(*) FROM nrvn_s_device_parameter p JOIN nrvn_s_device dv ON dv.did=p.did WHERE "
        "COALESCE(p.last_polled_at,0) > 0 AND (dv.guid LIKE 'vmw%' OR dv.did=" + d + ")";
    ASSERT_TRUE(WaitUntil([&] { return Scalar(polled) >= 6; }, 120000)) << Log();
    const auto values = dbtest::Rows(
        db_.get(), "SELECT dv.display_name, d.code, p.last_status, p.last_value FROM nrvn_s_device_parameter p JOIN "
                   "nrvn_s_device dv ON dv.did=p.did JOIN nrvn_s_parameter_def d ON d.pid=p.pid WHERE dv.guid LIKE "
                   "'vmw%' OR dv.did=" + d + " ORDER BY dv.display_name, d.code");
    std::string all;
    for (const std::string& v : values) all += v + "\n";
    EXPECT_EQ("localhost|vmw_host_conn|ok|1\n"
              "vcenter|vmw_ds_free_pct|ok|25 (ds)\n"
              "vcenter|vmw_vm_count|ok|2\n"
              "vcenter|vmw_vm_on|ok|1\n"
              "vm-omega|vmw_vm_power|ok|1\n"
              "vm-sigma|vmw_vm_power|critical|0\n",
              all)
        << Log();
    EXPECT_LE(vcenter.Count("logins"), 2) << "one login for the walk, one for the collection lane";
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  });
  const std::string log = Log() + Stdout();
  EXPECT_EQ(std::string::npos, log.find("vc-Secret-7"));
}

}  // namespace
