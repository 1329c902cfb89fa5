// The reach check against real peers: the kernel's echo and real TCP ports
// on a local /24 in a namespace of the test's own, an address routed to
// loopback that nobody holds (silence), and the test snmpd with a community
// and an SNMPv3 user. The budget cases run on a scripted clock; the
// answers that are not checks write no row.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "inventory/credentials/snmp_credential.h"
#include "poll/reach/reach_check.h"
#include "poll/reach/reach_methods.h"
#include "service/config/sealed_value_key.h"
#include "tests/poll/reach/reach_test_db.h"
#include "tests/service/netns_fixture.h"

namespace {

constexpr int64_t kNow = 1700000000;
const char* kLocalNet = "ip route add local 198.51.100.0/24 dev lo";
constexpr const char* kHost = "198.51.100.7";
constexpr const char* kSilent = "192.0.2.9";

TEST(ReachMethods, AddressesListsAndPorts) {
  struct Case {
    const char* text;
    bool ok;
  } addresses[] = {{"10.0.0.5", true},   {"010.000.0.005", true}, {"255.255.255.255", true}, {"10.0.0.256", false},
                   {"10.0.0", false},    {"10.0.0.1.", false},    {"10.0.0.1.2", false},       {" 10.0.0.1", false},
                   {"10.0.0.+1", false}, {"fe80::1", false},      {"", false},                 {"1000.0.0.1", false},
                   {"a.b.c.d", false},   {"10..0.1", false}};
  for (const Case& c : addresses) EXPECT_EQ(c.ok, IsDottedQuadIPv4(c.text)) << c.text;

  std::vector<std::string> methods;
  MergeMethodLists(" smb, winrm,,smb ,icmp", {"snmp", "smb", "wmi"}, &methods);
  EXPECT_EQ((std::vector<std::string>{"smb", "winrm", "icmp", "snmp", "wmi"}), methods);
  EXPECT_TRUE(MethodListHas(methods, "wmi"));
  EXPECT_FALSE(MethodListHas(methods, "WMI"));
  std::vector<int> ports;
  EXPECT_EQ(4, PortsForMethods(methods, &ports));
  EXPECT_EQ((std::vector<int>{135, 445, 5985, 5986}), ports);
  EXPECT_EQ(0, PortsForMethods({"icmp", "snmp"}, &ports));
}

// A TCP listener (or a UDP socket) on a real port of the namespace that
// tells afterwards whether anything came.
class CPortWatch {
 public:
  CPortWatch(const char* address, int port, int type) {
    fd_ = socket(AF_INET, type | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && (type != SOCK_STREAM || listen(fd_, 8) == 0);
  }
  ~CPortWatch() { close(fd_); }
  bool ok() const { return ok_; }
  // True when a connection is waiting or a datagram arrived.
  bool Touched() {
    char buf[64];
    const int c = accept(fd_, nullptr, nullptr);
    if (c >= 0) {
      close(c);
      return true;
    }
    return recv(fd_, buf, sizeof buf, 0) >= 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Scripted milliseconds: each read takes the next value, the last repeats.
struct ScriptClock {
  std::vector<int64_t> values;
  size_t next = 0;
};

int64_t ScriptedMs(void* context) {
  ScriptClock* c = static_cast<ScriptClock*>(context);
  const int64_t v = c->values[std::min(c->next, c->values.size() - 1)];
  ++c->next;
  return v;
}

bool AlwaysStop(void*) { return true; }

int MapToSnmpd(void* context, int port) { return port == 161 ? *static_cast<int*>(context) : port; }

class ReachCheck : public reachtest::ReachDbTest {
 protected:
  // A device at address whose endpoint evidence names the methods.
  int64_t Device(const std::string& address, const std::string& methods) {
    const int64_t did = AddDevice(address);
    if (!methods.empty()) AddEndpoint(did, 2, "{\"methods\":[" + methods + "]}", kNow - 100);
    return did;
  }
  ReachCheckOptions Quick() {
    ReachCheckOptions o;
    ReachCheckOptionsInit(&o);
    o.ping_ms = 300;
    o.tcp_ms = 600;
    o.snmp_cap_ms = 500;
    o.budget_ms = 60000;
    o.now = kNow;
    return o;
  }
  void InNamespace(const std::function<void()>& body) {
    std::string why;
    if (!RunInPrivateNetns(std::string(kLocalNet) + " && echo 1 > /proc/sys/net/ipv4/tcp_syn_retries", body, &why))
      NV_SKIP_OR_FAIL(why);
  }
};

TEST_P(ReachCheck, AnswersWithoutCheckingWriteNoRow) {
  struct Case {
    std::string address;
    const char* kind;
    const char* note;
  } cases[] = {
      {"", "device", "not checked (the device has no address)"},
      {"fe80::1", "device", "not checked (IPv6 is not supported by this check yet)"},
      {"10.0.0.256", "device", "not checked (the address is not an IPv4 address)"},
      {"10.0.0", "device", "not checked (the address is not an IPv4 address)"},
      {"10.0.0.5", "group", "not checked (no such device)"},
  };
  for (const Case& c : cases) {
    const int64_t did = AddDevice(c.address, c.kind);
    ReachCheckResult r;
    EXPECT_EQ(0, CheckDeviceReachNow(db(), &r, did, nullptr)) << c.note;
    EXPECT_EQ(c.note, r.note);
    EXPECT_EQ(0, r.checked);
    EXPECT_TRUE(ReachRows(did).empty());
  }
  ReachCheckResult r;
  EXPECT_EQ(0, CheckDeviceReachNow(db(), &r, 0, nullptr));
  EXPECT_EQ("not checked (no such device)", r.note);
  EXPECT_EQ(0, CheckDeviceReachNow(nullptr, &r, 5, nullptr));
  EXPECT_EQ(0, CheckDeviceReachNow(db(), &r, 999, nullptr));
  EXPECT_EQ("not checked (no such device)", r.note);

  const int64_t did = Device("10.0.0.5", "");
  ReachCheckOptions stop = Quick();
  stop.stop = AlwaysStop;
  EXPECT_EQ(0, CheckDeviceReachNow(db(), &r, did, &stop));
  EXPECT_EQ("not finished (stopping)", r.note);
  EXPECT_TRUE(ReachRows(did).empty());

  Run("DROP TABLE nrvn_s_discovered_endpoint");
  EXPECT_EQ(-1, CheckDeviceReachNow(db(), &r, did, nullptr));
  EXPECT_EQ("not checked (the device's discovery facts could not be read)", r.note);
  EXPECT_EQ("", r.address);
  Run("DROP TABLE nrvn_s_device");
  EXPECT_EQ(-1, CheckDeviceReachNow(db(), &r, did, nullptr));
  EXPECT_EQ("not checked (the device could not be read from the database)", r.note);
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
}

TEST_P(ReachCheck, NothingToTryIsRecordedAsNotReached) {
  const int64_t did = Device("10.0.0.5", "\"icmp\",\"nbns\"");
  ReachCheckOptions o = Quick();
  o.ping_attempts = 0;
  ReachCheckResult r;
  EXPECT_EQ(1, CheckDeviceReachNow(db(), &r, did, &o));
  EXPECT_EQ(1, r.checked);
  EXPECT_EQ(0, r.reached);
  EXPECT_EQ(1, r.recorded);
  EXPECT_EQ("10.0.0.5", r.address);
  EXPECT_EQ("nothing to try (no ping, and no method that names a port)", r.note);
  EXPECT_EQ(std::vector<std::string>{"1|1700000000|0||nothing to try (no ping, and no method that names a port)"},
            ReachRows(did));
}

NV_REACH_DIALECTS(ReachCheck);

// The peers: SQLite only (what is written is covered on both databases).
class ReachPeers : public ReachCheck {};

TEST_P(ReachPeers, PingAnswersFirstAndNothingElseIsTried) {
  const int64_t did = Device(kHost, "\"smb\",\"snmp\",\"winrm\"");
  InNamespace([&] {
    CPortWatch smb(kHost, 445, SOCK_STREAM), snmp(kHost, 161, SOCK_DGRAM);
    ASSERT_TRUE(smb.ok() && snmp.ok());
    ReachCheckOptions o = Quick();
    ReachCheckResult r;
    ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, did, &o));
    EXPECT_EQ(1, r.reached);
    EXPECT_EQ("icmp", r.how);
    EXPECT_EQ("", r.note);
    EXPECT_FALSE(smb.Touched());
    EXPECT_FALSE(snmp.Touched());
    o.now = kNow + 1;  // forced past the throttle
    ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, did, &o));
    EXPECT_EQ(1, r.recorded);
  });
  EXPECT_EQ(std::vector<std::string>{"1|1700000001|1700000001|icmp|"}, ReachRows(did));
}

TEST_P(ReachPeers, TcpOpenAndRefusedPortsCountAsReached) {
  const int64_t refused = Device(kHost, "\"winrm\",\"smb\"");
  const int64_t open = Device(kHost, "\"smb\"");
  InNamespace([&] {
    CPortWatch winrm(kHost, 5985, SOCK_STREAM);
    ASSERT_TRUE(winrm.ok());
    ReachCheckOptions o = Quick();
    o.ping_attempts = 0;
    ReachCheckResult r;
    ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, refused, &o));
    EXPECT_EQ(1, r.reached);
    EXPECT_EQ("tcp 445 refused", r.how);
    EXPECT_FALSE(winrm.Touched());  // 445 answered first

    CPortWatch smb(kHost, 445, SOCK_STREAM);
    ASSERT_TRUE(smb.ok());
    ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, open, &o));
    EXPECT_EQ("tcp 445", r.how);
    EXPECT_TRUE(smb.Touched());
  });
  EXPECT_EQ(std::vector<std::string>{"1|1700000000|1700000000|tcp 445 refused|"}, ReachRows(refused));
}

TEST_P(ReachPeers, SilenceNamesEveryStepTried) {
  const int64_t did = Device(kSilent, "\"smb\",\"snmp\"");
  InNamespace([&] {
    ReachCheckOptions o = Quick();
    ReachCheckResult r;
    ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, did, &o));
    EXPECT_EQ(1, r.checked);
    EXPECT_EQ(0, r.reached);
    EXPECT_EQ("no reply to ping; TCP 445 timed out; SNMP no response", r.note);
    EXPECT_EQ("", r.how);
  });
  EXPECT_EQ(std::vector<std::string>{"1|1700000000|0||no reply to ping; TCP 445 timed out; SNMP no response"},
            ReachRows(did));
}

TEST_P(ReachPeers, TheBudgetIsTestedBeforeEachStep) {
  const int64_t did = Device(kSilent, "\"smb\",\"snmp\"");
  struct Case {
    std::vector<int64_t> clock;  // start, ping, TCP 445, SNMP, end
    const char* note;
  } cases[] = {
      {{0, 0, 2000, 2000}, "no reply to ping; TCP 445 not tried (time budget); SNMP no response"},
      {{0, 0, 2600, 2600}, "no reply to ping; TCP 445 not tried (time budget); SNMP not tried (time budget)"},
      {{0, 1500, 1500, 2600}, "ping not tried (time budget); TCP 445 not tried (time budget); SNMP not tried (time budget)"},
  };
  InNamespace([&] {
    for (const Case& c : cases) {
      ScriptClock clock{c.clock};
      ReachCheckOptions o = Quick();
      o.ping_ms = 1000;
      o.tcp_ms = 2500;
      o.budget_ms = 3000;
      o.snmp_cap_ms = 300;
      o.clock = ScriptedMs;
      o.clock_context = &clock;
      ReachCheckResult r;
      ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, did, &o));
      EXPECT_EQ(c.note, r.note);
    }
  });
}

TEST_P(ReachPeers, SnmpAgentAnswersOrRefusesTheCredential) {
  const char* host = getenv("NV_TEST_SNMP_HOST");
  const char* port = getenv("NV_TEST_SNMP_PORT");
  const char* community = getenv("NV_TEST_SNMP_COMMUNITY");
  const char* pass = getenv("NV_TEST_SNMP_PASS");
  if (!host || !port || !community || !pass) NV_SKIP_OR_FAIL("no test snmpd (NV_TEST_SNMP_* not set)");
  int agentPort = atoi(port);
  uint8_t key[kCredentialKeyBytes];
  memset(key, 0x5a, sizeof key);
  CredentialKeySet(key);
  const int64_t v2 = Device(host, "\"snmp\"");
  const int64_t wrong = Device(host, "\"snmp\"");
  const int64_t v3 = Device(host, "\"snmp\"");
  const int64_t badPass = Device(host, "\"snmp\"");
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db(), wrong, "nv-not-the-community"));
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db(), v3, FiveStringRecord{"nvsha", "SHA", pass, "", ""}));
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db(), badPass,
                                             FiveStringRecord{"nvsha", "SHA", std::string(pass) + "-wrong", "", ""}));
  struct Case {
    int64_t did;
    int reached;
    const char* how;
    const char* note;
  } cases[] = {
      {v2, 1, "snmp", ""},  // the fallback community of the options
      {wrong, 0, "", "SNMP no response"},
      {v3, 1, "snmp", ""},
      {badPass, 1, "snmp refused", ""},
  };
  for (const Case& c : cases) {
    ReachCheckOptions o = Quick();
    o.ping_attempts = 0;
    o.snmp_cap_ms = 1500;
    o.community = community;
    o.map_port = MapToSnmpd;
    o.map_port_context = &agentPort;
    ReachCheckResult r;
    ASSERT_EQ(1, CheckDeviceReachNow(db(), &r, c.did, &o));
    EXPECT_EQ(c.reached, r.reached) << c.did;
    EXPECT_EQ(c.how, r.how) << c.did;
    EXPECT_EQ(c.note, r.note) << c.did;
  }
  CredentialKeyWipe();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ReachPeers, ::testing::Values(CDBU::kSqlite), reachtest::DialectName);

}  // namespace
