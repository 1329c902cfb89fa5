// Each failure of the network collectors publishes a reason sentence that
// says why, against real sockets on 127.0.0.1: a closed port (refused), a
// responder that never answers (no answer within the time-out), a name that
// does not resolve and a sensor that lacks a setting.
#include <gtest/gtest.h>

#include <string>

#include "collect/collect_note.h"
#include "collectors/net/net_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

using Collector = int (*)(void*, const CollectJob&, std::vector<nv_reading_t>*);

struct ReasonCase {
  const char* name;
  Collector fn;
  const char* method;
  const char* address;
  const char* cfg;     // "{closed}" and "{silent}" become the ports
  const char* start;   // the reason's first words
  const char* has;     // a part that says why
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

std::string Filled(std::string text, int closed, int silent) {
  for (const auto& [key, port] : {std::pair<std::string, int>{"{closed}", closed}, {"{silent}", silent}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), std::to_string(port));
  }
  return text;
}

const ReasonCase kCases[] = {
    {"TcpRefused", CollectTcp, "tcp", "127.0.0.1", "port={closed};metric=latency", "Refused: 127.0.0.1 (TCP port {closed})",
     "nothing listens on that port"},
    {"TcpBannerRefused", CollectTcp, "tcp", "127.0.0.1", "port={closed};metric=banner", "Refused: 127.0.0.1",
     "refused the connection"},
    {"TcpNoPort", CollectTcp, "tcp", "127.0.0.1", "port=0", "Not asked: this tcp sensor has no port", "between 1 and 65535"},
    {"TcpNoSuchHost", CollectTcp, "tcp", "no-such-host.invalid", "port=22;metric=latency",
     "Not asked: no-such-host.invalid could not be resolved", "address"},
    {"DnsRefused", CollectDns, "dns", "127.0.0.1", "qname=a.test;port={closed}", "DNS: Refused: nothing listens on 127.0.0.1",
     "ICMP port unreachable"},
    {"DnsNoAnswer", CollectDns, "dns", "127.0.0.1", "qname=a.test;port={silent}",
     "DNS: No answer from 127.0.0.1 (UDP port {silent})", "within the time-out of 300 ms"},
    {"DnsNoName", CollectDns, "dns", "127.0.0.1", "port={silent}", "Not asked: this dns sensor has no name", "qname"},
    {"DomainRefused", CollectDomain, "domain", "one.test", "server=127.0.0.1;port={closed}", "DNS: Refused:",
     "(UDP port {closed})"},
    {"NtpRefused", CollectNtp, "ntp", "127.0.0.1", "port={closed}", "NTP: Refused: nothing listens", "UDP port {closed}"},
    {"NtpNoAnswer", CollectNtp, "ntp", "127.0.0.1", "port={silent}", "NTP: No answer from 127.0.0.1", "300 ms"},
    {"SipRefused", CollectSip, "sip", "127.0.0.1", "port={closed}", "SIP: Refused:", "UDP port {closed}"},
    {"SipTcpRefused", CollectSip, "sip", "127.0.0.1", "transport=tcp;port={closed}", "SIP: Refused: 127.0.0.1",
     "TCP port {closed}"},
    {"QosNoAnswer", CollectQos, "qos", "127.0.0.1", "port={silent};count=3", "No answer from the QoS reflector",
     "came back"},
};

class NetCollectorFailureReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(NetCollectorFailureReasons, TheNoteSaysWhy) {
  const ReasonCase& c = GetParam();
  CUdpResponder silent([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>(); });
  const int closed = FreeLoopbackPort();
  int t = 300;
  std::vector<nv_reading_t> out;
  ClearCollectNote();
  const int rc = c.fn(&t, NetJob(c.method, c.address, Filled(c.cfg, closed, silent.Port())), &out);
  CollectNote note;
  TakeCollectNote(&note);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(CollectNote::kFailed, note.code);
  EXPECT_EQ(0u, note.reason.find(Filled(c.start, closed, silent.Port()))) << note.reason;
  EXPECT_NE(std::string::npos, note.reason.find(Filled(c.has, closed, silent.Port()))) << note.reason;
}

INSTANTIATE_TEST_SUITE_P(Loopback, NetCollectorFailureReasons, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& i) { return std::string(i.param.name); });

}  // namespace
