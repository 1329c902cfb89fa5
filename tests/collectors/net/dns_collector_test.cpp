// "dns" and "domain" against dnsmasq on 127.0.0.1, and scripted responders
// for the replies dnsmasq does not give.
#include <gtest/gtest.h>

#include <memory>

#include "collectors/net/dns_message.h"
#include "collectors/net/net_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

class DnsmasqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindProgram("dnsmasq");
    if (program_.empty()) return;
    port_ = FreeLoopbackPort();
    const std::string p = std::to_string(port_);
    peer_ = std::make_unique<CPeerProcess>();
    ASSERT_TRUE(peer_->Start({program_, "-k", "-z", "-C", "/dev/null", "--no-resolv", "--no-hosts", "--pid-file=",
                              "--user=root", "--listen-address=127.0.0.1", "-p", p, "--local=/test/",
                              "--host-record=h.test,10.0.0.9,2001:db8::1", "--cname=c.test,h.test",
                              "--txt-record=one.test,v=spf1 -all", "--txt-record=two.test,v=spf1 a",
                              "--txt-record=two.test,v=spf1 mx", "--txt-record=upper.test,V=SPF1 -all",
                              "--txt-record=_dmarc.none.test,v=DMARC1; p=none; sp=reject",
                              "--txt-record=_dmarc.rej.test,v=DMARC1;p=reject",
                              "--txt-record=_dmarc.nop.test,v=DMARC1; rua=mailto:a@b.test",
                              "--txt-record=_dmarc.q.test,v=DMARC1; p=quarantine",
                              "--dns-rr=signed.test,48,0101030803010001aabbcc"},
                             scratch_.Path() + "/dnsmasq.log"));
    int t = 300;
    double v = 0;
    ASSERT_TRUE(WaitUntil([&] { return Dns("qname=h.test", &t, &v) == 0; }, 5000)) << peer_->Log();
  }

  int Dns(const std::string& cfg, int* t, double* v) {
    return RunNet(CollectDns, t, NetJob("dns", "127.0.0.1", cfg + ";port=" + std::to_string(port_)), v);
  }
  int Domain(const std::string& cfg, double* v) {
    int t = 1000;
    return RunNet(CollectDomain, &t,
                  NetJob("domain", "ignored.test", cfg + ";server=127.0.0.1;port=" + std::to_string(port_)), v);
  }

  std::string program_;
  int port_ = 0;
  CScratchDir scratch_;
  std::unique_ptr<CPeerProcess> peer_;
};

#define NEED_DNSMASQ()                                                         \
  if (program_.empty()) {                                                      \
    const char* ci = getenv("CI");                                             \
    if (ci && std::string(ci) == "true") FAIL() << "dnsmasq is missing";       \
    GTEST_SKIP() << "dnsmasq is not installed";                                \
  }

}  // namespace

TEST_F(DnsmasqTest, DnsMetricsAgainstARealServer) {
  NEED_DNSMASQ();
  int t = 1000;
  struct {
    std::string cfg;
    int rc;
    double value;  // < 0: only rc is checked
  } cases[] = {
      {"qname=h.test", 0, -1},
      {"qname=h.test;metric=answers", 0, 1},
      {"qname=c.test;metric=answers", 0, 2},
      {"qname=h.test;metric=match;expect=10.0.0.9", 0, 1},
      {"qname=h.test;metric=match;expect=10.0.0.8", 0, 0},
      {"qname=h.test;qtype=aaaa;metric=match;expect=2001:db8:0:0:0:0:0:1", 0, 1},
      {"qname=h.test;qtype=aaaa;metric=match;expect=2001:db8::1", 0, 0},
      {"qname=gone.test", -1, 0},
      {"qname=gone.test;metric=match;expect=10.0.0.9", 0, 0},
      {"qname=h.test;metric=match", -1, 0},
      {"qname=h..test", -1, 0},
      {"", -1, 0},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(Dns(c.cfg, &t, &v), c.rc) << c.cfg;
    if (c.rc == 0 && c.value >= 0) {
      EXPECT_EQ(v, c.value) << c.cfg;
    }
    if (c.rc == 0 && c.value < 0) {
      EXPECT_GT(v, 0.0) << c.cfg;
    }
  }
}

TEST_F(DnsmasqTest, DomainChecksAgainstARealServer) {
  NEED_DNSMASQ();
  struct {
    std::string cfg;
    int rc;
    double value;
  } cases[] = {
      {"check=spf;domain=one.test", 0, 1},
      {"check=spf;domain=two.test", 0, 0},
      {"check=spf;domain=upper.test", 0, 0},
      {"domain=one.test", 0, 1},
      {"check=dmarc;domain=none.test", 0, 0},
      {"check=dmarc;domain=rej.test", 0, 1},
      {"check=dmarc;domain=q.test", 0, 1},
      {"check=dmarc;domain=nop.test", 0, 0},
      {"check=dnssec;domain=signed.test", 0, 1},
      {"check=dnssec;domain=one.test", 0, 0},
      {"check=txt_present;domain=one.test;contains=-all", 0, 1},
      {"check=txt_present;domain=one.test;contains=+all", 0, 0},
      {"check=txt_present;domain=one.test", 0, 0},
      {"check=bogus;domain=one.test", -1, 0},
      {"check=spf;domain=bad..name", -1, 0},
  };
  for (const auto& c : cases) {
    double v = -1;
    EXPECT_EQ(Domain(c.cfg, &v), c.rc) << c.cfg;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.value) << c.cfg;
    }
  }
  int t = 300;
  double v = 0;
  EXPECT_EQ(RunNet(CollectDomain, &t, NetJob("domain", "one.test", "server=localhost;port=" + std::to_string(port_)), &v),
            -1);
  EXPECT_EQ(RunNet(CollectDomain, &t, NetJob("dns", "one.test", "server=127.0.0.1"), &v), -1);
}

TEST(DnsCollector, ForgedRepliesAreDroppedAndTheRealOneCounts) {
  // First a reply with another id, then one with another question, then the
  // real one: only the last may count.
  CUdpResponder forger([](const std::vector<uint8_t>& q) {
    std::vector<uint8_t> ok = q;
    ok[2] = 0x81;
    ok[3] = 0x80;
    std::vector<uint8_t> otherId = ok;
    otherId[0] ^= 0xFF;
    std::vector<uint8_t> otherName = ok;
    otherName[13] ^= 0x01;
    ok[7] = 1;
    const std::vector<uint8_t> rr = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 9};
    ok.insert(ok.end(), rr.begin(), rr.end());
    return std::vector<std::vector<uint8_t>>{otherId, otherName, ok};
  });
  int t = 1000;
  double v = 0;
  ASSERT_EQ(RunNet(CollectDns, &t,
                   NetJob("dns", "127.0.0.1", "qname=h.test;metric=match;expect=10.0.0.9;port=" +
                                                  std::to_string(forger.Port())),
                   &v),
            0);
  EXPECT_EQ(v, 1.0);
  CUdpResponder liar([](const std::vector<uint8_t>& q) {
    std::vector<uint8_t> r = q;
    r[0] ^= 0xFF;
    r[2] = 0x81;
    return std::vector<std::vector<uint8_t>>{r};
  });
  t = 300;
  EXPECT_EQ(RunNet(CollectDns, &t, NetJob("dns", "127.0.0.1", "qname=h.test;port=" + std::to_string(liar.Port())), &v),
            -1);
}
