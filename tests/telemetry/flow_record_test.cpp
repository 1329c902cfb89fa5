// The flow record's address texts and big-endian reader.
#include "telemetry/flow_record.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

TEST(FlowRecordTest, NewRecordIsEmpty) {
  const FlowRecord r;
  EXPECT_TRUE(r.exporter_ip.empty() && r.src.empty() && r.dst.empty());
  EXPECT_EQ(0u, r.src_port + r.dst_port + r.proto + r.tos + r.in_if + r.out_if);
  EXPECT_EQ(0u, r.bytes + r.packets);
  EXPECT_EQ(0, r.ts_unix);
}

TEST(FlowRecordTest, Ipv4TextIsDottedInNetworkOrder) {
  const uint8_t a[4] = {192, 0, 2, 255};
  EXPECT_EQ("192.0.2.255", Ipv4Text(a));
  const uint8_t z[4] = {0, 0, 0, 0};
  EXPECT_EQ("0.0.0.0", Ipv4Text(z));
  // every byte value in every place, against the C library's form
  for (unsigned v = 0; v < 256; ++v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2), 10};
    char want[16];
    snprintf(want, sizeof want, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    EXPECT_EQ(want, Ipv4Text(b));
  }
}

// Each written form goes in through inet_pton and must come out unchanged.
TEST(FlowRecordTest, Ipv6TextIsTheRfc5952Form) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
      {"::", "::"},
      {"::1", "::1"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},  // no dotted tail
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"2001:0DB8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},  // the longer run wins
      {"fe80::", "fe80::"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    uint8_t b[16];
    ASSERT_EQ(1, inet_pton(AF_INET6, c.in, b)) << c.in;
    EXPECT_EQ(c.want, Ipv6Text(b)) << c.in;
    uint8_t back[16];
    ASSERT_EQ(1, inet_pton(AF_INET6, Ipv6Text(b).c_str(), back)) << c.in;
    EXPECT_EQ(0, memcmp(b, back, 16)) << c.in;
  }
}

TEST(FlowRecordTest, ReadUintBEReadsAtMostEightBytes) {
  const uint8_t b[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};
  struct Case {
    size_t length;
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {0, 0}, {1, 0x01}, {2, 0x0102}, {4, 0x01020304}, {8, 0x0102030405060708ull}, {10, 0x0102030405060708ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ReadUintBE(b, c.length)) << c.length;
  const uint8_t ff[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(UINT64_MAX, ReadUintBE(ff, 8));
}

}  // namespace
