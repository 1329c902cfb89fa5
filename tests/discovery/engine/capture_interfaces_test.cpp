// The passive capture's interfaces: the setting's names as parsed, and in a
// private namespace with a veth pair, the up, non-loopback interfaces the
// routes to the scopes leave from (a connected subnet, a routed one), none
// for loopback, an unroutable scope or a downed link, and the named ones
// that exist when the setting names some.
#include <gtest/gtest.h>

#include <cstdlib>

#include "discovery/engine/capture_interfaces.h"
#include "tests/service/netns_fixture.h"

namespace {

using Names = std::vector<std::string>;

TEST(CaptureInterfaces, TheSettingsNamesAreTrimmedDeduplicatedAndChecked) {
  const struct {
    const char* text;
    Names names;
    Names refused;
  } cases[] = {
      {"", {}, {}},
      {" eth0 , eth1,,eth0 ", {"eth0", "eth1"}, {}},
      {"br-lan.10,wlan0@if3,veth_a:1", {"br-lan.10", "wlan0@if3", "veth_a:1"}, {}},
      {"eth0;rm -rf /,eth 1,../x,abcdefghijklmnop,ok0", {"ok0"},
       {"eth0;rm -rf /", "eth 1", "../x", "abcdefghijklmnop"}},
      {"tab\tin", {}, {"tab\tin"}},
  };
  for (const auto& c : cases) {
    Names refused;
    EXPECT_EQ(c.names, ParseCaptureInterfaceList(c.text, &refused)) << c.text;
    EXPECT_EQ(c.refused, refused) << c.text;
  }
  EXPECT_EQ("a,b", JoinCaptureInterfaces({"a", "b"}));
  EXPECT_EQ((Names{"a", "b"}), SplitCaptureInterfaces("a,b"));
  EXPECT_EQ("", JoinCaptureInterfaces({}));
}

TEST(CaptureInterfaces, TheScopesRoutesGiveTheirUpNonLoopbackInterfaces) {
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    ASSERT_EQ(0, system("ip link add nvq0 type veth peer name nvq1 && ip addr add 10.85.0.1/24 dev nvq0 && "
                        "ip link set nvq0 up && ip link set nvq1 up && ip route add 203.0.113.0/24 via 10.85.0.2"));
    Names missing;
    EXPECT_EQ(Names{"nvq0"}, SweepCaptureInterfaces({}, {"10.85.0.0/24"}, &missing));
    EXPECT_EQ(Names{"nvq0"}, SweepCaptureInterfaces({}, {"10.85.0.0/28", "203.0.113.0/24", "10.85.0.7"}, &missing))
        << "a routed scope and a single address leave from the same interface, named once";
    EXPECT_EQ(Names{}, SweepCaptureInterfaces({}, {"127.0.0.1/32"}, &missing)) << "loopback is never captured";
    EXPECT_EQ(Names{}, SweepCaptureInterfaces({}, {"192.0.2.0/24"}, &missing)) << "routed into loopback";
    EXPECT_EQ(Names{}, SweepCaptureInterfaces({}, {"10.85.0.1/32"}, &missing)) << "this host alone";
    EXPECT_EQ(Names{}, SweepCaptureInterfaces({}, {"198.51.100.0/24"}, &missing)) << "no route";
    EXPECT_EQ(Names{}, SweepCaptureInterfaces({}, {"not a scope"}, &missing));
    EXPECT_TRUE(missing.empty());
    // The setting wins over the routes; a name no interface has is said.
    EXPECT_EQ(Names{"nvq1"}, SweepCaptureInterfaces({"nvq1", "nvq9"}, {"10.85.0.0/24"}, &missing));
    EXPECT_EQ(Names{"nvq9"}, missing);
    // A link taken down takes its routes along.
    ASSERT_EQ(0, system("ip link set nvq0 down"));
    missing.clear();
    EXPECT_EQ(Names{}, SweepCaptureInterfaces({}, {"10.85.0.0/24", "203.0.113.0/24"}, &missing));
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
