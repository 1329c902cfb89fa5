// SNTP request and reply reading.
#include "collectors/net/ntp_packet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

void PutTime(uint8_t* p, double t) {
  const double whole = std::floor(t);
  const uint64_t s = static_cast<uint64_t>(whole);
  const uint32_t f = static_cast<uint32_t>((t - whole) * 4294967296.0);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(s >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(f >> (24 - 8 * i));
}

// The reply of a server whose clock is skew seconds off, answering at once.
std::vector<uint8_t> ServerReply(const uint8_t* request, double t1, double skew, int mode, int stratum) {
  std::vector<uint8_t> r(48, 0);
  r[0] = static_cast<uint8_t>(0x20 | mode);
  r[1] = static_cast<uint8_t>(stratum);
  std::memcpy(r.data() + 24, request + 40, 8);
  PutTime(r.data() + 32, t1 + skew);
  PutTime(r.data() + 40, t1 + skew);
  return r;
}

}  // namespace

TEST(NtpPacket, RequestIsClientVersionFourWithTransmitTime) {
  uint8_t q[48];
  NtpBuildRequest(3913056000.5, q);
  EXPECT_EQ(q[0], 0x23);
  EXPECT_EQ((q[40] << 24 | q[41] << 16 | q[42] << 8 | q[43]) & 0xFFFFFFFFu, 3913056000u);
  EXPECT_EQ(q[44], 0x80);
  for (int i = 1; i < 40; ++i) EXPECT_EQ(q[i], 0) << i;
}

TEST(NtpPacket, OffsetIsAbsoluteEitherWay) {
  const double t1 = NtpHostTime();
  uint8_t q[48];
  NtpBuildRequest(t1, q);
  for (double skew : {-2.5, 2.5}) {
    const std::vector<uint8_t> r = ServerReply(q, t1, skew, 4, 2);
    ntp_reply_t rep;
    ASSERT_TRUE(NtpParseReply(r.data(), 48, q, &rep));
    EXPECT_NEAR(NtpMetricValue("offset", rep, t1, t1), 2500.0, 0.01);
    EXPECT_NEAR(NtpMetricValue("unknown", rep, t1, t1), 2500.0, 0.01);
    EXPECT_EQ(NtpMetricValue("stratum", rep, t1, t1), 2.0);
  }
}

TEST(NtpPacket, RepliesThatDoNotCount) {
  const double t1 = NtpHostTime();
  uint8_t q[48];
  NtpBuildRequest(t1, q);
  struct {
    int mode, stratum;
    bool ok;
  } cases[] = {{4, 1, true}, {2, 15, true}, {5, 2, false}, {3, 2, false}, {4, 0, false}, {4, 16, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> r = ServerReply(q, t1, 0, c.mode, c.stratum);
    ntp_reply_t rep;
    EXPECT_EQ(NtpParseReply(r.data(), 48, q, &rep), c.ok) << c.mode << "/" << c.stratum;
  }
  std::vector<uint8_t> r = ServerReply(q, t1, 0, 4, 2);
  ntp_reply_t rep;
  EXPECT_FALSE(NtpParseReply(r.data(), 47, q, &rep));
  r[31] ^= 1;  // origin is not our transmit time
  EXPECT_FALSE(NtpParseReply(r.data(), 48, q, &rep));
}

TEST(NtpPacket, RootDispersionInMilliseconds) {
  const double t1 = NtpHostTime();
  uint8_t q[48];
  NtpBuildRequest(t1, q);
  std::vector<uint8_t> r = ServerReply(q, t1, 0, 4, 3);
  r[8] = 0, r[9] = 0, r[10] = 0x80, r[11] = 0;
  ntp_reply_t rep;
  ASSERT_TRUE(NtpParseReply(r.data(), 48, q, &rep));
  EXPECT_DOUBLE_EQ(NtpMetricValue("root_dispersion", rep, t1, t1), 500.0);
}
