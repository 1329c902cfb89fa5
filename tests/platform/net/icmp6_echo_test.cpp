// Which ICMPv6 messages count as answers to this socket's echo requests, a
// socket that finds no interface to send on, and a wait that ends while
// other programs' echo replies keep arriving.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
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

// Another program's echo replies (another identifier) reach the raw socket
// without pause while it waits: the wait still ends when its time is up,
// and a zero wait takes a bounded number of them. The stream stops only once
// both waits have returned, so a wait that others' replies held would never
// end.
TEST(Icmp6Echo, OthersRepliesDoNotHoldTheWait) {
  bool ran = false;
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) return;
    ran = true;
    const int lo = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    ASSERT_GE(lo, 0);
    ifreq up{};
    strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(0, ioctl(lo, SIOCGIFFLAGS, &up));
    up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
    ASSERT_EQ(0, ioctl(lo, SIOCSIFFLAGS, &up));
    CIcmp6Echo echo;
    std::string why;
    ASSERT_EQ(0, echo.Open(0x4e56, &why)) << why;
    std::atomic<bool> done{false};
    std::thread flood([&] {
      sockaddr_in6 to{};
      to.sin6_family = AF_INET6;
      to.sin6_addr = in6addr_loopback;
      const uint8_t otherReply[8] = {129, 0, 0, 0, 0x12, 0x34, 0, 1};
      while (!done.load())
        for (int i = 0; i < 64; ++i)
          sendto(lo, otherReply, sizeof otherReply, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
    std::string source;
    EXPECT_EQ(0, echo.Receive(300, &source));
    EXPECT_EQ(0, echo.Receive(0, &source));
    EXPECT_EQ("", source);
    done.store(true);
    flood.join();
    close(lo);
  });
  t.join();
  if (!ran) GTEST_SKIP() << "network namespaces are not permitted here";
}

}  // namespace
