// The "ldap" collector against the test directory (slapd of
// scripts/services.d/slapd.sh): anonymous and user binds over plain LDAP,
// LDAPS and StartTLS, the server certificate checked whenever a password
// goes out, refusals with their reasons, the default ports inside a
// namespace of the test's own, and scripted servers for answers split
// across segments and StartTLS refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/directory/ldap_ber.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/netns_fixture.h"

namespace {

const char kAlice[] = "uid=alice,ou=people,dc=nv,dc=test";

struct Directory {
  std::string host, port, tlsPort, ca, otherCa, dir;
};

bool ReadDirectory(Directory* d) {
  const char* names[] = {"NV_TEST_LDAP_HOST", "NV_TEST_LDAP_PORT", "NV_TEST_LDAPS_PORT", "NV_TEST_LDAP_CA",
                         "NV_TEST_LDAP_OTHER_CA", "NV_SLAPD_DIR"};
  std::string* fields[] = {&d->host, &d->port, &d->tlsPort, &d->ca, &d->otherCa, &d->dir};
  for (int i = 0; i < 6; ++i) {
    const char* v = getenv(names[i]);
    if (!v || !*v) return false;
    *fields[i] = v;
  }
  return true;
}

// One collection: its result, reading and note.
using Outcome = CollectOutcome;

Outcome Collect(const std::string& address, const std::string& cfg, int timeoutMs = 8000) {
  return CollectWithNote(CollectLdap, NetJob("ldap", address, cfg), timeoutMs);
}

class LdapCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ReadDirectory(&d_)) NV_SKIP_OR_FAIL("the test directory is not running (scripts/services.d/slapd.sh)");
    const char* old = getenv("SSL_CERT_FILE");
    oldCertFile_ = old ? old : "";
    hadCertFile_ = old != nullptr;
    setenv("SSL_CERT_FILE", d_.ca.c_str(), 1);
  }
  void TearDown() override {
    if (hadCertFile_) setenv("SSL_CERT_FILE", oldCertFile_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  Directory d_;
  std::string oldCertFile_;
  bool hadCertFile_ = false;
};

TEST_F(LdapCollectorTest, BindsReadMillisecondsOverEveryTransport) {
  const std::string user = std::string("binddn=") + kAlice + ";pass=alice-pw";
  struct Case {
    const char* what;
    std::string cfg;
  };
  const Case cases[] = {
      {"anonymous, plain", "port=" + d_.port},
      {"alice, plain", "port=" + d_.port + ";" + user},
      {"anonymous, LDAPS", "tls=implicit;port=" + d_.tlsPort},
      {"alice, LDAPS", "tls=implicit;port=" + d_.tlsPort + ";" + user},
      {"anonymous, StartTLS", "tls=starttls;port=" + d_.port},
      {"alice, StartTLS", "tls=starttls;port=" + d_.port + ";" + user},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(d_.host, c.cfg);
    EXPECT_EQ(0, o.rc) << c.what << ": " << o.note;
    EXPECT_GE(o.value, 0) << c.what;
    EXPECT_EQ("", o.note) << c.what;
  }
}

TEST_F(LdapCollectorTest, RefusalsGiveMinusOneWithTheirReason) {
  const std::string wrong = std::string("binddn=") + kAlice + ";pass=not-alice";
  const std::string alice = std::string("binddn=") + kAlice + ";pass=alice-pw";
  const Outcome plain = Collect(d_.host, "port=" + d_.port + ";" + wrong);
  EXPECT_EQ(-1, plain.rc);
  EXPECT_NE(std::string::npos, plain.note.find("result code 49 (invalid credentials)")) << plain.note;
  EXPECT_EQ(std::string::npos, plain.note.find("not-alice")) << plain.note;
  const Outcome tls = Collect(d_.host, "tls=starttls;port=" + d_.port + ";" + wrong);
  EXPECT_EQ(-1, tls.rc);
  EXPECT_NE(std::string::npos, tls.note.find("49")) << tls.note;
  const Outcome noServer = Collect("127.0.0.1", "port=" + std::to_string(FreeLoopbackPort()));
  EXPECT_EQ(-1, noServer.rc);
  EXPECT_NE(std::string::npos, noServer.note.find("refused the connection; nothing listens on that port"))
      << noServer.note;

  // A password goes only to a server whose chain leads to a trusted root.
  setenv("SSL_CERT_FILE", d_.otherCa.c_str(), 1);
  for (const std::string& cfg : {"tls=implicit;port=" + d_.tlsPort + ";" + alice,
                                 "tls=starttls;port=" + d_.port + ";" + alice}) {
    const Outcome o = Collect(d_.host, cfg);
    EXPECT_EQ(-1, o.rc) << cfg;
    EXPECT_NE(std::string::npos, o.note.find("certificate trusted")) << cfg << ": " << o.note;
  }
  setenv("SSL_CERT_FILE", d_.ca.c_str(), 1);
  // The certificate names 127.0.0.1 only: a trusted chain for another name
  // gets no password either.
  for (const std::string& cfg : {"tls=implicit;port=" + d_.tlsPort + ";" + alice,
                                 "tls=starttls;port=" + d_.port + ";" + alice}) {
    const Outcome o = Collect("localhost", cfg);
    EXPECT_EQ(-1, o.rc) << cfg;
    EXPECT_NE(std::string::npos, o.note.find("certificate trusted and for this name")) << cfg << ": " << o.note;
  }
  EXPECT_EQ(0, Collect("localhost", "tls=implicit;tls_verify=0;port=" + d_.tlsPort + ";" + alice).rc);
  setenv("SSL_CERT_FILE", d_.otherCa.c_str(), 1);
  // ...unless the sensor turns the check off; anonymous binds never check.
  EXPECT_EQ(0, Collect(d_.host, "tls=implicit;tls_verify=0;port=" + d_.tlsPort + ";" + alice).rc);
  EXPECT_EQ(0, Collect(d_.host, "tls=implicit;port=" + d_.tlsPort).rc);
  EXPECT_EQ(0, Collect(d_.host, "tls=starttls;port=" + d_.port).rc);

  // TLS spoken to the plain port, plain LDAP to the TLS port.
  EXPECT_EQ(-1, Collect(d_.host, "tls=implicit;port=" + d_.port, 3000).rc);
  EXPECT_EQ(-1, Collect(d_.host, "port=" + d_.tlsPort, 3000).rc);

  // Too long to encode: refused before any connection.
  const Outcome longDn = Collect("127.0.0.1", "port=1;binddn=" + std::string(65536, 'd'));
  EXPECT_EQ(-1, longDn.rc);
  EXPECT_NE(std::string::npos, longDn.note.find("65,535")) << longDn.note;
}

TEST_F(LdapCollectorTest, WrongMethodOrNoOutputIsRefused) {
  int t = 2000;
  EXPECT_EQ(-1, CollectLdap(&t, NetJob("radius", d_.host, "port=" + d_.port), nullptr));
  std::vector<nv_reading_t> out(3);
  EXPECT_EQ(-1, CollectLdap(&t, NetJob("radius", d_.host, "port=" + d_.port), &out));
  EXPECT_TRUE(out.empty());
}

// A TCP server on 127.0.0.1 that answers each request it reads with the
// pieces the script gives, each written on its own after a pause.
class CTcpScript {
 public:
  using Script = std::function<std::vector<std::vector<uint8_t>>(int request)>;
  explicit CTcpScript(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CTcpScript() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    uint8_t buf[4096];
    for (int request = 0;; ++request) {
      if (recv(c, buf, sizeof buf, 0) <= 0) break;
      for (const auto& piece : script_(request)) {
        usleep(30000);
        if (send(c, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      }
    }
    close(c);
  }
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::vector<uint8_t> Response(uint8_t opTag, uint8_t code) {
  return {0x30, 0x0C, 0x02, 0x01, 0x01, opTag, 0x07, 0x0A, 0x01, code, 0x04, 0x00, 0x04, 0x00};
}

TEST(LdapCollectorScripted, AnswersSplitAcrossSegmentsAndStartTlsRefused) {
  {
    // A notice of another operation first, then the bind response cut in
    // three segments.
    const std::vector<uint8_t> bind = Response(kLdapBindResponse, 0);
    CTcpScript server([&](int) {
      return std::vector<std::vector<uint8_t>>{Response(0x65, 0), {bind.begin(), bind.begin() + 1},
                                               {bind.begin() + 1, bind.begin() + 9}, {bind.begin() + 9, bind.end()}};
    });
    const Outcome o = Collect("127.0.0.1", "port=" + std::to_string(server.Port()));
    EXPECT_EQ(0, o.rc) << o.note;
  }
  {
    CTcpScript server([](int) { return std::vector<std::vector<uint8_t>>{Response(kLdapExtendedResponse, 52)}; });
    const Outcome o = Collect("127.0.0.1", "tls=starttls;port=" + std::to_string(server.Port()));
    EXPECT_EQ(-1, o.rc);
    EXPECT_NE(std::string::npos, o.note.find("refused StartTLS with result code 52 (unavailable)")) << o.note;
  }
  {
    // More than 4096 bytes without a readable answer.
    CTcpScript server([](int) {
      return std::vector<std::vector<uint8_t>>(3, std::vector<uint8_t>(2000, 0x04));
    });
    const Outcome o = Collect("127.0.0.1", "port=" + std::to_string(server.Port()));
    EXPECT_EQ(-1, o.rc);
    EXPECT_NE(std::string::npos, o.note.find("4096")) << o.note;
  }
}

// Without a port, LDAPS goes to 636 and everything else to 389: a slapd on
// those ports inside a namespace of this test.
TEST_F(LdapCollectorTest, DefaultPortsInANamespaceOfItsOwn) {
  NV_NEED_PROGRAM(slapd, "slapd");
  (void)slapd;
  std::vector<Outcome> got;
  std::string log;
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CScratchDir dir;
        CPeerProcess server;
        if (!StartSlapd(&server, dir.Path(), 389, 636, d_.dir + "/tls", &log)) return;
        got.push_back(Collect("127.0.0.1", ""));
        got.push_back(Collect("127.0.0.1", "tls=starttls"));
        got.push_back(Collect("127.0.0.1", "tls=implicit"));
        got.push_back(Collect("127.0.0.1", "tls=implicit;port=389", 3000));
        log = server.Log();
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  ASSERT_EQ(4u, got.size()) << log;
  EXPECT_EQ(0, got[0].rc) << got[0].note << log;
  EXPECT_EQ(0, got[1].rc) << got[1].note << log;
  EXPECT_EQ(0, got[2].rc) << got[2].note << log;
  EXPECT_EQ(-1, got[3].rc);
}

}  // namespace
