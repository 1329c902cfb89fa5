// The "wmi" collector's live backend, the credential test and the
// capability queries over the scripted WMI server behind the platform's
// seam: the real thread state and handshakes run; a peer namespace behind a
// veth pair refuses TCP/135. Nothing leaves the test's own namespaces.
#include "protocols/wmi/wmi_collector.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collectors/mgmt/wmi/wmi_credential_test.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "platform/host/monotonic_clock.h"
#include "platform/wmi/scripted_wmi_server.h"
#include "platform/wmi/wmi_text.h"
#include "protocols/wmi/wmi_capability_queries.h"
#include "protocols/wmi/wmi_collect_backend.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_fixture.h"
#include "protocols/wmi/wmi_handshake.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "protocols/wmi/wmi_thread_state.h"
#include "service/net/local_host.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/peer_netns.h"

namespace {

std::atomic<uint64_t> g_now{7000000};
uint64_t TestNow() { return g_now.load(); }

wmiscript::Object Numbers(std::vector<std::pair<std::string, int64_t>> values) {
  wmiscript::Object o;
  for (const auto& [name, v] : values) o.properties.push_back({name, WmiVariant::Signed(VT_I4, v), CIM_SINT32, {}});
  return o;
}

CollectJob OsJob(const std::string& host) {
  CollectJob job;
  job.method = "wmi";
  job.address = host;
  job.wmi_class = "Win32_OperatingSystem";
  job.wmi_prop = "FreePhysicalMemory";
  return job;
}

TEST(WmiLiveBackend, ReusedConnectionsPointersEndsAndFirstProperties) {
  wmiscript::CScriptedWmiServer server;
  const std::string key = "192.0.2.70\\root\\cimv2|u";
  auto fresh = MakeLiveWmiBackend();
  // Nothing current, nothing open.
  EXPECT_EQ(static_cast<int32_t>(0x80004003u), fresh->ExecQuery("SELECT * FROM Win32_Fan"));
  IWmiCollectRow* row = reinterpret_cast<IWmiCollectRow*>(1);
  EXPECT_EQ(WMI_S_FALSE, fresh->NextRow(0, &row));
  EXPECT_EQ(nullptr, row);
  bool reused = true;
  ASSERT_EQ(0, fresh->Connect("192.0.2.70", "root\\cimv2", "u", "p", key, false, &reused));
  EXPECT_FALSE(reused);
  auto again = MakeLiveWmiBackend();
  reused = false;
  ASSERT_EQ(0, again->Connect("192.0.2.70", "root\\cimv2", "u", "p", key, false, &reused));
  EXPECT_TRUE(reused);
  EXPECT_EQ(1, server.Connects());

  // The first non-system property by an empty name; numbers as exact text.
  wmiscript::Object fan = Numbers({{"__GENUS", 2}, {"DesiredSpeed", 12345678}});
  server.Instances("root\\cimv2", "Win32_Fan", {fan});
  ASSERT_EQ(0, again->ExecQuery("SELECT * FROM Win32_Fan"));
  ASSERT_EQ(WMI_S_OK, again->NextRow(500, &row));
  ASSERT_NE(nullptr, row);
  double v = 0;
  EXPECT_TRUE(row->GetNumber("", &v));
  EXPECT_EQ(12345678, v);
  std::string text;
  EXPECT_TRUE(row->GetText("DesiredSpeed", &text));
  EXPECT_EQ("12345678", text);
  EXPECT_FALSE(row->GetText("", &text));
  EXPECT_FALSE(row->GetNumber("Missing", &v));
  EXPECT_NE(WBEM_S_TIMEDOUT, again->NextRow(0, &row));
  EXPECT_EQ(nullptr, row);

  // Rows not ready yet: a wait of 0 answers WBEM_S_TIMEDOUT and no row.
  server.SetRowDelayMs(300);
  ASSERT_EQ(0, again->ExecQuery("SELECT * FROM Win32_Fan"));
  EXPECT_EQ(WBEM_S_TIMEDOUT, again->NextRow(0, &row));
  EXPECT_EQ(nullptr, row);
  again->EndQuery();
  server.SetRowDelayMs(0);

  // A handshake another worker started and gave up on is joined: reused.
  server.CloseGate();
  const std::string joinKey = "192.0.2.71\\root\\cimv2|u";
  std::thread other([&] {
    BeginCollectContext(nullptr, CollectNowMs() + 100, -1);
    auto mine = MakeLiveWmiBackend();
    bool r = false;
    EXPECT_EQ(WMIHS_E_NOT_ASKED, mine->Connect("192.0.2.71", "root\\cimv2", "u", "p", joinKey, false, &r));
    EndCollectContext();
  });
  other.join();
  server.OpenGate();
  auto joiner = MakeLiveWmiBackend();
  reused = false;
  ASSERT_EQ(0, joiner->Connect("192.0.2.71", "root\\cimv2", "u", "p", joinKey, false, &reused));
  EXPECT_TRUE(reused);
  // Forget drops the cached connection: the next connect sets one up.
  joiner->Forget(joinKey);
  EXPECT_EQ(0u, CurrentWmiThreadState().connections.count(joinKey));
  EXPECT_EQ(static_cast<int32_t>(0x80004003u), joiner->ExecQuery("SELECT * FROM Win32_Fan"));
}

TEST(WmiLiveBackend, AnotherWorkersConnectionServesTheSameKeyAndPasswordOnly) {
  wmiscript::CScriptedWmiServer server;
  const std::string key = "192.0.2.72\\root\\cimv2|u";
  auto mine = MakeLiveWmiBackend();
  bool reused = true;
  ASSERT_EQ(0, mine->Connect("192.0.2.72", "root\\cimv2", "u", "p", key, false, &reused));
  EXPECT_FALSE(reused);
  // Another worker: the same password takes this thread's connection, another
  // password, or a forced connect, sets up one of its own.
  struct Case {
    const char* password;
    bool force;
    bool reused;
    int connects;
  };
  for (const Case& c : {Case{"p", false, true, 1}, Case{"q", false, false, 2}, Case{"p", true, false, 3}}) {
    std::thread other([&] {
      auto theirs = MakeLiveWmiBackend();
      bool r = !c.reused;
      EXPECT_EQ(0, theirs->Connect("192.0.2.72", "root\\cimv2", "u", c.password, key, c.force, &r));
      EXPECT_EQ(c.reused, r) << c.password;
    });
    other.join();
    EXPECT_EQ(c.connects, server.Connects()) << c.password;
  }
  // Dropped here (the host's WMI restarted), it serves no one any more.
  mine->Forget(key);
  std::thread after([&] {
    bool r = true;
    EXPECT_EQ(0, MakeLiveWmiBackend()->Connect("192.0.2.72", "root\\cimv2", "u", "p", key, false, &r));
    EXPECT_FALSE(r);
  });
  after.join();
  EXPECT_EQ(4, server.Connects());
}

TEST(WmiCollector, SensorsOverTheScriptedServerWithReconnectAndThePlatformsOwnClient) {
  {
    wmiscript::CScriptedWmiServer server;
    server.Instances("root\\cimv2", "Win32_OperatingSystem", {Numbers({{"FreePhysicalMemory", 2048}})});
    WmiCollectorContext context;
    std::vector<nv_reading_t> out;
    BeginCollectContext(nullptr, 0, -1);
    EXPECT_EQ(0, CollectWmi(&context, OsJob("192.0.2.80"), &out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2048, out[0].value);
    // The host's WMI restarts: the cached connection answers a disconnect,
    // and the sensor reconnects once and says so.
    server.Disconnect("192.0.2.80");
    out.clear();
    ClearCollectNote();
    EXPECT_EQ(0, CollectWmi(&context, OsJob("192.0.2.80"), &out));
    CollectNote note;
    TakeCollectNote(&note);
    EXPECT_EQ(1, note.reconnected);
    EXPECT_EQ(1, note.answered_after_reconnect);
    EXPECT_EQ("Answered only after one reconnect: the cached WMI connection had failed (" +
                  WmiHresultText(0x80010108u) + ")",
              note.reason);
    EXPECT_EQ(2, server.Connects());
    // Upper-case method: not this collector's job.
    CollectJob upper = OsJob("192.0.2.80");
    upper.method = "WMI";
    ThreadWmiOutcome().text = "kept";
    EXPECT_EQ(-1, CollectWmi(&context, upper, &out));
    EXPECT_EQ("kept", ThreadWmiOutcome().text);
    EndCollectContext();
  }
  // No scripted server: the platform's client fails at once and says why.
  std::vector<nv_reading_t> out;
  ClearCollectNote();
  const uint64_t t0 = MonotonicMs();
  EXPECT_EQ(-1, CollectWmi(nullptr, OsJob("192.0.2.81"), &out));
  EXPECT_LT(MonotonicMs() - t0, 1000u);
  CollectNote note;
  TakeCollectNote(&note);
  EXPECT_EQ(3, note.code);
  EXPECT_EQ("WMI is not available on this platform", note.reason);
  EXPECT_EQ(kWmiNotAvailableCode, ThreadWmiOutcome().timing.final_hr);
}

TEST(WmiCredentialTest, EachPasswordIsTriedItselfNotAnsweredByAConnectionOrFailureOfAnother) {
  wmiscript::CScriptedWmiServer server;
  server.Instances("root\\cimv2", "Win32_OperatingSystem", {Numbers({{"FreePhysicalMemory", 1}})});
  server.RequirePassword("192.0.2.92", "right");
  server.RequirePassword("192.0.2.93", "right");
  // The credential test, then sensors after the password was changed: each
  // step's password against the host's.
  struct Step {
    bool credentialTest;
    const char* password;
    bool ok;
  };
  const Step steps[] = {{true, "right", true},  {true, "wrong", false}, {true, "right", true},
                        {false, "right", true}, {false, "wrong", false}, {false, "wrong", false},
                        {false, "right", true}, {true, "wrong", false}};
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    if (step.credentialTest) {
      UserCredential cred;
      cred.user = "CORP\\mon";
      cred.password = step.password;
      CredentialTestResult r;
      TestWmiCredential("192.0.2.92", cred, &r);
      EXPECT_EQ(step.ok, r.ok);
      if (!step.ok) {
        EXPECT_EQ(WmiHresultText(0x80070005u), r.message);
      }
    } else {
      WmiCollectorContext context;
      context.user = "CORP\\mon";
      context.password = step.password;
      std::vector<nv_reading_t> out;
      BeginCollectContext(nullptr, 0, -1);
      EXPECT_EQ(step.ok ? 0 : -1, CollectWmi(&context, OsJob("192.0.2.93"), &out));
      EndCollectContext();
    }
  }
  // Every change of password connects again; a repeated wrong one is
  // answered by its remembered failure.
  EXPECT_EQ(7, server.Connects());
}

TEST(WmiCredentialTest, OkLocalMachineAndASilentHostWithinTheConsoleDeadline) {
  wmiscript::CScriptedWmiServer server;
  server.Instances("root\\cimv2", "Win32_OperatingSystem", {Numbers({{"FreePhysicalMemory", 1}})});
  UserCredential cred;
  cred.user = "CORP\\mon";
  cred.password = "pw";
  CredentialTestResult r;
  TestWmiCredential("192.0.2.90", cred, &r);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("ok", r.status);
  EXPECT_EQ("Win32_OperatingSystem answered", r.message);
  TestWmiCredential("127.0.0.1", cred, &r);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("This is the local machine: Windows requires the service's own account for local WMI, so the credential "
            "you entered was not used (it will be used for remote hosts).",
            r.message);
  // The credential was not sent to this machine.
  EXPECT_EQ("connect 127.0.0.1 root\\cimv2 as ", server.Asked()[server.Asked().size() - 2]);
  EXPECT_EQ(0, CollectSerial()) << "the test's collection ended with it";

  // A host that takes the connection and keeps silent holds the test for
  // the console deadline only.
  server.CloseGate();
  const uint64_t t0 = MonotonicMs();
  TestWmiCredential("192.0.2.91", cred, &r);
  const uint64_t took = MonotonicMs() - t0;
  server.OpenGate();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("no_response", r.status);
  EXPECT_EQ(0u, r.message.find("Not asked: this sensor's poll window ran out before the WMI connection to 192.0.2.91"))
      << r.message;
  EXPECT_GE(took, 7000u);
  EXPECT_LT(took, 20000u);
}

TEST(WmiCredentialTest, AClosedPort135GivesThePreChecksSentence) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CPeerNetns peer;
        ASSERT_TRUE(peer.Started());
        const std::string pid = std::to_string(peer.Pid());
        ASSERT_EQ(0, system(("ip link add nvc0 type veth peer name nvc1 netns " + pid).c_str()));
        ASSERT_EQ(0, system("ip addr add 10.79.3.1/24 dev nvc0 && ip link set nvc0 up"));
        ASSERT_TRUE(peer.Run("ip link set lo up && ip addr add 10.79.3.2/24 dev nvc1 && ip link set nvc1 up"));
        ASSERT_TRUE(CPeerNetns::WaitFor("ip link show nvc0 | grep -q 'state UP'"));
        ResetLocalHostIdentities();
        wmiscript::CScriptedWmiServer server;
        server.SetUsesRpcEndpointMapper(true);
        UserCredential cred;
        cred.user = "u";
        CredentialTestResult r;
        TestWmiCredential("10.79.3.2", cred, &r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ("no_response", r.status);
        EXPECT_EQ(0u, r.message.find("TCP/135 unreachable (refused or unreachable after ")) << r.message;
        EXPECT_EQ(0, server.Connects());
        WmiThreadStateDestroy(CurrentWmiThreadState());
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(WmiCapabilityQueries, CountsMemoryHintsPasswordsAndACutServiceList) {
  WmiClassProbeForgetAll();
  SetWmiHandshakeClock(TestNow);
  wmiscript::CScriptedWmiServer server;
  std::vector<wmiscript::Object> hundred(100, Numbers({{"Charge", 1}}));
  server.Instances("root\\cimv2", "Win32_Battery", hundred);
  EXPECT_EQ(64, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\cimv2", "Win32_Battery", "", false));
  // No instances: 0, remembered for 15 minutes even when instances appear.
  server.Instances("root\\cimv2", "Win32_Fan", {});
  EXPECT_EQ(0, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\cimv2", "Win32_Fan", "", false));
  server.Instances("root\\cimv2", "Win32_Fan", {Numbers({{"Speed", 1}})});
  g_now += 899999;
  EXPECT_EQ(0, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\cimv2", "Win32_Fan", "", false));
  EXPECT_EQ(1, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\cimv2", "Win32_Fan", "", true));
  g_now += 900001;
  EXPECT_EQ(1, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\cimv2", "Win32_Fan", "", false));
  // The namespace hint, remembered with its text.
  server.Answer("root\\LibreHardwareMonitor", "SELECT * FROM Sensor", {}, WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(-1, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\LibreHardwareMonitor", "Sensor", "", false));
  const std::string hint = ThreadWmiOutcome().text;
  EXPECT_NE(std::string::npos, hint.find("(asked for Sensor in root\\LibreHardwareMonitor) That namespace is created"));
  ThreadWmiOutcome().text.clear();
  EXPECT_EQ(-1, ReadWmiTemperatures("192.0.2.100", "u", "p", "root\\LibreHardwareMonitor", "Sensor", "", false));
  EXPECT_EQ(hint, ThreadWmiOutcome().text);
  // Two passwords are two entries; no password in any key.
  const size_t asked = server.Asked().size();
  server.Instances("root\\WMI", "MSAcpi_ThermalZoneTemperature", {});
  EXPECT_EQ(0, ReadWmiTemperatures("192.0.2.101", "u", "secret-one", "root\\WMI", "MSAcpi_ThermalZoneTemperature",
                                   "", false));
  EXPECT_EQ(0, ReadWmiTemperatures("192.0.2.101", "u", "secret-two", "root\\WMI", "MSAcpi_ThermalZoneTemperature",
                                   "", false));
  EXPECT_GT(server.Asked().size(), asked + 1);
  const std::string k1 = WmiClassProbeKey("192.0.2.101", "root\\WMI", "C", "", "u", "secret-one");
  EXPECT_NE(k1, WmiClassProbeKey("192.0.2.101", "root\\WMI", "C", "", "u", "secret-two"));
  EXPECT_EQ(std::string::npos, k1.find("secret"));
  // This machine: user and password dropped before the connection and key.
  EXPECT_EQ(0, ReadWmiTemperatures("127.0.0.1", "u", "pw", "root\\WMI", "MSAcpi_ThermalZoneTemperature", "", false));
  EXPECT_EQ("connect 127.0.0.1 root\\WMI as ", server.Asked()[server.Asked().size() - 2]);
  SetWmiHandshakeClock(nullptr);

  // A service list the host stops answering, or that fails before its end,
  // is no list: -1 with the HRESULT's text.
  wmiscript::CScriptedWmiServer services;
  std::vector<wmiscript::Object> names;
  for (const char* n : {"W3SVC", "Dns", "MSSQLSERVER"}) names.push_back(wmiscript::TextObject({{"Name", n}}));
  services.Answer("root\\cimv2", "SELECT Name FROM Win32_Service", names);
  std::vector<std::string> list;
  EXPECT_EQ(3, ListWindowsServices("192.0.2.102", "u", "p", &list));
  for (const int32_t end : {WBEM_S_TIMEDOUT, static_cast<int32_t>(0x800706BEu)}) {
    services.EndRowsWith("root\\cimv2", "SELECT Name FROM Win32_Service", end);
    BeginCollectContext(nullptr, CollectNowMs() + 400, -1);  // the cut comes quickly
    EXPECT_EQ(-1, ListWindowsServices("192.0.2.103", "u", "p", &list)) << std::hex << end;
    EndCollectContext();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(WmiHresultText(static_cast<uint32_t>(end)) +
                  " (the service list of 192.0.2.103 was cut short after 3 name(s))",
              ThreadWmiOutcome().text);
  }
}

}  // namespace

namespace {

TEST(WmiFixture, ADescriptionBecomesHostsClassesAndInstances) {
  const std::string json = R"({"row_delay_ms": 0,
    "hosts": {"192.0.2.120": {"connect_hr": "0x80070005"}},
    "namespaces": {"root\\cimv2": {
      "Win32_OperatingSystem": {"qualifiers": {"Description": "The OS"},
        "properties": {"FreePhysicalMemory": "uint64", "Caption": "string"},
        "instances": [{"FreePhysicalMemory": 12345678901, "Caption": "Windows \"Server\""}]},
      "Win32_PerfFormattedData_PerfOS_Processor": {"properties": {"Name": "string", "PercentProcessorTime": "uint64"},
        "instances": [{"Name": "0", "PercentProcessorTime": 90}, {"Name": "_Total", "PercentProcessorTime": 42}]}}}})";
  wmiscript::CScriptedWmiServer server;
  std::string error;
  ASSERT_TRUE(LoadWmiFixture(json, &server, nullptr, &error)) << error;
  std::vector<nv_reading_t> out;
  BeginCollectContext(nullptr, 0, -1);
  EXPECT_EQ(0, CollectWmi(nullptr, OsJob("192.0.2.121"), &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(12345678901.0, out[0].value);
  CollectJob cpu = OsJob("192.0.2.121");
  cpu.wmi_class = "Win32_PerfFormattedData_PerfOS_Processor";
  cpu.wmi_prop = "PercentProcessorTime";
  cpu.wmi_filter = "Name='_Total'";
  out.clear();
  EXPECT_EQ(0, CollectWmi(nullptr, cpu, &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(42, out[0].value);
  out.clear();
  EXPECT_EQ(-1, CollectWmi(nullptr, OsJob("192.0.2.120"), &out));
  EXPECT_EQ(WmiHresultText(0x80070005u), ThreadWmiOutcome().text);
  EndCollectContext();
  for (const char* bad : {"", "[1,2]", "{\"namespaces\": {\"root\\\\cimv2\": {\"C\": {\"instances\": [{\"a\": }]}}}}"})
    EXPECT_FALSE(LoadWmiFixture(bad, &server, nullptr, &error)) << bad;
}

}  // namespace

namespace {

TEST(WmiFixture, AFileOthersMayWriteOrNoFileIsRefused) {
  char path[] = "/tmp/nv-wmi-fixture-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(2, write(fd, "{}", 2));
  close(fd);
  ASSERT_EQ(0, chmod(path, 0664));
  setenv("NORVANE_WMI_FIXTURE", path, 1);
  EXPECT_FALSE(InstallWmiFixtureFromEnvironment());
  setenv("NORVANE_WMI_FIXTURE", "/nonexistent/wmi-fixture.json", 1);
  EXPECT_FALSE(InstallWmiFixtureFromEnvironment());
  unsetenv("NORVANE_WMI_FIXTURE");
  EXPECT_FALSE(InstallWmiFixtureFromEnvironment());
  unlink(path);
  EXPECT_FALSE(WmiClient()->CanAskRemoteHosts()) << "the platform's own client stays";
}

}  // namespace
