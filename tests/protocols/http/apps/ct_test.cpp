// Counting valid certificates of a transparency search answer as a table,
// and the "ct" collector against scripted search services on loopback and on
// the standard port inside a namespace of the test's own.
#include <gtest/gtest.h>

#include <ctime>

#include "protocols/http/apps/ct_count.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

std::string Date(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Three entries around now: two still valid, one expired.
std::string ThreeEntries(int64_t now) {
  return "[{\"id\":1,\"not_after\":\"" + Date(now + 86400) + "\"},{\"id\":2,\"not_after\" : \"" + Date(now - 60) +
         "\"},{\"id\":3,\"not_after\":\"" + Date(now + 3600) + "\"}]";
}

TEST(CtCount, Cases) {
  const int64_t now = 1766000000;  // 2025-12-17T19:33:20Z
  struct Case {
    std::string body;
    int count;
  } cases[] = {
      {ThreeEntries(now), 2},
      {"[]", 0},
      {"<html>404</html>", 0},
      {"{\"not_after\":\"2025-12-17T19:33:21\"}", 1},
      {"{\"not_after\":\"2025-12-17T19:33:20\"}", 0},
      {"{\"not_after\":\"2025-12-18\"}", 1},
      {"{\"not_after\":\"2025-12\"}", 0},
      {"{\"not_after\":\"soon\"}", 0},
      {"{\"not_after\":\"2030-01-01T00:00:00\",\"not_after\":\"2031-01-01T00:00:00\"}", 2},
      {"{\"not_after\":\"2030-01-01", 0},
      {"{\"not_after\" 2030", 0},
      {"{\"not_after\":\"99999999999999-01-01\"}", 0},
      {"{\"not_after\":\"2030--1-01\"}", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CtCountValidCertificates(c.body, now), c.count) << c.body;
}

CollectOutcome Ct(const std::string& address, const std::string& cfg) {
  return CollectWithNote(CollectCt, NetJob("ct", address, cfg), 3000);
}

TEST(CtCollector, ScriptedSearchService) {
  std::string answer;
  CScriptedServer peer([&](const std::string&) { return std::vector<std::string>{answer}; });
  const std::string p = "api_host=127.0.0.1;tls=0;port=" + std::to_string(peer.port) + ";";
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + ThreeEntries(now);
  CollectOutcome o = Ct("example.org", p);
  ASSERT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 2);
  EXPECT_EQ(peer.Requests().back(),
            "GET /?q=%25.example.org&output=json HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "User-Agent: Norvane/1.0\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  o = Ct("192.0.2.7", p + "domain=sub.example.org");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(peer.Requests().back().rfind("GET /?q=%25.sub.example.org&output=json ", 0), 0u);
  o = Ct("10.1.2.3", p);  // the device's address literal as it stands
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(peer.Requests().back().rfind("GET /?q=%25.10.1.2.3&output=json ", 0), 0u);
  // Chunked, cut inside a date.
  answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n[{\"not_after\":\"2999-\r\n";
  answer += "d\r\n01-01T00:00\"}\r\n2\r\n]\n\r\n0\r\n\r\n";
  o = Ct("example.org", p);
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(o.value, 1);
  answer = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>not found</html>";
  o = Ct("example.org", p);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.value, 0);
  answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  EXPECT_EQ(Ct("example.org", p).rc, -1);
  // A list larger than the cap is no count of its first part.
  answer = "HTTP/1.1 200 OK\r\n\r\n[";
  while (answer.size() < 4194304 + 100) answer += "{\"not_after\":\"2999-01-01T00:00:00\"},";
  o = Ct("example.org", p);
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("larger than the 4 MiB cap"), std::string::npos) << o.note;
  // Domains and hosts that would change the request send nothing.
  const int before = peer.Count();
  for (const char* bad : {"domain=a b", "domain=a\r\nX: y", "domain=a/b", "domain=a&output=x"}) {
    o = Ct("example.org", p + bad);
    EXPECT_EQ(o.rc, -1) << bad;
    EXPECT_NE(o.note.find("domain setting"), std::string::npos) << o.note;
  }
  o = Ct("example.org", "api_host=a\tb;tls=0;port=" + std::to_string(peer.port));
  EXPECT_EQ(o.rc, -1);
  EXPECT_NE(o.note.find("api_host"), std::string::npos) << o.note;
  EXPECT_EQ(peer.Count(), before);
}

TEST(CtCollector, TlsPortAndServerName) {
  // A TLS hello reaches the scripted server, which records its first bytes.
  CScriptedServer peer([](const std::string&) { return std::vector<std::string>{}; });
  const std::string port = ";port=" + std::to_string(peer.port);
  EXPECT_EQ(Ct("example.org", "api_host=localhost" + port).rc, -1);
  ASSERT_EQ(peer.Count(), 1);
  EXPECT_EQ(peer.Requests()[0][0], '\x16');
  EXPECT_NE(peer.Requests()[0].find("localhost"), std::string::npos);
  EXPECT_EQ(Ct("example.org", "api_host=127.0.0.1" + port).rc, -1);
  ASSERT_EQ(peer.Count(), 2);
  EXPECT_EQ(peer.Requests()[1][0], '\x16');
  EXPECT_EQ(peer.Requests()[1].find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(peer.Requests()[1].find("localhost"), std::string::npos);
}

TEST(CtCollector, PlainHttpStaysOnPort443) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [] {
        CScriptedServer peer(
            [](const std::string&) {
              return std::vector<std::string>{"HTTP/1.1 200 OK\r\n\r\n[{\"not_after\":\"2999-01-01\"}]"};
            },
            443);
        ASSERT_EQ(peer.port, 443);
        CollectOutcome o = Ct("example.org", "api_host=127.0.0.1;tls=0");
        EXPECT_EQ(o.rc, 0) << o.note;
        EXPECT_EQ(o.value, 1);
        ASSERT_EQ(peer.Count(), 1);
        EXPECT_EQ(peer.Requests()[0].rfind("GET /?q=", 0), 0u);
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
