// "ntp" against chronyd on 127.0.0.1 and scripted servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "collectors/net/net_collectors.h"
#include "collectors/net/ntp_packet.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

void PutTime(uint8_t* p, double t) {
  const double whole = std::floor(t);
  const uint64_t s = static_cast<uint64_t>(whole);
  const uint32_t f = static_cast<uint32_t>((t - whole) * 4294967296.0);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(s >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(f >> (24 - 8 * i));
}

// A server skew seconds off our clock answering in the given mode/stratum;
// echoOrigin false leaves the origin timestamp zero.
CUdpResponder::Script Server(double skew, int mode, int stratum, bool echoOrigin) {
  return [=](const std::vector<uint8_t>& q) {
    std::vector<uint8_t> r(48, 0);
    if (q.size() < 48) return std::vector<std::vector<uint8_t>>{};
    r[0] = static_cast<uint8_t>(0x20 | mode);
    r[1] = static_cast<uint8_t>(stratum);
    r[10] = 0x80;
    if (echoOrigin) std::memcpy(r.data() + 24, q.data() + 40, 8);
    const double now = NtpHostTime() + skew;
    PutTime(r.data() + 32, now);
    PutTime(r.data() + 40, now);
    return std::vector<std::vector<uint8_t>>{r};
  };
}

int Ntp(int port, const std::string& metric, int t, double* v) {
  return RunNet(CollectNtp, &t, NetJob("ntp", "127.0.0.1", "metric=" + metric + ";port=" + std::to_string(port)), v);
}

}  // namespace

TEST(NtpCollector, ScriptedServers) {
  struct {
    double skew;
    int mode, stratum;
    bool origin;
    std::string metric;
    int rc;
    double value, tolerance;
  } cases[] = {
      {-2.5, 4, 2, true, "offset", 0, 2500, 50},
      {2.5, 4, 2, true, "offset", 0, 2500, 50},
      {2.5, 4, 2, true, "misspelt", 0, 2500, 50},
      {0, 4, 3, true, "stratum", 0, 3, 0},
      {0, 4, 3, true, "root_dispersion", 0, 500, 0},
      {0, 2, 3, true, "stratum", 0, 3, 0},
      {0, 5, 3, true, "stratum", -1, 0, 0},
      {0, 4, 16, true, "stratum", -1, 0, 0},
      {0, 4, 16, true, "offset", -1, 0, 0},
      {0, 4, 0, true, "offset", -1, 0, 0},
      {0, 4, 2, false, "offset", -1, 0, 0},
  };
  for (const auto& c : cases) {
    CUdpResponder server(Server(c.skew, c.mode, c.stratum, c.origin));
    double v = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ntp(server.Port(), c.metric, 300, &v), c.rc) << c.metric << " mode " << c.mode << " stratum " << c.stratum;
    const double roundTripMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (c.rc == 0) {
      // The scripted server stamps its receive and transmit times when it
      // answers: a query that waited for its thread on a busy machine moves
      // the offset by up to half the round trip, as for any SNTP server.
      const double slack = c.tolerance > 0 ? roundTripMs / 2 : 0;
      EXPECT_NEAR(v, c.value, c.tolerance + slack) << c.metric << " round trip " << roundTripMs << " ms";
    }
  }
  double v = 0;
  int t = 200;
  EXPECT_EQ(RunNet(CollectNtp, &t, NetJob("ntp", "", ""), &v), -1);
  EXPECT_EQ(RunNet(CollectNtp, &t, NetJob("sntp", "127.0.0.1", ""), &v), -1);
  EXPECT_EQ(Ntp(FreeLoopbackPort(), "offset", 200, &v), -1);  // nobody listens
}

TEST(NtpCollector, ChronydAnswers) {
  NV_NEED_PROGRAM(chronyd, "chronyd");
  CScratchDir dir;
  const int port = FreeLoopbackPort();
  const std::string conf = dir.Path() + "/chrony.conf";
  std::ofstream(conf) << "port " << port << "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                      << "cmdport 0\npidfile " << dir.Path() << "/chronyd.pid\n";
  CPeerProcess peer;
  ASSERT_TRUE(peer.Start({chronyd, "-d", "-x", "-u", "root", "-f", conf}, dir.Path() + "/chronyd.log"));
  double v = 0;
  ASSERT_TRUE(WaitUntil([&] { return Ntp(port, "stratum", 300, &v) == 0; }, 8000)) << peer.Log();
  EXPECT_EQ(v, 8.0);
  ASSERT_EQ(Ntp(port, "offset", 1000, &v), 0);
  EXPECT_GE(v, 0.0);
  ASSERT_EQ(Ntp(port, "root_dispersion", 1000, &v), 0);
  EXPECT_GE(v, 0.0);
}
