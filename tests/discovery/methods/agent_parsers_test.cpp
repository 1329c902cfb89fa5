// The pure steps of the infrastructure methods: the lease pages, the
// directory records and time limits, the SNMP chunks, entity choice and
// LLDP-MIB links.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/methods/dhcp_leases.h"
#include "discovery/methods/directory_computers.h"
#include "discovery/methods/snmp_method.h"
#include "platform/host/monotonic_clock.h"

namespace {

snmp_varbind_t Str(const std::string& s) {
  snmp_varbind_t v;
  v.kind = snmp_varbind_t::kOctetString;
  v.text = s;
  return v;
}

snmp_varbind_t Int(int64_t n) {
  snmp_varbind_t v;
  v.kind = snmp_varbind_t::kInteger;
  v.number = n;
  return v;
}

}  // namespace

TEST(DhcpLeases, PageWithLeasesOfSeveralShapes) {
  const std::string body =
      R"([{"result":0,"text":"3 IPv4 lease(s) found.","arguments":{"count":3,"leases":[)"
      R"({"ip-address":"192.0.2.10","hw-address":"AA:bb:cc:dd:ee:01","hostname":"ws-01","state":0},)"
      R"({"hostname":"printer\u00e9","hw-address":"01:aa:bb:cc:dd:ee:ff","ip-address":"192.0.2.11"},)"
      R"({"ip-address":"192.0.2.12","hw-address":"aa:bb:cc:dd:ee"},)"
      R"({"ip-address":"2001:db8::1","hw-address":"aa:bb:cc:dd:ee:02"}]}}])";
  std::vector<disc_host_t> out;
  std::string last;
  int count = 0;
  ASSERT_EQ(DhcpLeasePageRead(body, &out, &last, &count), 0);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].address, "192.0.2.10");
  EXPECT_EQ(out[0].mac, "aa:bb:cc:dd:ee:01");
  EXPECT_EQ(out[0].sys_name, "ws-01");
  EXPECT_EQ(out[0].method, "dhcp");
  EXPECT_EQ(out[1].mac, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(out[1].sys_name, "printer\xc3\xa9");
  EXPECT_EQ(out[2].mac, "");
  EXPECT_EQ(last, "192.0.2.12");
}

TEST(DhcpLeases, EmptyAndBrokenAnswers) {
  std::vector<disc_host_t> out;
  std::string last;
  int count = 7;
  EXPECT_EQ(DhcpLeasePageRead(R"([{"result":3,"text":"0 IPv4 lease(s) found."}])", &out, &last, &count), 3);
  EXPECT_EQ(count, 0);
  const char* broken[] = {"", "{}", "[]", R"([{"result":0}])", R"([{"result":0,"arguments":{"leases":[{"ip-address":)",
                          R"([{"result":0,"arguments":{"leases":{}}}])", "[{\"result\":1e999}]"};
  for (const char* b : broken) EXPECT_LT(DhcpLeasePageRead(b, &out, &last, &count), 0) << b;
  EXPECT_TRUE(out.empty());
}

TEST(DhcpLeases, HardwareTextsAndServerTexts) {
  EXPECT_EQ(DhcpMacText("01-AA-BB-CC-DD-EE-FF"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(DhcpMacText("00:11:22:33:44:55:66:77"), "00:11:22:33:44:55");
  EXPECT_EQ(DhcpMacText("aa:bb:cc:dd:ee"), "");
  EXPECT_EQ(DhcpMacText("aa:bb:cc:dd:ee:f"), "");
  EXPECT_EQ(DhcpMacText("aa:bb:cc:dd:ee:zz"), "");
  std::string host;
  int port = 0;
  ASSERT_TRUE(SplitDhcpServer("kea.example", &host, &port));
  EXPECT_EQ(host, "kea.example");
  EXPECT_EQ(port, 8000);
  ASSERT_TRUE(SplitDhcpServer("127.0.0.1:8080", &host, &port));
  EXPECT_EQ(port, 8080);
  for (const char* bad : {"", ":8000", "h:", "h:0", "h:70000", "h:80x", "[::1]:8000", "h\r\nX: y", "a b"})
    EXPECT_FALSE(SplitDhcpServer(bad, &host, &port)) << bad;
  EXPECT_NE(DhcpLeasePageRequest("192.0.2.9", 500).find(R"("from":"192.0.2.9","limit":500)"), std::string::npos);
  EXPECT_NE(DhcpLeasePageRequest("\",\"x\":\"", 500).find(R"("from":"start")"), std::string::npos);
}

TEST(DirectoryComputers, TimeLimitsAndRecords) {
  const std::pair<int, int> limits[] = {{1000, 1}, {2999, 2}, {1500, 1}, {0, 5}, {-3, 5}, {500, 1}, {60000, 60}};
  for (const auto& [ms, seconds] : limits) EXPECT_EQ(LdapTimeLimitSeconds(ms), seconds) << ms;
  EXPECT_EQ(AdModelText("Windows Server 2019 Standard", "10.0 (17763)"), "Windows Server 2019 Standard 10.0 (17763)");
  EXPECT_EQ(AdModelText("Windows 11 Pro", ""), "Windows 11 Pro");
  EXPECT_EQ(AdModelText("", "10.0"), "");
  const disc_host_t noDns = AdComputerRecord({{"name", "WS01"}, {"operatingSystem", "Windows 10 Pro"}});
  EXPECT_EQ(noDns.address, "");
  EXPECT_EQ(noDns.sys_name, "WS01");
  EXPECT_EQ(noDns.model, "Windows 10 Pro");
  EXPECT_EQ(noDns.method, "ad");
  const disc_host_t dns = AdComputerRecord({{"name", "WS02"}, {"dNSHostName", "ws02.corp.example"}});
  EXPECT_EQ(dns.address, "ws02.corp.example");
  EXPECT_EQ(dns.sys_name, "ws02.corp.example");
}

TEST(SnmpDiscoverySteps, ChunksOf1024) {
  EXPECT_EQ(SnmpChunkSizes(3000), (std::vector<size_t>{1024, 1024, 952}));
  EXPECT_EQ(SnmpChunkSizes(1024), (std::vector<size_t>{1024}));
  EXPECT_EQ(SnmpChunkSizes(1), (std::vector<size_t>{1}));
  EXPECT_TRUE(SnmpChunkSizes(0).empty());
}

TEST(SnmpDiscoverySteps, SystemRecordReadsKindsItTrusts) {
  SnmpVarbindList v(5);
  v[0].name = ParseOidText("1.3.6.1.2.1.1.1.0");
  v[0] = Str("Cisco IOS Software");
  v[0].name = ParseOidText("1.3.6.1.2.1.1.1.0");
  v[1].name = ParseOidText("1.3.6.1.2.1.1.2.0");
  v[1].kind = snmp_varbind_t::kOid;
  v[1].oid = ParseOidText("1.3.6.1.4.1.9.1.1208");
  v[2] = Str("sw1");
  v[2].name = ParseOidText("1.3.6.1.2.1.1.5.0");
  v[3] = Str("closet");
  v[3].name = ParseOidText("1.3.6.1.2.1.1.6.0");
  v[4] = Int(72);
  v[4].name = ParseOidText("1.3.6.1.2.1.1.7.0");
  disc_host_t h;
  SnmpSystemRecord("192.0.2.5", v, &h);
  EXPECT_EQ(h.address, "192.0.2.5");
  EXPECT_EQ(h.method, "snmp");
  EXPECT_EQ(h.description, "Cisco IOS Software");
  EXPECT_EQ(h.sys_object_id, "1.3.6.1.4.1.9.1.1208");
  EXPECT_EQ(h.vendor, "Cisco");
  EXPECT_EQ(h.sys_name, "sw1");
  EXPECT_EQ(h.services, 72u);
  v[1].kind = snmp_varbind_t::kNoSuch;
  v[4] = Str("72");
  v[4].name = ParseOidText("1.3.6.1.2.1.1.7.0");
  SnmpSystemRecord("192.0.2.5", v, &h);
  EXPECT_EQ(h.sys_object_id, "");
  EXPECT_EQ(h.vendor, "");
  EXPECT_EQ(h.services, 0u);
  EXPECT_EQ(h.sys_name, "sw1");
}

TEST(SnmpDiscoverySteps, EntityModelPrefersTheChassisRow) {
  SnmpColumnMap classes{{"1.", Int(10)}, {"1001.", Int(9)}, {"2.", Int(3)}};
  SnmpColumnMap models{{"1.", Str("PSU-1")}, {"1001.", Str("SFP-10G")}, {"2.", Str("WS-C2960X-48  ")}};
  SnmpColumnMap serials{{"2.", Str("FOC1234X")}};
  SnmpColumnMap software{{"2.", Str("15.2(7)E3 ")}};
  std::string model, serial, firmware;
  SnmpEntityPick(classes, models, serials, software, &model, &serial, &firmware);
  EXPECT_EQ(model, "WS-C2960X-48");
  EXPECT_EQ(serial, "FOC1234X");
  EXPECT_EQ(firmware, "15.2(7)E3");
  // No chassis with a model: the first model row in text order ("1001." before "2.").
  classes["2."] = Int(6);
  SnmpEntityPick(classes, {{"2.", Str("  ")}, {"1001.", Str("SFP-10G")}, {"3.", Str("x")}}, serials, software, &model,
                 &serial, &firmware);
  EXPECT_EQ(model, "SFP-10G");
  EXPECT_EQ(serial, "");
  SnmpEntityPick({}, {}, {}, {}, &model, &serial, &firmware);
  EXPECT_EQ(model, "");
}

TEST(SnmpDiscoverySteps, LldpLinksFromTheRemoteTable) {
  SnmpLldpColumns c;
  c.localPortIds = {{"7.", Str("Gi0/7")}, {"12.", Int(5)}, {"3.", Str(std::string("\x02\x00\x00\x00\x00\x03", 6))}};
  c.localPortSubtypes = {{"3.", Int(3)}, {"7.", Int(5)}};
  c.chassisSubtypes = {{"0.7.1.", Int(4)}, {"0.12.3.", Int(4)}};
  c.chassisIds = {{"0.7.1.", Str(std::string("\x00\x1b\x2c\x3d\x4e\x5f", 6))},
                  {"0.12.3.", Str(std::string("\xaa\xbb\xcc\xdd\xee\xff", 6))},
                  {"0.9.", Str("short index")}};
  c.chassisIds["0.3.1."] = Str("far-chassis");
  c.portSubtypes = {{"0.7.1.", Int(5)}, {"0.12.3.", Int(3)}};
  c.portIds = {{"0.7.1.", Str("eth1")}, {"0.12.3.", Str(std::string("\x02\x00\x00\x00\x00\x01", 6))}};
  c.sysNames = {{"0.7.1.", Str("far-sw  ")}};
  std::vector<disc_host_t> out;
  ASSERT_EQ(SnmpLldpLinks(c, "192.0.2.5", "sw1", &out), 3);
  // "0.12.3." sorts before "0.3.1.", that before "0.7.1.".
  EXPECT_EQ(out[1].neighbour_texts[0], "02:00:00:00:00:03");
  EXPECT_EQ(out[1].neighbour_texts[1], "far-chassis");
  EXPECT_EQ(out[1].neighbour_texts[2], "");
  out.erase(out.begin() + 1);
  EXPECT_EQ(out[0].neighbour_texts[0], "port12") << "a row that is no text";
  EXPECT_EQ(out[0].neighbour_texts[1], "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(out[0].neighbour_texts[2], "02:00:00:00:00:01");
  EXPECT_EQ(out[1].neighbour_texts[0], "Gi0/7");
  EXPECT_EQ(out[1].neighbour_texts[1], "far-sw");
  EXPECT_EQ(out[1].neighbour_texts[2], "eth1");
  for (const disc_host_t& l : out) {
    EXPECT_EQ(l.address, "192.0.2.5");
    EXPECT_EQ(l.sys_name, "sw1");
    EXPECT_EQ(l.method, "snmp");
    EXPECT_EQ(l.neighbour_flag, 1);
    EXPECT_EQ(l.neighbour_texts[3], "lldp");
  }
}

namespace {

int BoundUdp(const char* address) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void SendAnswer(int from, int to, int32_t requestId) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(to, reinterpret_cast<sockaddr*>(&a), &length);
  const BerBytes m = SnmpBuildGetMessage(false, "public", requestId, {ParseOidText("1.3.6.1.2.1.1.5.0")});
  sendto(from, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

}  // namespace

// Answers count by request-id and sender: the sixth target's id from the
// sixth target's address, once.
TEST(SnmpDiscoverySteps, AnswersAreMatchedByIdAndSender) {
  const int receiver = BoundUdp("127.0.0.1");
  const int sixth = BoundUdp("127.0.0.6");
  const int other = BoundUdp("127.0.0.7");
  ASSERT_GE(receiver, 0);
  ASSERT_GE(sixth, 0);
  ASSERT_GE(other, 0);
  timeval wait{0, 50 * 1000};
  setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  const std::vector<std::string> targets = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                            "127.0.0.6", "127.0.0.7"};
  SendAnswer(other, receiver, kSnmpDiscoveryIdBase + 5);   // the right id from the wrong address
  SendAnswer(sixth, receiver, kSnmpDiscoveryIdBase + 99);  // an id of no target
  SendAnswer(sixth, receiver, kSnmpDiscoveryIdBase + 5);
  SendAnswer(sixth, receiver, kSnmpDiscoveryIdBase + 5);   // again
  const char junk[] = "not a message";
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &length);
  sendto(sixth, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  SendAnswer(other, receiver, kSnmpDiscoveryIdBase + 6);   // the seventh target, from its own address
  std::vector<uint8_t> answered(targets.size(), 0);
  std::vector<disc_host_t> out;
  // Everything was sent before the receive starts: 300 ms only bounds it.
  SnmpDiscoveryReceive(receiver, MonotonicMs() + 300, targets, &answered, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].address, "127.0.0.6");
  EXPECT_EQ(out[1].address, "127.0.0.7");
  EXPECT_EQ(answered, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 1}));
  close(receiver);
  close(sixth);
  close(other);
}
