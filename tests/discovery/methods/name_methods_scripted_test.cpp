// The name and service methods against scripted peers on loopback inside
// the test's own network namespace (multicast routed into loopback there):
// what each records from good answers, and what the safe forms refuse --
// an LLMNR answer from an address not asked, mDNS address records and
// WS-Discovery XAddrs naming hosts that are neither the sender nor a target
// -- and the SMB and WinRM probes' answers, frames and worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "discovery/methods/dns_wire.h"
#include "discovery/methods/name_probe_methods.h"
#include "discovery/methods/service_answer_texts.h"
#include "discovery/methods/smb_wire.h"
#include "tests/discovery/methods/dns_test_messages.h"
#include "tests/discovery/methods/ntlm_test_messages.h"
#include "tests/discovery/methods/scripted_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

using nvpeer::Bytes;
using nvpeer::CTcpPeer;
using nvpeer::CUdpResponder;

// Multicast stays in the namespace: loopback carries the groups.
const char* kMulticastSetup = "ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo";

std::map<std::string, disc_host_t> ByAddress(const std::vector<disc_host_t>& hosts) {
  std::map<std::string, disc_host_t> m;
  for (const disc_host_t& h : hosts) m[h.address] = h;
  return m;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(LlmnrMethod, RecordsTargetsThatAnswerWithAName) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    // .2 answers twice with the final dot; .3 first without a PTR record,
    // then well; .4's answer comes from .9, which was not asked.
    CUdpResponder two("127.0.0.2", 5355, [](const Bytes& q, const CUdpResponder::Reply& r) {
      r(nvdns::PtrAnswer(q, "ws01.corp.example."));
      r(nvdns::PtrAnswer(q, "second.corp.example"));
    });
    CUdpResponder three("127.0.0.3", 5355, [](const Bytes& q, const CUdpResponder::Reply& r) {
      r(nvdns::AddressAnswer({{"x.local", {127, 0, 0, 3}}}));
      r(nvdns::PtrAnswer(q, "ws03"));
    });
    CUdpResponder rogue("127.0.0.9", 5355, [](const Bytes&, const CUdpResponder::Reply&) {});
    CUdpResponder four("127.0.0.4", 5355, [&](const Bytes& q, const CUdpResponder::Reply& r) {
      r(nvdns::PtrAnswer(q, "rogue"));
    });
    four.ReplyFrom(rogue.Fd());
    ASSERT_TRUE(two.Ready() && three.Ready() && four.Ready() && rogue.Ready());
    CLlmnrMethod llmnr(2000);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, llmnr.Discover({}, &seen));
    const int n = llmnr.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "10.0.0.300", "host-x"}, &seen);
    EXPECT_EQ(1, two.queries.load());
    EXPECT_EQ(1, four.queries.load());
    // The reverse name of the target, type PTR.
    std::string name;
    size_t used = 0;
    ASSERT_GT(two.lastQuery.size(), 12u);
    ASSERT_EQ(0, DnsReadName(two.lastQuery.data(), two.lastQuery.size(), 12, &name, &used));
    EXPECT_EQ("2.0.0.127.in-addr.arpa", name);
    ASSERT_EQ(2, n);
    const auto hosts = ByAddress(seen);
    ASSERT_EQ(2u, hosts.size());
    EXPECT_EQ("ws01.corp.example", hosts.at("127.0.0.2").sys_name);
    EXPECT_EQ("llmnr", hosts.at("127.0.0.2").method);
    EXPECT_EQ("ws03", hosts.at("127.0.0.3").sys_name);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(MdnsMethod, RecordsAddressRecordsOfTargetsAndSendersOnly) {
  std::string why;
  const bool ran = RunInPrivateNetns(kMulticastSetup, [&] {
    // Unicast to the target .2: its own address twice, the target .3, and
    // 198.51.100.7, which is neither. The group answers from .5 (no target)
    // with .5's own address and .6's.
    CUdpResponder unicast("127.0.0.2", 5353, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(nvdns::AddressAnswer({{"printer.local", {127, 0, 0, 2}},
                              {"printer.local", {127, 0, 0, 2}},
                              {"planted.local", {198, 51, 100, 7}},
                              {"nas.local", {127, 0, 0, 3}}}));
      // An owner that points to itself: read to the step cap, then the
      // record after it.
      Bytes loop = nvdns::Header(0, 1);
      loop.insert(loop.end(), {0xC0, 12});
      nvdns::Put16(&loop, 1);
      nvdns::Put16(&loop, 1);
      loop.insert(loop.end(), {0, 0, 0, 120, 0, 4, 127, 0, 0, 4});
      r(loop);
    });
    CUdpResponder five("127.0.0.5", 5353, [](const Bytes&, const CUdpResponder::Reply&) {});
    std::atomic<int> groupQueries{0};
    CUdpResponder group("127.0.0.1", 5353, [&](const Bytes& q, const CUdpResponder::Reply& r) {
      std::string name;
      DnsReadName(q.data(), q.size(), 12, &name, nullptr);
      if (++groupQueries != 1) return;  // answer the first of the eight
      r(nvdns::AddressAnswer({{"PRINTER.LOCAL", {127, 0, 0, 5}}, {"other.local", {127, 0, 0, 6}}}));
    }, "224.0.0.251");
    group.ReplyFrom(five.Fd());
    ASSERT_TRUE(unicast.Ready() && five.Ready() && group.Ready());
    CMdnsMethod mdns(2000);
    std::vector<disc_host_t> seen;
    const int n = mdns.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "not-an-address"}, &seen);
    EXPECT_EQ(8, groupQueries.load());
    EXPECT_EQ(1, unicast.queries.load());
    ASSERT_EQ(4, n);
    const auto hosts = ByAddress(seen);
    ASSERT_EQ(4u, hosts.size());
    EXPECT_EQ("", hosts.at("127.0.0.4").sys_name);
    EXPECT_EQ("printer", hosts.at("127.0.0.2").sys_name);
    EXPECT_EQ("mdns", hosts.at("127.0.0.2").method);
    EXPECT_EQ("nas", hosts.at("127.0.0.3").sys_name);
    EXPECT_EQ("PRINTER.LOCAL", hosts.at("127.0.0.5").sys_name);
    EXPECT_FALSE(hosts.count("198.51.100.7"));
    EXPECT_FALSE(hosts.count("127.0.0.6"));

    // A time-out of 0: the queries go out and nothing is waited for.
    CMdnsMethod quick(0);
    std::vector<disc_host_t> none;
    EXPECT_EQ(0, quick.Discover({"127.0.0.2"}, &none));
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(SsdpMethod, OneHostPerAnsweringAddressFromItsFirstAnswer) {
  std::string why;
  const bool ran = RunInPrivateNetns(kMulticastSetup, [&] {
    CUdpResponder two("127.0.0.2", 1900, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nSERVER: Linux/6.1 UPnP/1.0 Box/2\r\n"
             "ST: upnp:rootdevice\r\nUSN: uuid:4d696e69-444c-164e-9d41-b827eb000001::upnp:rootdevice\r\n\r\n"));
      r(Text("HTTP/1.1 200 OK\r\nSERVER: second\r\nUSN: uuid:other\r\n\r\n"));
    });
    CUdpResponder three("127.0.0.3", 1900, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text("HTTP/1.1 200 OK\r\nserver:\t lower case\r\nSERVER : blank before\r\n\r\n"));
    });
    // A datagram past the 2047-byte buffer is skipped, not read cut short.
    CUdpResponder four("127.0.0.4", 1900, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text("HTTP/1.1 200 OK\r\nSERVER: too long\r\nX-Pad: " + std::string(2100, 'x') + "\r\n\r\n"));
      r(Text("HTTP/1.1 200 OK\r\nSERVER: fits\r\n\r\n"));
    });
    CUdpResponder five("127.0.0.5", 1900, [](const Bytes&, const CUdpResponder::Reply&) {});
    CUdpResponder group("127.0.0.1", 1900, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text("not even HTTP"));
    }, "239.255.255.250");
    group.ReplyFrom(five.Fd());
    ASSERT_TRUE(two.Ready() && three.Ready() && four.Ready() && five.Ready() && group.Ready());
    CSsdpMethod ssdp(2000);
    std::vector<disc_host_t> seen;
    const int n = ssdp.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "printer7"}, &seen);
    const std::string query(two.lastQuery.begin(), two.lastQuery.end());
    EXPECT_EQ(94u, query.size());
    EXPECT_EQ(0u, query.find("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"));
    EXPECT_NE(std::string::npos, query.find("ST: ssdp:all\r\n"));
    EXPECT_EQ(1, group.queries.load());
    ASSERT_EQ(4, n);
    const auto hosts = ByAddress(seen);
    ASSERT_EQ(4u, hosts.size());
    EXPECT_EQ("fits", hosts.at("127.0.0.4").description);
    EXPECT_EQ("Linux/6.1 UPnP/1.0 Box/2", hosts.at("127.0.0.2").description);
    EXPECT_EQ("uuid:4d696e69-444c-164e-9d41-b827eb000001::upnp:rootdevice", hosts.at("127.0.0.2").sys_object_id);
    EXPECT_EQ("ssdp", hosts.at("127.0.0.2").method);
    EXPECT_EQ("lower case", hosts.at("127.0.0.3").description);
    EXPECT_EQ("", hosts.at("127.0.0.3").sys_object_id);
    EXPECT_EQ("", hosts.at("127.0.0.5").description);
    EXPECT_EQ("ssdp", hosts.at("127.0.0.5").method);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

std::string ProbeMatch(const std::string& xaddrs, const std::string& types = "wsdp:Device pub:Computer") {
  return "<?xml version=\"1.0\"?><soap:Envelope><soap:Body><wsd:ProbeMatches><wsd:ProbeMatch>"
         "<wsa:EndpointReference><wsa:Address>urn:uuid:6a7e2c5f-1b0c-4b6e-9f42-0c3d4b5a6e7f</wsa:Address>"
         "</wsa:EndpointReference><wsd:Types>" + types + "</wsd:Types>" + xaddrs +
         "</wsd:ProbeMatch></wsd:ProbeMatches></soap:Body></soap:Envelope>";
}

TEST(WsdMethod, TakesTheXAddrsHostOnlyWhenItIsTheSenderOrATarget) {
  std::string why;
  const bool ran = RunInPrivateNetns(kMulticastSetup, [&] {
    CUdpResponder two("127.0.0.2", 3702, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text(ProbeMatch("<wsd:XAddrs>http://127.0.0.2:5357/6a7e http://[fe80::1]:5357/6a7e</wsd:XAddrs>")));
      r(Text(ProbeMatch("<wsd:XAddrs>http://127.0.0.2:5357/x</wsd:XAddrs>", "second")));
    });
    // Names another target, which stands in for itself.
    CUdpResponder three("127.0.0.3", 3702, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text(ProbeMatch("<wsd:XAddrs>http://127.0.0.6:5357/a</wsd:XAddrs>", "")));
    });
    // Names an address outside the run, or a host name: the sender counts.
    CUdpResponder four("127.0.0.4", 3702, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text(ProbeMatch("<wsd:XAddrs>http://198.51.100.9:5357/a</wsd:XAddrs>")));
    });
    CUdpResponder seven("127.0.0.7", 3702, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text(ProbeMatch("<wsd:XAddrs>http://printer7:80/wsd</wsd:XAddrs>")));
    });
    CUdpResponder five("127.0.0.5", 3702, [](const Bytes&, const CUdpResponder::Reply&) {});
    CUdpResponder group("127.0.0.1", 3702, [](const Bytes&, const CUdpResponder::Reply& r) {
      r(Text("plain bytes"));
    }, "239.255.255.250");
    group.ReplyFrom(five.Fd());
    ASSERT_TRUE(two.Ready() && three.Ready() && four.Ready() && seven.Ready() && five.Ready() && group.Ready());
    CWsdMethod wsd(2000);
    std::vector<disc_host_t> seen;
    const int n = wsd.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.6", "127.0.0.7"}, &seen);
    // The unfiltered Probe, then the one for wsdp:Device, each the same
    // datagram for the group and the targets.
    EXPECT_EQ(2, two.queries.load());
    EXPECT_EQ(2, group.queries.load());
    ASSERT_EQ(554u, two.firstQuery.size());
    std::string id, types, devicesId, devicesTypes;
    ASSERT_TRUE(XmlTagText(two.firstQuery.data(), two.firstQuery.size(), "MessageID", &id));
    ASSERT_EQ(45u, id.size());
    EXPECT_EQ(0u, id.find("urn:uuid:"));
    EXPECT_EQ('4', id[9 + 14]);  // a version-4 identifier
    ASSERT_TRUE(XmlTagText(two.firstQuery.data(), two.firstQuery.size(), "Types", &types));
    EXPECT_EQ("", types);
    ASSERT_TRUE(XmlTagText(two.lastQuery.data(), two.lastQuery.size(), "MessageID", &devicesId));
    ASSERT_TRUE(XmlTagText(two.lastQuery.data(), two.lastQuery.size(), "Types", &devicesTypes));
    EXPECT_EQ("wsdp:Device", devicesTypes);
    EXPECT_NE(id, devicesId);
    EXPECT_EQ(group.firstQuery, two.firstQuery);
    EXPECT_EQ(group.lastQuery, two.lastQuery);
    ASSERT_EQ(5, n);
    std::vector<std::string> addresses;
    for (const disc_host_t& h : seen) addresses.push_back(h.address);
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ((std::vector<std::string>{"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}), addresses);
    const auto hosts = ByAddress(seen);
    EXPECT_EQ("urn:uuid:6a7e2c5f-1b0c-4b6e-9f42-0c3d4b5a6e7f", hosts.at("127.0.0.2").sys_object_id);
    EXPECT_EQ("wsdp:Device pub:Computer", hosts.at("127.0.0.2").model);
    EXPECT_EQ("wsd", hosts.at("127.0.0.2").method);
    EXPECT_EQ("", hosts.at("127.0.0.6").model);  // an empty Types element
    EXPECT_EQ("", hosts.at("127.0.0.5").sys_object_id);

    // A second run makes a new identifier.
    CWsdMethod again(200);
    std::vector<disc_host_t> more;
    again.Discover({"127.0.0.2"}, &more);
    std::string id2;
    ASSERT_TRUE(XmlTagText(two.lastQuery.data(), two.lastQuery.size(), "MessageID", &id2));
    EXPECT_NE(devicesId, id2);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

// An SMB server script: reads the framed NEGOTIATE, answers with `first`,
// reads the framed SESSION_SETUP, answers with `second` (both sent as given,
// frame header included).
void SmbScript(int fd, const Bytes& first, const Bytes& second, std::atomic<int>* setups) {
  uint8_t head[4];
  uint8_t body[9000];
  if (!nvpeer::ReadExactly(fd, head, 4)) return;
  const size_t n = static_cast<size_t>(head[1]) << 16 | head[2] << 8 | head[3];
  if (n != kSmbNegotiateBytes || !nvpeer::ReadExactly(fd, body, n)) return;
  nvpeer::SendAll(fd, first);
  if (!nvpeer::ReadExactly(fd, head, 4)) return;
  const size_t m = static_cast<size_t>(head[1]) << 16 | head[2] << 8 | head[3];
  if (m > sizeof body || !nvpeer::ReadExactly(fd, body, m)) return;
  if (m == 88 + 66 && body[12] == 1 && memcmp(body + 88 + 34, "NTLMSSP", 8) == 0) ++*setups;
  nvpeer::SendAll(fd, second);
}

Bytes Framed(const Bytes& message) {
  Bytes b{0, static_cast<uint8_t>(message.size() >> 16), static_cast<uint8_t>(message.size() >> 8),
          static_cast<uint8_t>(message.size())};
  b.insert(b.end(), message.begin(), message.end());
  return b;
}

// A SESSION_SETUP answer: an SMB2 header and the CHALLENGE after some bytes.
Bytes SetupAnswer(const Bytes& challenge) {
  Bytes b(64 + 8, 0);
  b[0] = 0xFE;
  b[1] = 'S';
  b[2] = 'M';
  b[3] = 'B';
  b[8] = 0x16;  // STATUS_MORE_PROCESSING_REQUIRED
  b[10] = 0x00;
  b[11] = 0xC0;
  b.insert(b.end(), {0xA1, 0x81, 0x90});  // some SPNEGO bytes before it
  b.insert(b.end(), challenge.begin(), challenge.end());
  return Framed(b);
}

TEST(SmbMethod, ReadsTheNamesOfEachChallengeAndSkipsBadFrames) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    Bytes netbios, dns, noNames{0, 0, 0, 0};
    nvntlm::Av(&netbios, 2, u"NVTESTGRP");
    nvntlm::Av(&netbios, 1, u"NVPEER01");
    nvntlm::Av(&netbios, 0, u"");
    nvntlm::Av(&dns, 1, u"WS02");
    nvntlm::Av(&dns, 2, u"CORP");
    nvntlm::Av(&dns, 3, u"ws02.corp.example");
    nvntlm::Av(&dns, 4, u"corp.example");
    nvntlm::Av(&dns, 1, std::u16string(u"P\u00e9") + char16_t(0xD83D) + char16_t(0xDE00));
    const Bytes errorNegotiate = Framed(Bytes(64, 0xEE));  // an error answer: still sent the set-up
    std::atomic<int> setups{0};
    CTcpPeer two("127.0.0.2", 445, [&](int fd) {
      SmbScript(fd, errorNegotiate, SetupAnswer(nvntlm::Challenge(netbios)), &setups);
    });
    CTcpPeer three("127.0.0.3", 445, [&](int fd) {
      SmbScript(fd, errorNegotiate, SetupAnswer(nvntlm::Challenge(dns)), &setups);
    });
    CTcpPeer four("127.0.0.4", 445, [&](int fd) {
      SmbScript(fd, errorNegotiate, SetupAnswer(nvntlm::Challenge(noNames)), &setups);
    });
    // A frame announcing 9000 bytes, and a CHALLENGE whose information lies
    // past the message.
    CTcpPeer five("127.0.0.5", 445, [&](int fd) {
      Bytes big = Framed(Bytes(9000, 0));
      SmbScript(fd, errorNegotiate, big, &setups);
    });
    CTcpPeer six("127.0.0.6", 445, [&](int fd) {
      SmbScript(fd, errorNegotiate, SetupAnswer(nvntlm::Challenge(netbios, 4000, 100)), &setups);
    });
    CTcpPeer eight("127.0.0.8", 445, [&](int fd) {
      SmbScript(fd, errorNegotiate, Framed(Text("no signature here")), &setups);
    });
    ASSERT_TRUE(two.Ready() && three.Ready() && four.Ready() && five.Ready() && six.Ready() && eight.Ready());
    CSmbMethod smb(0);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, smb.Discover({}, &seen));
    const int n = smb.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7",
                                "127.0.0.8"}, &seen);
    EXPECT_EQ(7, smb.WorkersStarted());
    EXPECT_EQ(6, setups.load());
    ASSERT_EQ(3, n);
    const auto hosts = ByAddress(seen);
    ASSERT_EQ(3u, hosts.size());
    EXPECT_EQ("NVPEER01", hosts.at("127.0.0.2").sys_name);
    EXPECT_EQ("workgroup=NVTESTGRP", hosts.at("127.0.0.2").model);
    EXPECT_EQ("smb", hosts.at("127.0.0.2").method);
    EXPECT_EQ("ws02.corp.example", hosts.at("127.0.0.3").sys_name);
    EXPECT_EQ("domain=corp.example", hosts.at("127.0.0.3").model);
    EXPECT_EQ("", hosts.at("127.0.0.4").sys_name);
    EXPECT_EQ("", hosts.at("127.0.0.4").model);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

// A listener that takes the connection and never answers, and a target
// whose connect stays pending: each is given up at its host's time-out.
TEST(SmbMethod, SilentAndUnreachableTargetsGiveNoHost) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    std::atomic<bool> release{false};
    CTcpPeer silent("127.0.0.2", 445, [&](int fd) {
      uint8_t head[4];
      nvpeer::ReadExactly(fd, head, 4);
      while (!release) usleep(10 * 1000);
    });
    CTcpPeer silentWinrm("127.0.0.2", 5985, [&](int) {
      while (!release) usleep(10 * 1000);
    });
    // Let the peers go before they are joined, on every way out.
    struct Release {
      std::atomic<bool>* flag;
      ~Release() { *flag = true; }
    } releaseFirst{&release};
    ASSERT_TRUE(silent.Ready() && silentWinrm.Ready());
    CSmbMethod smb(300);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, smb.Discover({"127.0.0.2", kBlackholeAddress}, &seen));
    // A WinRM port that accepts is open even when nothing answers the POST.
    CWinrmMethod winrm(300);
    EXPECT_EQ(1, winrm.Discover({"127.0.0.2", kBlackholeAddress}, &seen));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("winrm-http", seen[0].model);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST(SmbMethod, StartsOneWorkerPerTargetUpToFortyEight) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    std::vector<std::string> targets;
    for (int i = 1; i <= 100; ++i) targets.push_back("127.0.1." + std::to_string(i));  // all refused
    CSmbMethod smb(1000);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, smb.Discover(targets, &seen));
    EXPECT_EQ(48, smb.WorkersStarted());
    targets.resize(3);
    EXPECT_EQ(0, smb.Discover(targets, &seen));
    EXPECT_EQ(3, smb.WorkersStarted());
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

// Answers the confirmation POST with the given answer after reading it.
CTcpPeer::Handler HttpAnswer(const std::string& answer) {
  return [answer](int fd) {
    std::string request;
    char buf[512];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;  // the port checks close at once
      request.append(buf, static_cast<size_t>(n));
    }
    nvpeer::SendAll(fd, Text(answer));
  };
}

TEST(WinrmMethod, LabelsEachTargetByItsPortsAndTheConfirmation) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CTcpPeer twoHttp("127.0.0.2", 5985, HttpAnswer("HTTP/1.1 405\r\nServer: Microsoft-HTTPAPI/2.0\r\n\r\n"));
    CTcpPeer twoHttps("127.0.0.2", 5986, nullptr);
    CTcpPeer threeHttp("127.0.0.3", 5985,
                       HttpAnswer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"));
    CTcpPeer fourHttps("127.0.0.4", 5986, nullptr);
    CTcpPeer sixHttp("127.0.0.6", 5985, HttpAnswer("HTTP/1.1 401\r\nwww-authenticate: negotiate\r\n\r\n"));
    ASSERT_TRUE(twoHttp.Ready() && twoHttps.Ready() && threeHttp.Ready() && fourHttps.Ready() && sixHttp.Ready());
    CWinrmMethod winrm(0);
    std::vector<disc_host_t> seen;
    EXPECT_EQ(0, winrm.Discover({}, &seen));
    const int n = winrm.Discover({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}, &seen);
    EXPECT_EQ(5, winrm.WorkersStarted());
    ASSERT_EQ(4, n);
    const auto hosts = ByAddress(seen);
    ASSERT_EQ(4u, hosts.size());
    EXPECT_EQ("winrm-http(confirmed)+https", hosts.at("127.0.0.2").model);
    EXPECT_EQ("winrm", hosts.at("127.0.0.2").method);
    EXPECT_EQ("winrm-http", hosts.at("127.0.0.3").model);
    EXPECT_EQ("winrm-https", hosts.at("127.0.0.4").model);
    EXPECT_EQ("winrm-http(confirmed)", hosts.at("127.0.0.6").model);
    EXPECT_EQ(2, twoHttp.connections.load());  // the check and the confirmation

    std::vector<std::string> targets;
    for (int i = 1; i <= 80; ++i) targets.push_back("127.0.1." + std::to_string(i));
    std::vector<disc_host_t> none;
    EXPECT_EQ(0, winrm.Discover(targets, &none));
    EXPECT_EQ(64, winrm.WorkersStarted());
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
