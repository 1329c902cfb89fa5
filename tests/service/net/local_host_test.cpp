// Whether a host is this machine: the fixed rules, the machine's own names
// and addresses (its real interfaces, and in a private namespace addresses
// the test adds, an IPv6 link-local one among them), and the once-a-minute
// rebuild of the identity set on a test clock.
#include "service/net/local_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "tests/service/netns_fixture.h"

namespace {

std::atomic<uint64_t> g_now{1000};
uint64_t TestNow() { return g_now.load(); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(LocalHostRules, FixedRulesNamesAndTheRealInterfaces) {
  ResetLocalHostIdentities();
  for (const char* host : {"", "localhost", "LOCALHOST", "LocalHost", "127.5.5.5", "127.0.0.1", "::1", "."})
    EXPECT_TRUE(IsLocalHost(host)) << host;
  for (const char* host : {"127", "127.", "128.0.0.1", "x127.0.0.1", "localhost.example", "192.0.2.1", "::2", ".."})
    EXPECT_EQ(std::string(host) == "127.", IsLocalHost(host)) << host;
  EXPECT_TRUE(IsLocalHost("127." + std::string(300, 'x'))) << "the prefix rule holds at any length";
  EXPECT_FALSE(IsLocalHost(std::string(300, 'x')));
  char name[256] = {0};
  ASSERT_EQ(0, gethostname(name, sizeof name - 1));
  EXPECT_TRUE(IsLocalHost(Upper(name)));
  EXPECT_TRUE(IsLocalHost(std::string(name).substr(0, std::string(name).find('.'))));
  std::set<std::string> own;
  LocalHostIdentities(&own);
  EXPECT_TRUE(own.count("127.0.0.1")) << "every interface's addresses, loopback too";
  for (const std::string& id : own) {
    EXPECT_EQ(std::string::npos, id.find('%')) << id;
    EXPECT_EQ(id, [&] {
      std::string l = id;
      for (char& c : l) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      return l;
    }()) << "lower case";
    EXPECT_TRUE(IsLocalHost(Upper(id))) << id;
  }
}

TEST(LocalHostRules, AddedAddressesWithoutZoneAndOneRefreshAMinute) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "ip link add nvl0 type veth peer name nvl1 && ip link set nvl0 up && "
      "ip -6 addr add fe80::1/64 dev nvl0 nodad && ip addr add 10.79.0.1/24 dev nvl0",
      [&] {
        SetLocalHostClock(TestNow);
        ResetLocalHostIdentities();
        const uint64_t before = LocalHostRefreshes();
        std::set<std::string> own;
        LocalHostIdentities(&own);
        EXPECT_TRUE(own.count("fe80::1")) << "the zone is cut";
        EXPECT_TRUE(own.count("10.79.0.1")) << "an interface whose link is down counts too";
        for (const char* host : {"fe80::1", "FE80::1", "10.79.0.1"}) EXPECT_TRUE(IsLocalHost(host)) << host;
        for (const char* host : {"fe80::2", "10.79.0.2", "fe80::1%nvl0"}) EXPECT_FALSE(IsLocalHost(host)) << host;
        EXPECT_EQ(before + 1, LocalHostRefreshes());
        // An address added now is seen after the minute, not before.
        ASSERT_EQ(0, system("ip addr add 10.79.0.5/24 dev nvl0"));
        g_now += 60000;
        EXPECT_FALSE(IsLocalHost("10.79.0.5"));
        EXPECT_EQ(before + 1, LocalHostRefreshes());
        g_now += 1;
        EXPECT_TRUE(IsLocalHost("10.79.0.5"));
        EXPECT_EQ(before + 2, LocalHostRefreshes());
        for (int i = 0; i < 100; ++i) IsLocalHost("192.0.2.9");
        EXPECT_EQ(before + 2, LocalHostRefreshes());
        SetLocalHostClock(nullptr);
        ResetLocalHostIdentities();
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
