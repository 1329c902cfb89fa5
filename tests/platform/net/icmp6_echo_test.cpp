// Which ICMPv6 messages count as answers to this socket's echo requests, and
// a socket that finds no interface to send on.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "platform/net/icmp6_echo.h"

namespace {

TEST(Icmp6Echo, OnlyEchoRepliesWithOurIdentifierMatch) {
  const uint8_t reply[8] = {129, 0, 0x12, 0x34, 0xBE, 0xEF, 0, 1};
  const uint8_t otherId[8] = {129, 0, 0x12, 0x34, 0xBE, 0xEE, 0, 1};
  const uint8_t request[8] = {128, 0, 0x12, 0x34, 0xBE, 0xEF, 0, 1};
  const uint8_t advert[24] = {136, 0, 0, 0, 0xBE, 0xEF};
  EXPECT_TRUE(Icmp6EchoReplyMatches(reply, sizeof reply, 0xBEEF));
  EXPECT_FALSE(Icmp6EchoReplyMatches(reply, 7, 0xBEEF));
  EXPECT_FALSE(Icmp6EchoReplyMatches(otherId, sizeof otherId, 0xBEEF));
  EXPECT_FALSE(Icmp6EchoReplyMatches(request, sizeof request, 0xBEEF));
  EXPECT_FALSE(Icmp6EchoReplyMatches(advert, sizeof advert, 0xBEEF));
  EXPECT_FALSE(Icmp6EchoReplyMatches(nullptr, 8, 0xBEEF));
}

TEST(Icmp6Echo, NothingAnswersWhereNothingWasSent) {
  bool ran = false;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    ran = true;
    CIcmp6Echo echo;
    std::string why;
    ASSERT_EQ(0, echo.Open(0x4e56, &why)) << why;
    EXPECT_EQ(-1, echo.SendToGroup("not an address", 1, 0));
    std::string source;
    EXPECT_EQ(0, echo.Receive(50, &source));
    EXPECT_EQ("", source);
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

}  // namespace
