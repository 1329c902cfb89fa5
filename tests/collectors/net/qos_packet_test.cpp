// QoS packet format and train figures.
#include "collectors/net/qos_packet.h"

#include <gtest/gtest.h>

TEST(QosPacket, ValidationAndRoundTrip) {
  std::vector<unsigned char> p = BuildQosPacket(0x0102, 0x1122334455667788ULL, 8);
  ASSERT_EQ(p.size(), 16u);
  EXPECT_EQ(BuildQosPacket(0, 0, 5000).size(), 1400u);
  uint16_t seq = 0;
  uint64_t t = 0;
  ASSERT_TRUE(ParseQosPacket(p.data(), 16, &seq, &t));
  EXPECT_EQ(seq, 0x0102);
  EXPECT_EQ(t, 0x1122334455667788ULL);
  EXPECT_FALSE(ParseQosPacket(p.data(), 15, nullptr, nullptr));
  std::vector<unsigned char> bad = p;
  bad[0] = 'X';
  EXPECT_FALSE(ParseQosPacket(bad.data(), 16, nullptr, nullptr));
  bad = p;
  bad[5] = 2;
  EXPECT_FALSE(ParseQosPacket(bad.data(), 16, nullptr, nullptr));
  bad = p;
  bad[4] = 1;
  EXPECT_FALSE(ParseQosPacket(bad.data(), 16, nullptr, nullptr));
}

TEST(QosStats, Figures) {
  QosFigures f;
  QosStats({}, {}, 0, &f);
  EXPECT_EQ(f.loss_pct, 100);
  QosStats({1000, 3000, 2000, 2000}, {0, 2, 1, 3}, 4, &f);
  EXPECT_DOUBLE_EQ(f.reorder_pct, 25);
  EXPECT_DOUBLE_EQ(f.loss_pct, 0);
  EXPECT_DOUBLE_EQ(f.rtt_avg_ms, 2);
  EXPECT_DOUBLE_EQ(f.rtt_max_ms, 3);
  EXPECT_DOUBLE_EQ(f.jitter_ms, (2.0 + 1.0 + 0.0) / 3);
  // Duplicated echoes never make loss negative.
  QosStats({10, 10, 10, 10}, {0, 0, 1, 1}, 2, &f);
  EXPECT_DOUBLE_EQ(f.loss_pct, 0);
  // One echo: no jitter, loss from the rest.
  QosStats({5000}, {0}, 4, &f);
  EXPECT_DOUBLE_EQ(f.jitter_ms, 0);
  EXPECT_DOUBLE_EQ(f.loss_pct, 75);
  // The average is the integer sum over n, then milliseconds.
  QosStats({1, 2}, {0, 1}, 2, &f);
  EXPECT_DOUBLE_EQ(f.rtt_avg_ms, 0.001);
}
