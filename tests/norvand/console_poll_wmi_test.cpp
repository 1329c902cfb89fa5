// A console run polls WMI sensors of the catalog on a device in its own
// loopback-only namespace: with wmitransport "none" the platform's own
// backend is kept, and the sensor fails
// with "WMI is not available on this platform" and a listener on the
// device's TCP/135 sees no connection; with NORVANE_WMI_FIXTURE naming a
// description of the host, the scripted WMI server answers and every WMI
// sensor is written back with its value after the first cycle; with the
// default transport the sensor asks the scripted WS-Management endpoint
// over HTTPS with the device's WMI credential (an NTLM login under
// Negotiate), and its password is in no output.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "inventory/credentials/user_credential.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/protocols/wmi/winrm_peer.h"
#include "tests/service/peer_netns.h"

namespace {

// Counts the connections accepted on 127.0.0.1:135 while it lives.
class CPort135Listener {
 public:
  bool Start() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(135);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) return false;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
          const int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            ++accepted_;
            close(c);
          }
        }
      }
    });
    return true;
  }
  ~CPort135Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int Accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class ConsolePollWmiTest : public nvtest::ConsolePollFixture {};

TEST_F(ConsolePollWmiTest, ThePlatformsBackendSaysWhyAndSendsNothing) {
  WriteConfig([](CNVConfig& c) { c.wmitransport.Assign("none", 4); });
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t did = AddDevice("win-host", "127.0.0.1");
  AddSensor(did, "wmi_mem_free");
  int accepted = -1;
  InNamespace([&] {
    CPort135Listener listener;
    ASSERT_TRUE(listener.Start());
    RunCycles(1);
    accepted = listener.Accepted();
  });
  EXPECT_EQ(0, accepted);
  EXPECT_NE(std::string::npos, Log().find("[wmi] 127.0.0.1 Win32_OperatingSystem: WMI is not available on this "
                                          "platform (no query issued)"))
      << Log();
  EXPECT_EQ(0u, Written("wmi_mem_free").find("error|")) << Written("wmi_mem_free");
}

TEST_F(ConsolePollWmiTest, TheFixturesScriptedServerAnswersTheCatalogsWmiSensors) {
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t did = AddDevice("win-host", "127.0.0.1");
  for (const char* code : {"wmi_mem_free", "wmi_cpu", "wmi_service_state", "wmi_disk_free_pct"}) AddSensor(did, code);
  const std::string fixture = (dir_ / "wmi-fixture.json").string();
  std::ofstream(fixture) << R"({"namespaces": {"root\\cimv2": {
    "Win32_OperatingSystem": {"properties": {"FreePhysicalMemory": "uint64"},
      "instances": [{"FreePhysicalMemory": 524288}]},
    "Win32_PerfFormattedData_PerfOS_Processor": {"properties": {"Name": "string", "PercentProcessorTime": "uint64"},
      "instances": [{"Name": "0", "PercentProcessorTime": 90}, {"Name": "_Total", "PercentProcessorTime": 37}]},
    "Win32_Service": {"properties": {"Name": "string", "State": "string"},
      "instances": [{"Name": "W3SVC", "State": "Running"}, {"Name": "Spooler", "State": "Stopped"}]},
    "Win32_PerfFormattedData_PerfDisk_LogicalDisk": {"properties": {"Name": "string", "PercentFreeSpace": "uint32"},
      "instances": [{"Name": "C:", "PercentFreeSpace": 61}]}}}})";
  std::filesystem::permissions(fixture, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  setenv("NORVANE_WMI_FIXTURE", fixture.c_str(), 1);
  InNamespace([&] { RunCycles(1); });
  unsetenv("NORVANE_WMI_FIXTURE");
  EXPECT_NE(std::string::npos, Stdout().find("[wmi] scripted WMI server from " + fixture + " in use (test override)"))
      << Stdout();
  EXPECT_EQ("ok|524288|1", Written("wmi_mem_free"));
  EXPECT_EQ("ok|37|1", Written("wmi_cpu"));
  // Running reads 1 and Stopped 0 through the type's value map: one of two
  // services below its threshold.
  EXPECT_EQ("warning|1 of 2 failing|1", Written("wmi_service_state"));
  EXPECT_EQ(0u, Written("wmi_disk_free_pct").find("ok|")) << Written("wmi_disk_free_pct");
  EXPECT_NE(std::string::npos, Log().find(" due, 4 ok, 0 err")) << Log();
}

TEST_F(ConsolePollWmiTest, OverWsManagementTheSensorIsStoredAndThePasswordIsInNoOutput) {
  const std::string password = "Console-pw-5e2";
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const CTestCerts& certs = CTestCerts::Get();
  setenv("SSL_CERT_FILE", certs.File("ca.pem").c_str(), 1);
  // A certificate of the test CA for the endpoint's address.
  const std::string d = certs.dir;
  std::ofstream(d + "/winrm-console.ext") << "subjectAltName=IP:10.79.7.2\n";
  const std::string q = " >/dev/null 2>&1";
  ASSERT_EQ(0, system(("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout winrm-console.key -out "
                       "winrm-console.csr -subj /CN=10.79.7.2" + q + " && openssl x509 -req -in winrm-console.csr -CA "
                       "ca.pem -CAkey ca.key -CAcreateserial -days 3 -out winrm-console.pem -extfile "
                       "winrm-console.ext" + q).c_str()));
  CWinRmPeer peer;
  InNamespace([&] {
    // The Windows host: a namespace of its own behind a veth pair.
    CPeerNetns host;
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(0, system(("ip link add nvw0 type veth peer name nvw1 netns " + std::to_string(host.Pid())).c_str()));
    ASSERT_EQ(0, system("ip addr add 10.79.7.1/24 dev nvw0 && ip link set nvw0 up"));
    ASSERT_TRUE(host.Run("ip link set lo up && ip addr add 10.79.7.2/24 dev nvw1 && ip link set nvw1 up"));
    ASSERT_TRUE(CPeerNetns::WaitFor("ip link show nvw0 | grep -q 'state UP'"));
    ASSERT_TRUE(peer.Start("{\"user\": \"CORP\\\\mon\", \"password\": \"" + password +
                               "\", \"auth\": [\"Negotiate\", \"Basic\"], \"namespaces\": {\"root\\\\cimv2\": {\"Win32_OperatingSystem\": "
                               "{\"instances\": [{\"FreePhysicalMemory\": 524288}]}}}}",
                           d + "/winrm-console.pem", d + "/winrm-console.key", "10.79.7.2", 5986, host.Pid()));
    const int64_t did = AddDevice("win-host", "10.79.7.2");
    UserCredential cred;
    cred.user = "CORP\\mon";
    cred.password = password;
    const std::filesystem::path home = std::filesystem::path(DbPath()).parent_path();
    std::filesystem::create_directories(home / "data");
    std::filesystem::permissions(home / "data", std::filesystem::perms::owner_all);
    ASSERT_TRUE(CredentialKeyLoad((home / "data" / "dat.bin").string(), true));
    ASSERT_EQ(0, WmiCredentialSave(db_.get(), did, cred));
    CredentialKeyWipe();
    AddSensor(did, "wmi_mem_free");
    RunCycles(1);
  });
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ("ok|524288|1", Written("wmi_mem_free")) << Log() << peer.Stats();
  EXPECT_GT(peer.Count("enumerate"), 0);
  EXPECT_GT(peer.Count("ntlm_logins"), 0) << peer.Stats();
  EXPECT_EQ(0, peer.Count("bad")) << peer.Stats();
  EXPECT_EQ(std::string::npos, Log().find(password));
  EXPECT_EQ(std::string::npos, Stdout().find(password));
  EXPECT_EQ(std::string::npos, peer.Stats().find(password));
}

}  // namespace
