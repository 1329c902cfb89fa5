// The WS-Management backend of the WMI seam against the scripted WinRM
// endpoint (tests/peers/winrm_peer.py) over HTTPS with certificates of the
// HTTP tests' CA: the envelope reader's cases, paging across Pull, a row
// wait ending in TimedOut, WMI faults, a wrong password, wrong certificates,
// http:// refused, the Release of an unfinished enumeration, NTLM logins
// under Negotiate (and python3-winrm's) checked by the peer; then a "wmi"
// sensor and the credential test through the real collector with the peer
// on 10.79.6.2:5986 in a namespace of its own behind a veth pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "protocols/wmi/wmi_browse.h"
#include "protocols/wmi/wmi_capability_queries.h"
#include "protocols/wmi/wmi_collector.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "collectors/mgmt/wmi/wmi_credential_test.h"
#include "protocols/wmi/wmi_failure_text.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "protocols/wmi/wmi_handshake.h"
#include "protocols/wmi/wmi_thread_state.h"
#include "protocols/http/json_reader.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "platform/wmi/winrm/winrm_client.h"
#include "platform/wmi/winrm/winrm_envelope.h"
#include "platform/wmi/winrm/winrm_ntlm.h"
#include "platform/wmi/wmi_text.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "service/net/local_host.h"
#include "tests/protocols/wmi/winrm_peer.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/peer_netns.h"
#include "tests/service/source_tree.h"

namespace {

const char kPassword[] = "Pw-7d1f!secret";

// auth: the peer's login schemes as a JSON list.
std::string HostConfig(int instances, int page, int rowDelayMs, const std::string& auth = "[\"Basic\"]") {
  std::string rows;
  for (int i = 0; i < instances; ++i)
    rows += std::string(i ? "," : "") + "{\"Name\": \"svc" + std::to_string(i) + "\", \"State\": \"Running\"}";
  return std::string("{\"user\": \"CORP\\\\mon\", \"password\": \"") + kPassword + "\", \"auth\": " + auth +
         ", \"page\": " +
         std::to_string(page) + ", \"row_delay_ms\": " + std::to_string(rowDelayMs) +
         ", \"faults\": {\"SELECT * FROM Win32_Broken\": 2147749900}, \"namespaces\": {\"root\\\\cimv2\": {"
         "\"Win32_OperatingSystem\": {\"instances\": [{\"FreePhysicalMemory\": 524288, \"Caption\": null, "
         "\"MUILanguages\": [\"en-US\", \"de-DE\"]}]}, \"Win32_Service\": {\"instances\": [" +
         rows + "]}}}}";
}

std::string Utf8(const std::u16string& s) {
  std::string out;
  WideToUtf8(s, &out);
  return out;
}

// Every row of the query, read in waits of sliceMs: the HRESULT that ended it.
int32_t ReadAll(IWmiServices* services, const std::string& wql, int sliceMs, std::vector<std::string>* names,
                int* timeouts) {
  std::shared_ptr<IWmiEnumObjects> e;
  const int32_t hr = services->ExecQuery(u"WQL", Utf8ToWide(wql), WBEM_FLAG_FORWARD_ONLY, &e);
  if (hr < 0) return hr;
  for (int guard = 0; guard < 1000; ++guard) {
    std::vector<std::shared_ptr<IWmiObject>> got;
    const int32_t r = e->Next(sliceMs, 1, &got);
    if (r == WBEM_S_TIMEDOUT) {
      ++*timeouts;
      continue;
    }
    if (r < 0) return r;
    for (auto& o : got) {
      WmiVariant v;
      if (o->Get(u"name", &v, nullptr) == 0) names->push_back(Utf8(v.text));
    }
    if (r == WMI_S_FALSE) return r;
  }
  return WMI_E_FAIL;
}

TEST(WinRmEnvelope, AnswersFaultsAndRefusedBytes) {
  const std::string env = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                          "xmlns:n=\"http://schemas.xmlsoap.org/ws/2004/09/enumeration\" "
                          "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><s:Body>";
  const std::string end = "</s:Body></s:Envelope>";
  WinRmAnswer a;
  std::string why;
  std::string text = env +
                     "<n:EnumerateResponse><n:EnumerationContext> uuid:1 </n:EnumerationContext><w:Items>"
                     "<p:Win32_Disk xmlns:p=\"urn:x\"><p:Name>C:</p:Name><p:Label xsi:nil=\"true\"/><p:Tag>a</p:Tag>"
                     "<p:Tag>b &amp; c</p:Tag></p:Win32_Disk><w:XmlFragment><Size>10</Size></w:XmlFragment>"
                     "</w:Items></n:EnumerateResponse>" + end;
  ASSERT_EQ(0, ReadWinRmAnswer(text.data(), text.size(), &a, &why)) << why;
  EXPECT_EQ(WinRmAnswer::kEnumerate, a.kind);
  EXPECT_EQ("uuid:1", a.context);
  EXPECT_FALSE(a.endOfSequence);
  ASSERT_EQ(2u, a.items.size());
  EXPECT_EQ("Win32_Disk", a.items[0].className);
  ASSERT_EQ(3u, a.items[0].properties.size());
  EXPECT_TRUE(a.items[0].properties[1].nil);
  EXPECT_TRUE(a.items[0].properties[2].array);
  EXPECT_EQ((std::vector<std::string>{"a", "b & c"}), a.items[0].properties[2].values);
  EXPECT_EQ("", a.items[1].className);
  EXPECT_EQ("10", a.items[1].properties[0].values[0]);

  text = env + "<n:PullResponse><n:Items/><n:EndOfSequence/></n:PullResponse>" + end;
  ASSERT_EQ(0, ReadWinRmAnswer(text.data(), text.size(), &a, &why));
  EXPECT_EQ(WinRmAnswer::kPull, a.kind);
  EXPECT_TRUE(a.endOfSequence);

  // A WMI provider fault: the error code of MSFT_WmiError wins over the
  // WSManFault codes around it; a timed-out Pull keeps its subcode.
  text = env +
         "<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>w:InvalidParameter</s:Value></s:Subcode>"
         "</s:Code><s:Reason><s:Text xml:lang=\"en-US\">Invalid class </s:Text></s:Reason><s:Detail>"
         "<f:WSManFault xmlns:f=\"urn:f\" Code=\"2150858778\"><f:Message><f:ProviderFault><f:WSManFault "
         "Code=\"2150858752\"/><f:ExtendedError><p:MSFT_WmiError xmlns:p=\"urn:e\"><p:error_Code>2147749904"
         "</p:error_Code></p:MSFT_WmiError></f:ExtendedError></f:ProviderFault></f:Message></f:WSManFault>"
         "</s:Detail></s:Fault>" + end;
  ASSERT_EQ(0, ReadWinRmAnswer(text.data(), text.size(), &a, &why));
  EXPECT_EQ(WinRmAnswer::kFault, a.kind);
  EXPECT_EQ("Sender", a.faultCode);
  EXPECT_EQ("InvalidParameter", a.faultSubcode);
  EXPECT_EQ("Invalid class", a.faultReason);
  EXPECT_EQ(0x80041010u, a.detailCode);
  text = env + "<s:Fault><s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>w:TimedOut</s:Value>"
               "</s:Subcode></s:Code><s:Detail><f:WSManFault xmlns:f=\"urn:f\" Code=\"2150858793\"/></s:Detail>"
               "</s:Fault>" + end;
  ASSERT_EQ(0, ReadWinRmAnswer(text.data(), text.size(), &a, &why));
  EXPECT_EQ("TimedOut", a.faultSubcode);
  EXPECT_EQ(2150858793u, a.detailCode);

  const struct {
    std::string bytes;
    const char* why;
  } refused[] = {
      {"", "the answer was empty"},
      {"<s:Envelope", "the answer was not well-formed XML"},
      {"<!DOCTYPE s [<!ENTITY x \"y\">]>" + env + end, "the answer carried a document type declaration"},
      {"<Envelope><Body/></Envelope>", "the answer was not a SOAP 1.2 envelope"},
      {env + end, "the answer had no SOAP body"},
      {std::string(kWinRmMaxAnswerBytes + 1, ' '), "the answer was over 4 MiB"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(-1, ReadWinRmAnswer(r.bytes.data(), r.bytes.size(), &a, &why));
    EXPECT_EQ(r.why, why);
  }
}

TEST(WinRmEnvelope, TheCredentialsTlsVerifyLine) {
  EXPECT_TRUE(UserCredentialTlsVerify("user=a\n"));
  EXPECT_FALSE(UserCredentialTlsVerify("user=a\ntls_verify=0\n"));
  EXPECT_FALSE(UserCredentialTlsVerify("tls_verify=0\r\nuser=a"));
  EXPECT_TRUE(UserCredentialTlsVerify("user=tls_verify=0\n"));
  EXPECT_TRUE(UserCredentialTlsVerify("user=a\ntls_verify=00\n"));
  UserCredential c;
  c.user = "CORP\\mon";
  EXPECT_EQ("user=CORP\\mon\n", UserCredentialText(c));
  c.tlsVerify = false;
  EXPECT_EQ("user=CORP\\mon\ntls_verify=0\n", UserCredentialText(c));
  EXPECT_EQ("CORP\\mon", UserCredentialUser(UserCredentialText(c)));
  EXPECT_FALSE(UserCredentialTlsVerify(UserCredentialText(c)));
  EXPECT_TRUE(WmiKeySkipsTlsCheck("h\\root\\cimv2|u|tls_verify=0"));
  EXPECT_FALSE(WmiKeySkipsTlsCheck("h\\root\\cimv2|u"));
}

TEST(WinRmEnvelope, EndpointsResourceUrisAndRequests) {
  const struct {
    const char* host;
    int rc;
    const char* url;
  } rows[] = {
      {"win1", 0, "https://win1:5986/wsman"},
      {"10.0.0.5", 0, "https://10.0.0.5:5986/wsman"},
      {"fe80::1", 0, "https://[fe80::1]:5986/wsman"},
      {"https://win1.corp:8443", 0, "https://win1.corp:8443/wsman"},
      {"HTTPS://[::1]:5986/wsman", 0, "https://[::1]:5986/wsman"},
      {"http://win1:5985", 1, ""},
      {"win1/../x", -1, ""},
      {"https://win1:99999", -1, ""},
      {"win 1", -1, ""},
      {"", -1, ""},
  };
  for (const auto& r : rows) {
    std::string url;
    EXPECT_EQ(r.rc, WinRmEndpointUrl(r.host, &url)) << r.host;
    if (r.rc == 0) {
      EXPECT_EQ(r.url, url) << r.host;
    }
  }
  EXPECT_EQ("http://schemas.microsoft.com/wbem/wsman/1/wmi/root/cimv2/*", WinRmResourceUri("root\\cimv2"));
  EXPECT_EQ("PT1.500S", WinRmDuration(1500));
  const std::string e = WinRmEnumerateEnvelope("https://h:5986/wsman", WinRmResourceUri("root\\cimv2"),
                                               "SELECT Name FROM Win32_Service WHERE Name = 'a<b'", 500, "uuid:x");
  EXPECT_NE(std::string::npos, e.find("<w:MaxElements>64</w:MaxElements>"));
  EXPECT_NE(std::string::npos, e.find("<w:OperationTimeout>PT0.500S</w:OperationTimeout>"));
  EXPECT_NE(std::string::npos, e.find("Dialect=\"http://schemas.microsoft.com/wbem/wsman/1/WQL\""));
  EXPECT_NE(std::string::npos, e.find("Name = &apos;a&lt;b&apos;"));
}

std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {k[c >> 4], k[c & 15]};
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(WinRmNtlm, TheNtlmV2ProofOfTheProtocolsExampleAndRefusedChallenges) {
  EXPECT_EQ("a4f49c406510bdcab6824ee7c30fd852", Hex(NtlmMd4(Unhex("500061007300730077006f0072006400"))));
  EXPECT_EQ("31d6cfe0d16ae931b73c59d7e0c089c0", Hex(NtlmMd4("")));
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  EXPECT_EQ("e33b4ddc9c38f2199c3e7b164fcc0536", Hex(NtlmMd4(digits)));
  // The challenge of the NTLM protocol's own NTLMv2 example: user "User",
  // domain "Domain", password "Password", no timestamp (time zero).
  const std::string targetInfo = Unhex("02000c0044006f006d00610069006e0001000c005300650072007600650072000000" "0000");
  std::string challenge = Unhex("4e544c4d53535000020000000c000c003000000033828ae20123456789abcdef00000000000000002400"
                                "240044000000");
  challenge += Unhex("44006f006d00610069006e00");  // "Domain" at 48
  challenge.resize(0x44, '\0');
  challenge += targetInfo;
  const uint8_t nonce[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
  std::string message, why;
  ASSERT_EQ(0, NtlmAuthenticateMessage(challenge, NtlmSplitUser("Domain\\User"), "Password", nonce, 0, &message,
                                       &why)) << why;
  ASSERT_GE(message.size(), 64u);
  const auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(message[at]) |
                                                                 (static_cast<uint8_t>(message[at + 1]) << 8)); };
  const size_t ntLen = u16(20), ntAt = u16(24);
  ASSERT_LE(ntAt + ntLen, message.size());
  EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", Hex(message.substr(ntAt, 16)));
  EXPECT_EQ(targetInfo, message.substr(ntAt + 44, targetInfo.size()));
  EXPECT_EQ("User", NtlmSplitUser("Domain\\User").user);
  EXPECT_EQ("mon@corp.example", NtlmSplitUser("mon@corp.example").user);
  EXPECT_EQ("", NtlmSplitUser("mon@corp.example").domain);

  const struct {
    std::string bytes;
    const char* why;
  } refused[] = {
      {"", "the host's NTLM challenge was not a challenge message"},
      {NtlmNegotiateMessage() + std::string(16, '\0'), "the host's NTLM challenge was not a challenge message"},
      {challenge.substr(0, 40) + Unhex("ffff0000ffffff00"),
       "the host's NTLM challenge had its target information out of bounds"},
      {challenge.substr(0, challenge.size() - 6), "the host's NTLM challenge had its target information out of bounds"},
      {challenge.substr(0, 40) + Unhex("0600060030000000") + Unhex("020010004400"),
       "the host's NTLM target information was cut short"},
  };
  for (const auto& r : refused) {
    why.clear();
    EXPECT_EQ(-1, NtlmAuthenticateMessage(r.bytes, {"u", "d"}, "p", nonce, 0, &message, &why)) << r.why;
    EXPECT_EQ(r.why, why);
  }
}

TEST(WinRmNtlm, Base64BothWaysAndRefusedTexts) {
  const struct {
    std::string bytes;
    const char* text;
  } pairs[] = {
      {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\xff\xfe\xfd\0", 4), "//79AA=="},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(p.text, WinRmBase64(p.bytes));
    std::string back = "stale";
    ASSERT_TRUE(WinRmUnbase64(p.text, &back)) << p.text;
    EXPECT_EQ(p.bytes, back) << p.text;
  }
  std::string out;
  const std::vector<std::string> refused = {"TWF",  "TW=u", "T===",      "====", "TWE=TWFu", " TWE",
                                            "TWF\n", "TWE*", "TWFu\r\n", std::string(65540, 'A')};
  for (const std::string& bad : refused)
    EXPECT_FALSE(WinRmUnbase64(bad, &out)) << bad.substr(0, 16);
  EXPECT_TRUE(WinRmUnbase64(std::string(65536, 'A'), &out));
  EXPECT_EQ(49152u, out.size());
}

class WinRmBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1); }
  static WmiConnectTexts Texts(int port, const char* password = kPassword) {
    return {"https://localhost:" + std::to_string(port), "root\\cimv2", "CORP\\mon", password};
  }
};

TEST_F(WinRmBackend, PagingRowWaitsFaultsLoginsAndCertificates) {
  const CTestCerts& certs = CTestCerts::Get();
  CWinRmPeer peer;
  ASSERT_TRUE(peer.Start(HostConfig(150, 64, 0), certs.File("server.pem"), certs.File("server.key")));
  IWmiClient* client = WinRmWmiClient();
  EXPECT_EQ(5986, client->PreCheckPort());
  std::shared_ptr<IWmiServices> services;
  std::string text;
  ASSERT_EQ(0, client->ConnectServer(Texts(peer.Port()), &services, &text)) << peer.Stats();
  ASSERT_TRUE(services);

  // 150 rows in pages of 64: the Enumerate's first page, then two Pulls.
  std::vector<std::string> names;
  int timeouts = 0;
  EXPECT_EQ(WMI_S_FALSE, ReadAll(services.get(), "SELECT Name FROM Win32_Service", 1000, &names, &timeouts));
  ASSERT_EQ(150u, names.size());
  EXPECT_EQ("svc149", names.back());
  EXPECT_EQ(2, peer.Count("pull"));
  EXPECT_EQ(0, peer.Count("bad")) << peer.Stats();

  // Values: a number's text, xsi:nil as null, a repeated element an array.
  std::shared_ptr<IWmiEnumObjects> e;
  ASSERT_EQ(0, services->ExecQuery(u"WQL", u"SELECT * FROM Win32_OperatingSystem", 0, &e));
  std::vector<std::shared_ptr<IWmiObject>> rows;
  ASSERT_EQ(WMI_S_FALSE, e->Next(1000, 4, &rows));
  ASSERT_EQ(1u, rows.size());
  WmiVariant v;
  ASSERT_EQ(0, rows[0]->Get(u"FreePhysicalMemory", &v, nullptr));
  EXPECT_EQ(u"524288", v.text);
  ASSERT_EQ(0, rows[0]->Get(u"Caption", &v, nullptr));
  EXPECT_EQ(VT_NULL, v.vt);
  ASSERT_EQ(0, rows[0]->Get(u"MUILanguages", &v, nullptr));
  EXPECT_EQ(VT_ARRAY | VT_BSTR, v.vt);
  ASSERT_EQ(2u, v.elements.size());
  EXPECT_EQ(u"de-DE", v.elements[1].text);
  EXPECT_EQ(WBEM_E_NOT_FOUND, rows[0]->Get(u"Missing", &v, nullptr));
  EXPECT_EQ(WBEM_E_NOT_SUPPORTED, services->GetObject(u"Win32_Service", 0, nullptr));

  // Faults: the WMI error of the detail as it stands.
  const struct {
    std::string wql;
    std::string ns;
    uint32_t hr;
  } faults[] = {
      {"SELECT * FROM Win32_Nothing", "root\\cimv2", 0x80041010u},
      {"SELECT FROM", "root\\cimv2", 0x80041017u},
      {"SELECT * FROM Win32_Service", "root\\nowhere", 0x8004100Eu},
      {"SELECT * FROM Win32_Broken", "root\\cimv2", 0x8004100Cu},
  };
  for (const auto& f : faults) {
    WmiConnectTexts t = Texts(peer.Port());
    t.wmiNamespace = f.ns;
    std::shared_ptr<IWmiServices> s;
    ASSERT_EQ(0, client->ConnectServer(t, &s, nullptr));
    std::shared_ptr<IWmiEnumObjects> q;
    EXPECT_EQ(static_cast<int32_t>(f.hr), s->ExecQuery(u"WQL", Utf8ToWide(f.wql), 0, &q)) << f.wql;
  }

  // Rows ready only after 3000 ms: waits of 300 ms end in TimedOut until
  // they come (at least twice, however slow a busy machine makes each
  // round); the Pull carried the wait as its OperationTimeout.
  peer.SetConfig(HostConfig(3, 64, 3000));
  names.clear();
  timeouts = 0;
  EXPECT_EQ(WMI_S_FALSE, ReadAll(services.get(), "SELECT Name FROM Win32_Service", 300, &names, &timeouts));
  EXPECT_EQ(3u, names.size());
  EXPECT_GE(timeouts, 2);
  EXPECT_GE(peer.Count("timedout"), 2);
  EXPECT_EQ(0, peer.Count("open_contexts"));

  // An enumeration let go before its end is released.
  peer.SetConfig(HostConfig(150, 10, 0));
  {
    std::shared_ptr<IWmiEnumObjects> early;
    ASSERT_EQ(0, services->ExecQuery(u"WQL", u"SELECT Name FROM Win32_Service", 0, &early));
    rows.clear();
    EXPECT_EQ(WMI_S_OK, early->Next(1000, 1, &rows));
    EXPECT_EQ(1, peer.Count("open_contexts"));
  }
  EXPECT_EQ(1, peer.Count("release"));
  EXPECT_EQ(0, peer.Count("open_contexts"));

  // A wrong password is access denied; an http:// target is refused with
  // its sentence and nothing is sent.
  const int before = peer.Count("requests");
  std::shared_ptr<IWmiServices> none;
  EXPECT_EQ(static_cast<int32_t>(0x80070005u), client->ConnectServer(Texts(peer.Port(), "wrong"), &none, nullptr));
  EXPECT_GT(peer.Count("unauthorized"), 0);
  WmiConnectTexts http = Texts(peer.Port());
  http.host = "http://localhost:" + std::to_string(peer.Port());
  EXPECT_EQ(kWmiWinRmHttpRefusedCode, client->ConnectServer(http, &none, &text));
  EXPECT_EQ("WinRM over HTTP would send the WMI traffic unencrypted; configure an HTTPS listener (port 5986) on the "
            "host",
            text);
  EXPECT_EQ(text, WmiHresultText(static_cast<uint32_t>(kWmiWinRmHttpRefusedCode)));
  EXPECT_EQ(before + 2, peer.Count("requests")) << "the wrong password's probe and its retry only";
  EXPECT_EQ(std::string::npos, peer.Stats().find(kPassword));

  // Certificates: another CA's, and one for another name, are refused
  // unless the credential says tls_verify=0.
  for (const char* base : {"stranger", "other"}) {
    CWinRmPeer bad;
    ASSERT_TRUE(bad.Start(HostConfig(1, 64, 0), certs.File((std::string(base) + ".pem").c_str()),
                          certs.File((std::string(base) + ".key").c_str())));
    WmiConnectTexts t = Texts(bad.Port());
    EXPECT_EQ(kWmiWinRmCertificateCode, client->ConnectServer(t, &none, nullptr)) << base;
    EXPECT_EQ(0, bad.Count("requests")) << base;
    t.tlsVerify = false;
    EXPECT_EQ(0, client->ConnectServer(t, &none, nullptr)) << base;
  }
  // Nothing listens: the listener did not answer.
  const int port = peer.Port();
  peer.Stop();
  EXPECT_EQ(kWmiWinRmUnreachableCode, client->ConnectServer(Texts(port), &none, nullptr));
}

// A host that offers Negotiate only, as WinRM does: NTLM logins of both
// user forms, held for the connection; wrong passwords and other users are
// access denied; python3-winrm's ntlm transport is accepted too.
// With OpenSSL looking for its provider modules where there are none: no
// MD4, so an NTLM login says why, while Basic still logs in. The bool is
// true when all held.
bool LoginsWithoutOpenSslsLegacyProvider(int* failures) {
  const CTestCerts& certs = CTestCerts::Get();
  CWinRmPeer peer;
  if (!peer.Start(HostConfig(1, 64, 0, "[\"Negotiate\"]"), certs.File("server.pem"), certs.File("server.key")))
    return false;
  setenv("OPENSSL_MODULES", "/nonexistent", 1);
  const std::string challenge = Unhex("4e544c4d53535000020000000000000000000000358288e20123456789abcdef");
  const uint8_t nonce[8] = {};
  std::string message;
  std::string why;
  const WmiConnectTexts texts = {"https://localhost:" + std::to_string(peer.Port()), "root\\cimv2", "CORP\\mon",
                                 kPassword};
  std::shared_ptr<IWmiServices> services;
  const bool ntlm = WinRmWmiClient()->ConnectServer(texts, &services, nullptr) == kWmiWinRmNtlmNoMd4Code;
  peer.SetConfig(HostConfig(1, 64, 0));
  const bool basic = WinRmWmiClient()->ConnectServer(texts, &services, nullptr) == 0 && services;
  const bool checks[] = {
      NtlmAuthenticateMessage(challenge, NtlmSplitUser("d\\u"), "secret-pw", nonce, 0, &message, &why) == -1,
      why == kNtlmNoMd4Text,
      !NtlmMd4Available() && NtlmMd4("x").empty(),
      ntlm,
      basic,
  };
  for (bool c : checks) *failures += c ? 0 : 1;
  return true;
}

// In a process of its own: the provider is loaded once per process.
TEST_F(WinRmBackend, WithoutOpenSslsLegacyProviderNtlmSaysWhyAndBasicStillLogsIn) {
  EXPECT_EQ(kNtlmNoMd4Text, WmiHresultText(static_cast<uint32_t>(kWmiWinRmNtlmNoMd4Code)));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [] {
    int failures = 0;
    const bool started = LoginsWithoutOpenSslsLegacyProvider(&failures);
    fprintf(stderr, "started %d failures %d\n", started ? 1 : 0, failures);
    exit(started && failures == 0 ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "started 1 failures 0");
}

TEST_F(WinRmBackend, NtlmLoginsUnderNegotiate) {
  const CTestCerts& certs = CTestCerts::Get();
  CWinRmPeer peer;
  ASSERT_TRUE(peer.Start(HostConfig(3, 64, 0, "[\"Negotiate\"]"), certs.File("server.pem"), certs.File("server.key")));
  IWmiClient* client = WinRmWmiClient();
  const struct {
    const char* user;
    const char* password;
    uint32_t hr;
  } logins[] = {
      {"CORP\\mon", kPassword, 0},
      {"mon@corp", kPassword, 0},
      {"corp\\MON", kPassword, 0},
      {"CORP\\mon", "Wrong-pw-4", 0x80070005u},
      {"mon@corp", "", 0x80070005u},
      {"CORP\\other", kPassword, 0x80070005u},
  };
  int ok = 0, failed = 0;
  for (const auto& l : logins) {
    SCOPED_TRACE(l.user);
    WmiConnectTexts t = Texts(peer.Port(), l.password);
    t.user = l.user;
    std::shared_ptr<IWmiServices> services;
    ASSERT_EQ(static_cast<int32_t>(l.hr), client->ConnectServer(t, &services, nullptr)) << peer.Stats();
    if (l.hr != 0) {
      ++failed;
      EXPECT_EQ(failed, peer.Count("ntlm_failures")) << peer.Stats();
      continue;
    }
    ++ok;
    // Two queries on the connection the login was made on: no new login.
    for (int i = 0; i < 2; ++i) {
      std::vector<std::string> names;
      int timeouts = 0;
      EXPECT_EQ(WMI_S_FALSE, ReadAll(services.get(), "SELECT Name FROM Win32_Service", 1000, &names, &timeouts));
      EXPECT_EQ(3u, names.size());
    }
    EXPECT_EQ(ok, peer.Count("ntlm_logins")) << peer.Stats();
  }
  // The same token under the NTLM scheme, for hosts that offer that.
  peer.SetConfig(HostConfig(3, 64, 0, "[\"NTLM\"]"));
  std::shared_ptr<IWmiServices> services;
  EXPECT_EQ(0, client->ConnectServer(Texts(peer.Port()), &services, nullptr)) << peer.Stats();
  EXPECT_EQ(ok + 1, peer.Count("ntlm_logins"));
  EXPECT_EQ(0, peer.Count("bad")) << peer.Stats();

  // Debian's python3-winrm over its ntlm transport (its MD4 needs OpenSSL's
  // legacy provider on this system).
  peer.SetConfig(HostConfig(3, 64, 0, "[\"Negotiate\"]"));
  const std::string conf = certs.dir + "/openssl-legacy.cnf";
  std::ofstream(conf) << "openssl_conf = init\n[init]\nproviders = p\n[p]\ndefault = d\nlegacy = l\n[d]\nactivate = 1\n"
                         "[l]\nactivate = 1\n";
  for (const char* user : {"CORP\\mon", "mon@corp"}) {
    const std::string cmd = "OPENSSL_CONF=" + conf + " /usr/bin/python3 " +
                            nvtest::SourceFile("bench/collectors/pywinrm_query.py") + " https://localhost:" +
                            std::to_string(peer.Port()) + "/wsman '" + user + "' '" + kPassword + "' " +
                            certs.File("ca.pem") + " 2 'SELECT Name FROM Win32_Service' ntlm 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[512] = {0};
    const bool read = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read) << cmd;
    int n = 0, rows = 0;
    double seconds = 0, cpu = 0;
    EXPECT_EQ(4, sscanf(line, "queries %d seconds %lf cpu %lf rows %d", &n, &seconds, &cpu, &rows)) << line;
    EXPECT_EQ(3, rows) << line;
  }
  EXPECT_EQ(ok + 3, peer.Count("ntlm_logins")) << peer.Stats();
  EXPECT_EQ(std::string::npos, peer.Stats().find(kPassword));
}

// Kerberos under Negotiate through Debian's KDC (krb5-kdc) on loopback in a
// namespace of its own, the peer accepting with python3-gssapi and the
// keytab of HTTP/localhost: a credential in the configuration's default
// realm gets a ticket from its password and logs in, a wrong password is
// refused by the realm (access denied, no NTLM tried), a user of another
// domain logs in by NTLM, no user uses the service's own ticket, and with
// the KDC gone the realm's user logs in by NTLM.
TEST_F(WinRmBackend, KerberosLoginsUnderNegotiate) {
  const CTestCerts& certs = CTestCerts::Get();
  const std::string d = certs.dir + "/krb";
  std::filesystem::create_directories(d);
  std::ofstream(d + "/krb5.conf") << "[libdefaults]\n default_realm = NV.TEST\n dns_lookup_kdc = false\n"
                                     " dns_lookup_realm = false\n rdns = false\n dns_canonicalize_hostname = false\n"
                                     "[realms]\n NV.TEST = {\n  kdc = 127.0.0.1:88\n }\n";
  std::ofstream(d + "/kdc.conf") << "[kdcdefaults]\n kdc_listen = 127.0.0.1:88\n kdc_tcp_listen = 127.0.0.1:88\n"
                                    "[realms]\n NV.TEST = {\n  database_name = " +
                                        d + "/principal\n  key_stash_file = " + d + "/stash\n  acl_file = " + d +
                                        "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + d + "/kdc.log\n";
  setenv("KRB5_CONFIG", (d + "/krb5.conf").c_str(), 1);
  setenv("KRB5_KDC_PROFILE", (d + "/kdc.conf").c_str(), 1);
  setenv("KRB5_KTNAME", (d + "/http.keytab").c_str(), 1);
  const std::string q = " >/dev/null 2>&1";
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        ASSERT_EQ(0, system(("kdb5_util create -s -r NV.TEST -P Master-pw-8 " + q +
                             " && kadmin.local -q 'addprinc -pw " + kPassword + " mon'" + q +
                             " && kadmin.local -q 'addprinc -randkey HTTP/localhost'" + q +
                             " && kadmin.local -q 'ktadd -k " + d + "/http.keytab HTTP/localhost'" + q)
                                .c_str()));
        const pid_t kdc = fork();
        if (kdc == 0) {
          execl("/usr/sbin/krb5kdc", "krb5kdc", "-n", static_cast<char*>(nullptr));
          _exit(127);
        }
        ASSERT_TRUE(CPeerNetns::WaitFor("ss -lnu | grep -q '127.0.0.1:88 '")) << "the KDC did not listen";
        CWinRmPeer peer;
        // The NTLM account of the peer is CORP\mon; Kerberos logins are mon@NV.TEST.
        std::string config = HostConfig(2, 64, 0, "[\"Negotiate\"]");
        config.insert(1, "\"kerberos_user\": \"mon@NV.TEST\", ");
        ASSERT_TRUE(peer.Start(config, certs.File("server.pem"), certs.File("server.key")));
        IWmiClient* client = WinRmWmiClient();
        const struct {
          const char* user;
          const char* password;
          uint32_t hr;
          bool kerberos;  // logged in by Kerberos (each request carries its ticket)
          int ntlm;       // the peer's NTLM logins after it
        } logins[] = {
            {"NV.TEST\\mon", kPassword, 0, true, 0},
            {"mon@nv.test", kPassword, 0, true, 0},
            {"mon@NV.TEST", "Wrong-pw-2", 0x80070005u, false, 0},
            {"CORP\\mon", kPassword, 0, false, 1},
        };
        for (const auto& l : logins) {
          SCOPED_TRACE(l.user);
          const int kerberosBefore = peer.Count("kerberos_logins");
          WmiConnectTexts t = Texts(peer.Port(), l.password);
          t.user = l.user;
          std::shared_ptr<IWmiServices> services;
          ASSERT_EQ(static_cast<int32_t>(l.hr), client->ConnectServer(t, &services, nullptr)) << peer.Stats();
          if (services) {
            std::vector<std::string> names;
            int timeouts = 0;
            EXPECT_EQ(WMI_S_FALSE, ReadAll(services.get(), "SELECT Name FROM Win32_Service", 1000, &names, &timeouts));
            EXPECT_EQ(2u, names.size());
          }
          if (l.kerberos) {
            EXPECT_GE(peer.Count("kerberos_logins"), kerberosBefore + 2) << "the Identify and the query: "
                                                                         << peer.Stats();
          } else {
            EXPECT_EQ(kerberosBefore, peer.Count("kerberos_logins")) << peer.Stats();
          }
          EXPECT_EQ(l.ntlm, peer.Count("ntlm_logins")) << peer.Stats();
        }
        EXPECT_EQ(0, peer.Count("ntlm_failures")) << "a password the realm refused is not tried by NTLM";
        // No user: the service's own ticket, from a private cache.
        ASSERT_EQ(0, system(("echo '" + std::string(kPassword) + "' | KRB5CCNAME=FILE:" + d + "/own.cc kinit mon" + q)
                                .c_str()));
        setenv("KRB5CCNAME", ("FILE:" + d + "/own.cc").c_str(), 1);
        WmiConnectTexts own = Texts(peer.Port(), "");
        own.user = "";
        std::shared_ptr<IWmiServices> services;
        const int kerberosBefore = peer.Count("kerberos_logins");
        EXPECT_EQ(0, client->ConnectServer(own, &services, nullptr)) << peer.Stats();
        EXPECT_EQ(kerberosBefore + 1, peer.Count("kerberos_logins")) << peer.Stats();
        unsetenv("KRB5CCNAME");
        // The realm's KDC gone: the same user logs in by NTLM instead.
        kill(kdc, SIGTERM);
        waitpid(kdc, nullptr, 0);
        std::string ntlmConfig = HostConfig(2, 64, 0, "[\"Negotiate\"]");
        ntlmConfig.replace(ntlmConfig.find("CORP"), 4, "NV.TEST");
        peer.SetConfig(ntlmConfig);
        WmiConnectTexts upn = Texts(peer.Port());
        upn.user = "mon@nv.test";
        EXPECT_EQ(0, client->ConnectServer(upn, &services, nullptr)) << peer.Stats();
        EXPECT_EQ(2, peer.Count("ntlm_logins")) << peer.Stats();
        EXPECT_EQ(std::string::npos, peer.Stats().find(kPassword));
        peer.Stop();
      },
      &why);
  unsetenv("KRB5_CONFIG");
  unsetenv("KRB5_KDC_PROFILE");
  unsetenv("KRB5_KTNAME");
  std::filesystem::remove_all(d);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

TEST_F(WinRmBackend, AWmiSensorAndTheCredentialTestThroughTheCollector) {
  const CTestCerts& certs = CTestCerts::Get();
  // A certificate of the test CA for the peer's address.
  const std::string d = certs.dir;
  std::ofstream(d + "/winrm-peer.ext") << "subjectAltName=IP:10.79.6.2\n";
  const std::string q = " >/dev/null 2>&1";
  ASSERT_EQ(0, system(("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout winrm-peer.key -out "
                       "winrm-peer.csr -subj /CN=10.79.6.2" + q + " && openssl x509 -req -in winrm-peer.csr -CA "
                       "ca.pem -CAkey ca.key -CAcreateserial -days 3 -out winrm-peer.pem -extfile winrm-peer.ext" + q)
                          .c_str()));
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CPeerNetns host;
        ASSERT_TRUE(host.Started());
        const std::string pid = std::to_string(host.Pid());
        ASSERT_EQ(0, system(("ip link add nvw0 type veth peer name nvw1 netns " + pid).c_str()));
        ASSERT_EQ(0, system("ip addr add 10.79.6.1/24 dev nvw0 && ip link set nvw0 up"));
        ASSERT_TRUE(host.Run("ip link set lo up && ip addr add 10.79.6.2/24 dev nvw1 && ip link set nvw1 up"));
        ASSERT_TRUE(CPeerNetns::WaitFor("ip link show nvw0 | grep -q 'state UP'"));
        ResetLocalHostIdentities();
        CWinRmPeer peer;
        ASSERT_TRUE(peer.Start(HostConfig(2, 64, 0, "[\"Negotiate\", \"Basic\"]"), d + "/winrm-peer.pem",
                               d + "/winrm-peer.key", "10.79.6.2",
                               5986, host.Pid()));
        InstallWinRmWmiClient();
        CollectJob job;
        job.method = "wmi";
        job.address = "10.79.6.2";
        job.wmi_class = "Win32_OperatingSystem";
        job.wmi_prop = "FreePhysicalMemory";
        job.wmi_user = "CORP\\mon";
        job.wmi_pass = kPassword;
        WmiCollectorContext context;
        std::vector<nv_reading_t> out;
        BeginCollectContext(nullptr, CollectNowMs() + 20000, -1);
        EXPECT_EQ(0, CollectWmi(&context, job, &out)) << peer.Stats();
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(524288, out[0].value);
        EndCollectContext();
        EXPECT_EQ(1, peer.Count("ntlm_logins")) << "NTLM under Negotiate is preferred to Basic: " << peer.Stats();

        UserCredential cred;
        cred.user = "CORP\\mon";
        cred.password = kPassword;
        CredentialTestResult r;
        TestWmiCredential("10.79.6.2", cred, &r);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ("Win32_OperatingSystem answered", r.message);
        cred.user = "CORP\\mon2";  // a key of its own: not the connection just made
        cred.password = "Bad-pw-93";
        TestWmiCredential("10.79.6.2", cred, &r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(std::string::npos, r.message.find("Bad-pw-93")) << r.message;
        EXPECT_NE(std::string::npos, r.message.find("Access denied (E_ACCESSDENIED)")) << r.message;
        EXPECT_GE(peer.Count("ntlm_failures"), 1) << peer.Stats();
        // The sensor's user with a wrong password: the connection made with
        // the right one does not answer for it.
        cred.user = "CORP\\mon";
        TestWmiCredential("10.79.6.2", cred, &r);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(std::string::npos, r.message.find("Access denied (E_ACCESSDENIED)")) << r.message;
        // The sensor itself with that password says so too.
        job.wmi_pass = "Bad-pw-93";
        out.clear();
        ClearCollectNote();
        BeginCollectContext(nullptr, CollectNowMs() + 20000, -1);
        EXPECT_EQ(-1, CollectWmi(&context, job, &out));
        EndCollectContext();
        CollectNote denied;
        TakeCollectNote(&denied);
        EXPECT_NE(std::string::npos, denied.reason.find("Access denied")) << denied.reason;
        EXPECT_EQ(std::string::npos, denied.reason.find("Bad-pw-93")) << denied.reason;
        job.wmi_pass = kPassword;

        // A certificate that does not name the address is refused, unless
        // the WMI credential says tls_verify=0 (a connection of its own).
        peer.Stop();
        CWinRmPeer misnamed;
        ASSERT_TRUE(misnamed.Start(HostConfig(2, 64, 0), certs.File("server.pem"), certs.File("server.key"),
                                   "10.79.6.2", 5986, host.Pid()));
        job.wmi_user = "CORP\\mon";
        out.clear();
        ClearCollectNote();
        BeginCollectContext(nullptr, CollectNowMs() + 20000, -1);
        EXPECT_EQ(-1, CollectWmi(&context, job, &out));
        CollectNote refused;
        TakeCollectNote(&refused);
        EXPECT_NE(std::string::npos, refused.reason.find("The host's WinRM certificate was refused")) << refused.reason;
        job.wmi_tls_verify = false;
        EXPECT_EQ(0, CollectWmi(&context, job, &out)) << misnamed.Stats();
        ASSERT_EQ(1u, out.size());
        EndCollectContext();
        job.wmi_tls_verify = true;
        // The service list and the class probe keep the credential's switch
        // too: refused with the check, answered without it.
        std::vector<std::string> services;
        EXPECT_EQ(-1, ListWindowsServices("10.79.6.2", "CORP\\mon", kPassword, &services));
        EXPECT_NE(std::string::npos, ThreadWmiOutcome().text.find("The host's WinRM certificate was refused"))
            << ThreadWmiOutcome().text;
        EXPECT_EQ(-1, ReadWmiTemperatures("10.79.6.2", "CORP\\mon", kPassword, "root\\cimv2", "Win32_Service", "",
                                          true));
        EXPECT_EQ(2, ListWindowsServices("10.79.6.2", "CORP\\mon", kPassword, &services, false))
            << ThreadWmiOutcome().text;
        EXPECT_EQ(2, ReadWmiTemperatures("10.79.6.2", "CORP\\mon", kPassword, "root\\cimv2", "Win32_Service", "",
                                         true, false))
            << ThreadWmiOutcome().text;
        // The WMI explorer's instance listing over the same backend, with and
        // without the certificate check.
        WmiExploreRequest ask;
        ask.wmiNamespace = "root\\cimv2";
        ask.wmiClass = "Win32_Service";
        ask.rowCap = 50;
        ask.propertyCap = 50;
        for (const bool verify : {true, false}) {
          SCOPED_TRACE(verify);
          CWmiEnumeratorLive explorer("10.79.6.2", "CORP\\mon", kPassword, WmiHandshakeNowMs() + 20000, false,
                                      verify);
          std::string keyProperty, code;
          std::vector<std::string> labels;
          std::vector<WmiPropertyEntry> properties;
          int truncated = 0;
          const int rows = explorer.ListInstances(ask, &keyProperty, &labels, &properties, &truncated);
          if (verify) {
            EXPECT_EQ(-1, rows);
            EXPECT_NE(std::string::npos, explorer.LastError(&code).find("The host's WinRM certificate was refused"))
                << explorer.LastError(&code);
            continue;
          }
          ASSERT_EQ(2, rows) << explorer.LastError(&code) << misnamed.Stats();
          EXPECT_EQ("Name", keyProperty);
          EXPECT_EQ((std::vector<std::string>{"svc0", "svc1"}), labels);
          ASSERT_EQ(2u, properties.size());
          EXPECT_EQ("State", properties[1].name);
          EXPECT_EQ((std::vector<std::string>{"Running", "Running"}), properties[1].samples);
          EXPECT_EQ(0, truncated);
          std::vector<WmiClassEntry> classes;
          // Class objects are not asked over WS-Management: the listing says so.
          EXPECT_EQ(-1, explorer.ListClasses("root\\cimv2", &classes));
          EXPECT_EQ("Class listings are not available over WinRM until checked on a Windows host; the instances of "
                    "a class named here are listed.",
                    explorer.LastError(&code));
          EXPECT_EQ("query_failed", code);
        }

        // The listener gone: the pre-check of TCP/5986 says so.
        misnamed.Stop();
        job.address = "10.79.6.2";
        job.wmi_user = "CORP\\other";
        out.clear();
        ClearCollectNote();
        BeginCollectContext(nullptr, CollectNowMs() + 20000, -1);
        EXPECT_EQ(-1, CollectWmi(&context, job, &out));
        CollectNote note;
        TakeCollectNote(&note);
        EXPECT_EQ(0u, note.reason.find("TCP/5986 unreachable (refused or unreachable after ")) << note.reason;
        EXPECT_NE(std::string::npos, note.reason.find("its WinRM HTTPS listener")) << note.reason;
        EXPECT_EQ(std::string::npos, note.reason.find(kPassword));
        EndCollectContext();
        WmiThreadStateDestroy(CurrentWmiThreadState());
        InstallWmiClient(nullptr);
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
