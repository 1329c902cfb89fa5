// The readers of what name and service discovery answers carry: DNS names
// with compression pointers and the records of an answer, SSDP header
// values, XML element texts, the XAddrs host and the address a WS-Discovery
// answer is recorded under, the NTLM target information and its UTF-16
// names, and the SMB messages the probe sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/methods/dns_wire.h"
#include "discovery/methods/service_answer_texts.h"
#include "discovery/methods/smb_wire.h"
#include "discovery/methods/winrm_signs.h"
#include "discovery/methods/disc_workers.h"
#include "tests/discovery/methods/dns_test_messages.h"
#include "tests/discovery/methods/ntlm_test_messages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nvdns::Header;
using nvdns::Labels;
using nvdns::Put16;
using nvdns::Record;
using nvntlm::Av;
using nvntlm::Challenge;

TEST(DnsReadName, FollowsPointersWithinBoundsAndCountsTheBytesAtTheOffset) {
  struct Case {
    const char* what;
    Bytes buf;
    size_t offset;
    int result;
    const char* name;
    size_t consumed;
  };
  Bytes plain = Labels("ws01.corp.example");
  Bytes withPointer = Labels("corp.example");  // 0..13
  withPointer.insert(withPointer.end(), {4, 'w', 's', '0', '1', 0xC0, 0x00});
  const Case cases[] = {
      {"plain labels", plain, 0, 0, "ws01.corp.example", plain.size()},
      {"label then pointer", withPointer, 14, 0, "ws01.corp.example", 7},
      {"pointer first", {0xC0, 0x02, 1, 'a', 0}, 0, 0, "a", 2},
      {"pointer to itself stops at the step cap", {0xC0, 0x00}, 0, 0, "", 2},
      {"pointer at or past the end", {0xC0, 0x02}, 0, -1, "", 0},
      {"pointer cut after its first byte", {1, 'a', 0xC0}, 0, -1, "a", 0},
      {"label past the end", {5, 'a', 'b'}, 0, -1, "", 0},
      {"label filling the end with no zero", {2, 'a', 'b'}, 0, 0, "ab", 3},
      {"root name", {0}, 0, 0, "", 1},
      {"offset at the end", {0}, 1, 0, "", 0},
      {"length byte of 0x40-0xBF read as a length", {0x41, 'x'}, 0, -1, "", 0},
  };
  for (const Case& c : cases) {
    std::string name = "old";
    size_t consumed = 999;
    EXPECT_EQ(c.result, DnsReadName(c.buf.data(), c.buf.size(), c.offset, &name, &consumed)) << c.what;
    EXPECT_EQ(c.name, name) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(c.consumed, consumed) << c.what;
    }
  }
  // A loop of two pointers is followed 128 times, never more.
  const Bytes loop{1, 'a', 0xC0, 0x00};
  std::string name;
  size_t consumed = 0;
  EXPECT_EQ(0, DnsReadName(loop.data(), loop.size(), 0, &name, &consumed));
  EXPECT_EQ(4u, consumed);
  EXPECT_EQ(64u * 2 - 1, name.size());  // 64 labels "a" joined by dots
}

TEST(DnsAnswerRecords, ReadsAddressAndPointerRecordsAndStopsAtTheFirstFault) {
  Bytes a = Header(1, 2, 0, 1);
  const Bytes q = Labels("_http._tcp.local");
  a.insert(a.end(), q.begin(), q.end());
  Put16(&a, 12);
  Put16(&a, 1);
  Record(&a, {0xC0, 12}, 12, Labels("web._http._tcp.local"));
  Record(&a, Labels("printer.local"), 16, {3, 'a', '=', '1'});
  Record(&a, Labels("printer.local"), 1, {192, 0, 2, 10});
  const std::vector<disc_dns_rr_t> rr = DnsAnswerRecords(a.data(), a.size());
  ASSERT_EQ(3u, rr.size());
  EXPECT_EQ("_http._tcp.local", rr[0].owner);
  EXPECT_EQ(12, rr[0].type);
  EXPECT_EQ("web._http._tcp.local", rr[0].target);
  EXPECT_EQ(16, rr[1].type);
  EXPECT_EQ("", rr[1].address);
  EXPECT_EQ("", rr[1].target);
  EXPECT_EQ("192.0.2.10", rr[2].address);
  EXPECT_EQ("printer.local", rr[2].owner);

  // Cut inside the last record's fixed fields: the first two stay.
  Bytes cut(a.begin(), a.end() - 8);
  EXPECT_EQ(2u, DnsAnswerRecords(cut.data(), cut.size()).size());
  // A question that cannot be read gives no records at all.
  Bytes badQuestion = Header(1, 1);
  badQuestion.insert(badQuestion.end(), {0xC0, 0x7F});
  Record(&badQuestion, Labels("x.local"), 1, {1, 2, 3, 4});
  EXPECT_TRUE(DnsAnswerRecords(badQuestion.data(), badQuestion.size()).empty());
  // An A record with five data bytes keeps no address.
  Bytes five = Header(0, 1);
  Record(&five, Labels("x.local"), 1, {1, 2, 3, 4, 5});
  ASSERT_EQ(1u, DnsAnswerRecords(five.data(), five.size()).size());
  EXPECT_EQ("", DnsAnswerRecords(five.data(), five.size())[0].address);
  // Data announced longer than the datagram ends the reading.
  Bytes over = Header(0, 1);
  Record(&over, Labels("x.local"), 1, {1, 2, 3, 4});
  over[over.size() - 5] = 9;
  EXPECT_TRUE(DnsAnswerRecords(over.data(), over.size()).empty());
  const Bytes eleven(11, 0);
  EXPECT_TRUE(DnsAnswerRecords(eleven.data(), eleven.size()).empty());
}

TEST(DnsPtrQuery, BuildsOneQuestionWithinTheBuffer) {
  uint8_t buf[256];
  const int n = DnsPtrQuery("4.3.2.1.in-addr.arpa", buf, 128);
  ASSERT_EQ(12 + 22 + 4, n);
  EXPECT_EQ(0, buf[0] | buf[1] | buf[2] | buf[3]);
  EXPECT_EQ(1, buf[5]);
  const Bytes want = Labels("4.3.2.1.in-addr.arpa");
  EXPECT_EQ(0, memcmp(buf + 12, want.data(), want.size()));
  EXPECT_EQ(12, buf[n - 3]);
  EXPECT_EQ(1, buf[n - 1]);
  EXPECT_EQ(-1, DnsPtrQuery("a..b", buf, sizeof buf));
  EXPECT_EQ(-1, DnsPtrQuery(std::string(64, 'x') + ".local", buf, sizeof buf));
  EXPECT_EQ(-1, DnsPtrQuery("_services._dns-sd._udp.local", buf, 40));
  EXPECT_GT(DnsPtrQuery("_services._dns-sd._udp.local", buf, 46), 0);
}

TEST(DnsCutLocal, CutsOnlyAFinalLowerCaseLocalAfterAName) {
  EXPECT_EQ("printer", DnsCutLocal("printer.local"));
  EXPECT_EQ(".local", DnsCutLocal(".local"));
  EXPECT_EQ("PRINTER.LOCAL", DnsCutLocal("PRINTER.LOCAL"));
  EXPECT_EQ("a.local.lan", DnsCutLocal("a.local.lan"));
  EXPECT_EQ("x", DnsCutLocal("x.local"));
}

TEST(SsdpHeaderValue, MatchesTheNameWithoutCaseAndWithTheColonRightAfterIt) {
  struct Case {
    const char* what;
    const char* datagram;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"upper case", "HTTP/1.1 200 OK\r\nSERVER: Linux/6 UPnP/1.0 X/1\r\n\r\n", "SERVER", "Linux/6 UPnP/1.0 X/1"},
      {"mixed case, blanks after the colon", "HTTP/1.1 200 OK\r\nServer: \t a b \r\n", "SERVER", "a b "},
      {"lower case", "HTTP/1.1 200 OK\nserver:x\n", "SERVER", "x"},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nSERVER : x\r\n", "SERVER", ""},
      {"first line wins", "HTTP/1.1 200 OK\r\nUSN: one\r\nUSN: two\r\n", "USN", "one"},
      {"name only, no longer than it", "HTTP/1.1 200 OK\r\nUSN\r\n", "USN", ""},
      {"empty value", "HTTP/1.1 200 OK\r\nUSN:\r\nUSN: later\r\n", "USN", ""},
      {"last line without an end", "HTTP/1.1 200 OK\r\nUSN: uuid:1::upnp:rootdevice", "USN", "uuid:1::upnp:rootdevice"},
      {"prefix of a longer name", "HTTP/1.1 200 OK\r\nSERVERS: x\r\n", "SERVER", ""},
      {"none", "", "USN", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value, SsdpHeaderValue(c.datagram, strlen(c.datagram), c.name)) << c.what;
}

bool Tag(const std::string& xml, const char* name, std::string* out) {
  return XmlTagText(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), name, out);
}

TEST(XmlTagText, FindsTheFirstFullElementOfTheLocalName) {
  struct Case {
    const char* what;
    const char* xml;
    bool found;
    const char* text;
  };
  const Case cases[] = {
      {"prefixed", "<wsd:Types>wsdp:Device pub:Computer</wsd:Types>", true, "wsdp:Device pub:Computer"},
      {"other prefix", "<d:Types>x</d:Types>", true, "x"},
      {"no prefix, attributes", "<Types a=\"1\">x</Types>", true, "x"},
      {"empty form skipped for a later full one", "<d:Types/><d:Types>later</d:Types>", true, "later"},
      {"empty form with a blank", "<d:Types />", false, "unchanged"},
      {"trimmed", "<Types>\r\n  a b \t\n</Types>", true, "a b"},
      {"empty element", "<wsd:Types></wsd:Types>", true, ""},
      {"case matters", "<TYPES>x</TYPES>", false, "unchanged"},
      {"a longer name", "<wsd:ProbeTypes>x</wsd:ProbeTypes>", false, "unchanged"},
      {"start tag never closed", "<wsd:Types", false, "unchanged"},
      {"comment passed over", "<!--<Types>no</Types>--><Types>yes</Types>", true, "no"},
      {"end tag not a start", "</Types>x", false, "unchanged"},
      {"text to the end", "<Types>open", true, "open"},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    const char* name = strstr(c.xml, "Address") ? "Address" : "Types";
    EXPECT_EQ(c.found, Tag(c.xml, name, &out)) << c.what;
    EXPECT_EQ(c.text, out) << c.what;
  }
  std::string out = "unchanged";
  EXPECT_TRUE(Tag("<a:Address>urn:uuid:1<b:x/></a:Address>", "Address", &out));
  EXPECT_EQ("urn:uuid:1", out);
  EXPECT_FALSE(XmlTagText(reinterpret_cast<const uint8_t*>("<"), 1, "a", &out));
  EXPECT_FALSE(Tag("<a>x</a>", nullptr, &out));
  EXPECT_FALSE(Tag("<a>x</a>", "a", nullptr));
}

TEST(WsdHostFromXAddrs, TakesTheHostOfTheFirstAddress) {
  EXPECT_EQ("192.0.2.10", WsdHostFromXAddrs("http://192.0.2.10:5357/abc http://[fe80::1]:5357/abc"));
  EXPECT_EQ("printer7", WsdHostFromXAddrs("http://printer7:80/wsd"));
  EXPECT_EQ("192.0.2.1", WsdHostFromXAddrs("192.0.2.1"));
  EXPECT_EQ("", WsdHostFromXAddrs(""));
  EXPECT_EQ("", WsdHostFromXAddrs("http://"));
}

TEST(WsdAnswerAddress, TakesTheXAddrsHostOnlyWhenItIsTheSenderOrATarget) {
  const std::vector<std::string> targets{"192.0.2.10", "192.0.2.11"};
  struct Case {
    const char* host;
    const char* sender;
    const char* address;
  };
  const Case cases[] = {
      {"192.0.2.10", "192.0.2.10", "192.0.2.10"}, {"192.0.2.11", "192.0.2.10", "192.0.2.11"},
      {"198.51.100.7", "192.0.2.10", "192.0.2.10"}, {"printer7", "192.0.2.10", "192.0.2.10"},
      {"", "192.0.2.10", "192.0.2.10"},           {"192.0.2.011", "192.0.2.10", "192.0.2.10"},
      {"10.9.9.9", "10.9.9.9", "10.9.9.9"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address, WsdAnswerAddress(c.host, c.sender, targets)) << c.host;
}

TEST(WsdProbeMessage, IsTheFixedProbeWithTheGivenIdentifier) {
  const std::string m = WsdProbeMessage("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(554u, m.size());
  std::string id;
  ASSERT_TRUE(Tag(m, "MessageID", &id));
  EXPECT_EQ("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", id);
  std::string action;
  ASSERT_TRUE(Tag(m, "Action", &action));
  EXPECT_EQ("http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe", action);
  EXPECT_EQ(std::string::npos, m.find("Scopes"));
  std::string types = "x";
  ASSERT_TRUE(Tag(m, "Types", &types));
  EXPECT_EQ("", types);
  const std::string devices = WsdProbeMessage("0f8fad5b-d9cb-469f-a165-70867728950e", true);
  ASSERT_TRUE(Tag(devices, "Types", &types));
  EXPECT_EQ("wsdp:Device", types);
  EXPECT_NE(std::string::npos, devices.find("xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\""));
}

TEST(NtlmReadTargetInfo, ReadsTheFourNamesWithinTheTargetInformation) {
  Bytes netbios;
  Av(&netbios, 2, u"NVTESTGRP");
  Av(&netbios, 1, u"NVPEER01");
  Av(&netbios, 7, u"xx");
  Av(&netbios, 0, u"");
  Bytes dns = netbios;
  dns.resize(dns.size() - 4);
  Av(&dns, 3, u"nvpeer01.corp.example");
  Av(&dns, 4, u"corp.example");
  Av(&dns, 3, u"later.corp.example");
  Bytes afterEnd = netbios;
  Av(&afterEnd, 3, u"never");
  Bytes cutValue;
  Av(&cutValue, 1, u"WS01");
  Av(&cutValue, 2, u"LONGNAME");
  cutValue.resize(cutValue.size() - 3);
  const Bytes short47 = Challenge(netbios);
  struct Case {
    const char* what;
    Bytes bytes;
    int result;
    const char* netbiosComputer;
    const char* netbiosDomain;
    const char* dnsComputer;
    const char* dnsDomain;
  };
  const Case cases[] = {
      {"netbios names", Challenge(netbios), 0, "NVPEER01", "NVTESTGRP", "", ""},
      {"dns names, a later pair replaces", Challenge(dns), 0, "NVPEER01", "NVTESTGRP", "later.corp.example",
       "corp.example"},
      {"end of list stops the walk", Challenge(afterEnd), 0, "NVPEER01", "NVTESTGRP", "", ""},
      {"a value past the information", Challenge(cutValue), 0, "WS01", "", "", ""},
      {"no names listed", Challenge({0, 0, 0, 0}), 0, "", "", "", ""},
      {"offset past the message", Challenge(netbios, 4000, 100), 1, "", "", "", ""},
      {"offset wrapping around", Challenge(netbios, 0xFFFFFFF0u, 100), 1, "", "", "", ""},
      {"no target information", Challenge({}), 1, "", "", "", ""},
      {"not a CHALLENGE", Challenge(netbios, 56, 0, 1), 1, "", "", "", ""},
      {"shorter than 48 bytes", Bytes(short47.begin(), short47.begin() + 47), 1, "", "", "", ""},
  };
  for (const Case& c : cases) {
    smb_ntlm_names_t n;
    EXPECT_EQ(c.result, NtlmReadTargetInfo(c.bytes.data(), c.bytes.size(), &n)) << c.what;
    EXPECT_EQ(c.netbiosComputer, n.netbios_computer) << c.what;
    EXPECT_EQ(c.netbiosDomain, n.netbios_domain) << c.what;
    EXPECT_EQ(c.dnsComputer, n.dns_computer) << c.what;
    EXPECT_EQ(c.dnsDomain, n.dns_domain) << c.what;
  }
  const Bytes framed = [&] {
    Bytes b(20, 0xAA);
    const Bytes c = Challenge(netbios);
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }();
  EXPECT_EQ(20, NtlmFindSignature(framed.data(), framed.size()));
  EXPECT_EQ(-1, NtlmFindSignature(framed.data(), 27));
}

TEST(Utf16LeToUtf8, JoinsSurrogatePairsAndMendsLoneHalves) {
  struct Case {
    const char* what;
    std::u16string text;
    const char* utf8;
  };
  const Case cases[] = {
      {"ascii", u"WS01", "WS01"},
      {"two bytes", u"caf\u00e9", "caf\xc3\xa9"},
      {"three bytes", u"\u20ac", "\xe2\x82\xac"},
      {"a pair outside the basic plane", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},
      {"a lone high half", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xef\xbf\xbd" "b"},
      {"a lone low half", std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
      {"a high half at the end", std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    Bytes b;
    for (char16_t u : c.text) {
      b.push_back(static_cast<uint8_t>(u));
      b.push_back(static_cast<uint8_t>(u >> 8));
    }
    EXPECT_EQ(c.utf8, Utf16LeToUtf8(b.data(), b.size())) << c.what;
  }
  const uint8_t odd[] = {'A', 0, 'B'};
  EXPECT_EQ("A", Utf16LeToUtf8(odd, sizeof odd));
}

TEST(SmbMessages, NegotiateAndSessionSetupCarryTheFixedFields) {
  uint8_t negotiate[kSmbNegotiateBytes];
  SmbNegotiateRequest(negotiate);
  EXPECT_EQ(0, memcmp(negotiate, "\xFESMB", 4));
  EXPECT_EQ(64, negotiate[4]);
  EXPECT_EQ(0, negotiate[12]);
  EXPECT_EQ(1, negotiate[14]);
  EXPECT_EQ(36, negotiate[64]);
  EXPECT_EQ(4, negotiate[66]);
  EXPECT_EQ(1, negotiate[68]);
  const uint8_t dialects[] = {0x02, 0x02, 0x10, 0x02, 0x00, 0x03, 0x02, 0x03};
  EXPECT_EQ(0, memcmp(negotiate + 100, dialects, 8));

  uint8_t ntlm[kNtlmNegotiateBytes];
  NtlmNegotiateMessage(ntlm);
  uint8_t token[kSpnegoMaxToken];
  ASSERT_EQ(66, SpnegoWrapNtlm(ntlm, sizeof ntlm, token));
  const uint8_t head[] = {0x60, 0x40, 0x06, 0x06, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x02, 0xA0, 0x36,
                          0x30, 0x34, 0xA0, 0x0E, 0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04,
                          0x01, 0x82, 0x37, 0x02, 0x02, 0x0A, 0xA2, 0x22, 0x04, 0x20};
  EXPECT_EQ(0, memcmp(token, head, sizeof head));
  EXPECT_EQ(0, memcmp(token + 34, ntlm, 32));
  EXPECT_EQ(0x07, ntlm[12]);
  EXPECT_EQ(0x82, ntlm[13]);
  // A message long enough for two-byte lengths still fits; one too long does not.
  const Bytes long200(200, 1);
  const int n = SpnegoWrapNtlm(long200.data(), long200.size(), token);
  ASSERT_GT(n, 200);
  EXPECT_EQ(0x81, token[1]);
  const Bytes long250(250, 1);
  EXPECT_EQ(-1, SpnegoWrapNtlm(long250.data(), long250.size(), token));

  uint8_t setup[88 + kSpnegoMaxToken];
  ASSERT_EQ(88u + 66, SmbSessionSetupRequest(token, 66, setup, sizeof setup));
  EXPECT_EQ(1, setup[12]);
  EXPECT_EQ(1, setup[24]);
  EXPECT_EQ(25, setup[64]);
  EXPECT_EQ(1, setup[67]);
  EXPECT_EQ(88, setup[76]);
  EXPECT_EQ(66, setup[78]);
}

TEST(WinrmSigns, SearchesTheWholeAnswerWithoutCase) {
  struct Case {
    const char* answer;
    bool winrm;
  };
  const Case cases[] = {
      {"HTTP/1.1 405\r\nServer: Microsoft-HTTPAPI/2.0\r\n\r\n", true},
      {"HTTP/1.1 401\r\nWWW-Authenticate: Negotiate\r\n\r\n", true},
      {"HTTP/1.1 401\r\nwww-authenticate: negotiate\r\n\r\n", true},
      {"HTTP/1.1 401\r\nWWW-Authenticate: Kerberos\r\n\r\n", true},
      {"HTTP/1.1 401\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", false},
      {"HTTP/1.1 200\r\nContent-Type: application/soap+xml\r\n\r\n", true},
      {"HTTP/1.1 404\r\n\r\n/WSMAN not here", true},
      {"HTTP/1.1 200 OK\r\nServer: nginx\r\n\r\nNegotiate", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.winrm, WinrmAnswerLooksLikeWinrm(c.answer)) << c.answer;
  EXPECT_TRUE(ContainsNoCase("abcDEF", "cdE"));
  EXPECT_FALSE(ContainsNoCase("abc", nullptr));
}

TEST(WinrmLabel, SaysWhatTheChecksFound) {
  struct Case {
    bool http, https;
    int confirmation;
    const char* label;
  };
  const Case cases[] = {
      {true, false, 1, "winrm-http(confirmed)"}, {true, true, 1, "winrm-http(confirmed)+https"},
      {true, false, 0, "winrm-http"},            {true, true, 0, "winrm-http+https"},
      {false, true, -1, "winrm-https"},          {false, false, -1, ""},
      {true, false, -1, "winrm"},                {true, true, -1, "winrm+https"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.label, WinrmLabel(c.http, c.https, c.confirmation)) << c.label;
}

TEST(DiscWorkerTimes, TheRunAndPerHostTimeOutsFollowTheMethodTimeOut) {
  struct Case {
    int timeout, runDefault, hostCap, run, host;
  };
  const Case cases[] = {
      {0, 4000, 800, 4000, 800},   {-5, 4000, 800, 4000, 800}, {500, 4000, 800, 500, 500},
      {1000, 4000, 800, 1000, 800}, {0, 3000, 500, 3000, 500},  {300, 3000, 500, 300, 300},
      {1000, 3000, 500, 1000, 500}, {800, 4000, 800, 800, 800},
  };
  for (const Case& c : cases) {
    const disc_worker_times_t t = DiscWorkerTimes(c.timeout, c.runDefault, c.hostCap);
    EXPECT_EQ(c.run, t.run_ms) << c.timeout;
    EXPECT_EQ(c.host, t.host_ms) << c.timeout;
  }
  EXPECT_EQ(3, DiscWorkerCount(3, 48));
  EXPECT_EQ(48, DiscWorkerCount(100, 48));
  EXPECT_EQ(64, DiscWorkerCount(80, 64));
  EXPECT_EQ(5, DiscWorkerCount(5, 64));
  EXPECT_EQ(0, DiscWorkerCount(0, 64));
}

}  // namespace
