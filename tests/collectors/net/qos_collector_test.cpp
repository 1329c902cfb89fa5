// "qos" against our reflector and scripted reflectors on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "collectors/net/net_collectors.h"
#include "collectors/net/qos_packet.h"
#include "collectors/net/qos_reflector.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/netns_fixture.h"

namespace {

int Qos(int port, const std::string& cfg, double* v, int t = 500) {
  return RunNet(CollectQos, &t, NetJob("qos", "127.0.0.1", cfg + ";port=" + std::to_string(port)), v);
}

CUdpResponder::Script Echo(int copies) {
  return [copies](const std::vector<uint8_t>& q) { return std::vector<std::vector<uint8_t>>(copies, q); };
}

}  // namespace

TEST(QosCollector, MetricsAgainstOurReflector) {
  CQosReflector reflector(0, "");
  ASSERT_EQ(reflector.Start(nullptr), 0);
  double v = -1;
  EXPECT_EQ(Qos(reflector.BoundPort(), "metric=loss_pct;count=10", &v), 0);
  EXPECT_EQ(v, 0.0);
  for (const char* metric : {"rtt_avg_ms", "rtt_max_ms", "jitter_ms", "reorder_pct", "misspelt"}) {
    EXPECT_EQ(Qos(reflector.BoundPort(), std::string("count=5;metric=") + metric, &v), 0) << metric;
    EXPECT_GE(v, 0.0) << metric;
  }
  EXPECT_EQ(RunNet(CollectQos, nullptr, NetJob("icmp", "127.0.0.1", ""), &v), -1);
}

TEST(QosCollector, TrainShapeFollowsTheClampedSettings) {
  struct {
    std::string cfg;
    int packets, bytes;
  } cases[] = {{"count=1", 2, 64}, {"count=500;size=20", 200, 20}, {"count=3;size=8", 3, 16}, {"count=2;size=5000", 2, 1400}};
  for (const auto& c : cases) {
    CUdpResponder r(Echo(1));
    double v = -1;
    ASSERT_EQ(Qos(r.Port(), c.cfg + ";metric=loss_pct", &v), 0) << c.cfg;
    EXPECT_EQ(v, 0.0);
    const std::vector<int> sizes = r.Sizes();
    EXPECT_EQ(static_cast<int>(sizes.size()), c.packets) << c.cfg;
    for (int s : sizes) EXPECT_EQ(s, c.bytes) << c.cfg;
  }
}

TEST(QosCollector, DuplicatesReorderingAndSilence) {
  double v = -1;
  {
    CUdpResponder twice(Echo(2));
    ASSERT_EQ(Qos(twice.Port(), "count=4;metric=loss_pct", &v), 0);
    EXPECT_EQ(v, 0.0);
  }
  {
    // Holds packet 1 back and sends it after packet 2: arrival 0, 2, 1, 3.
    std::vector<uint8_t> held;
    CUdpResponder late([&](const std::vector<uint8_t>& q) {
      uint16_t seq = 0;
      ParseQosPacket(q.data(), static_cast<int>(q.size()), &seq, nullptr);
      if (seq == 1) {
        held = q;
        return std::vector<std::vector<uint8_t>>{};
      }
      if (seq == 2) return std::vector<std::vector<uint8_t>>{q, held};
      return std::vector<std::vector<uint8_t>>{q};
    });
    ASSERT_EQ(Qos(late.Port(), "count=4;metric=reorder_pct", &v), 0);
    EXPECT_EQ(v, 25.0);
  }
  {
    // One echo only: loss from the rest, no jitter.
    CUdpResponder once([](const std::vector<uint8_t>& q) {
      uint16_t seq = 0;
      ParseQosPacket(q.data(), static_cast<int>(q.size()), &seq, nullptr);
      return seq == 0 ? std::vector<std::vector<uint8_t>>{q} : std::vector<std::vector<uint8_t>>{};
    });
    // The one echo is awaited for a second: a busy machine may run the
    // responder late.
    ASSERT_EQ(Qos(once.Port(), "count=4;gap_ms=5;metric=loss_pct", &v, 1000), 0);
    EXPECT_EQ(v, 75.0);
    ASSERT_EQ(Qos(once.Port(), "count=4;gap_ms=5;metric=jitter_ms", &v, 1000), 0);
    EXPECT_EQ(v, 0.0);
  }
  {
    // Foreign datagrams never count.
    CUdpResponder foreign([](const std::vector<uint8_t>& q) {
      std::vector<uint8_t> r = q;
      r[5] = 2;
      return std::vector<std::vector<uint8_t>>{r};
    });
    EXPECT_EQ(Qos(foreign.Port(), "count=3;gap_ms=5", &v, 100), -1);
  }
}

TEST(QosReflector, AnswersOthersOnlyWhenConfigured) {
  std::string why;
  const bool ran = RunInPrivateNetns("ip addr add 192.0.2.5/32 dev lo", [&] {
    for (const char* peers : {"", "192.0.2.0/24"}) {
      CQosReflector reflector(0, peers);
      ASSERT_EQ(reflector.Start(nullptr), 0);
      double v = -1;
      int t = 200;
      const int rc = RunNet(CollectQos, &t,
                            NetJob("qos", "192.0.2.5", "count=2;gap_ms=5;port=" + std::to_string(reflector.BoundPort())),
                            &v);
      EXPECT_EQ(rc, *peers ? 0 : -1) << "peers '" << peers << "'";
    }
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}
