// The local IPv4 subnets a probe offers as default discovery scopes: the
// filter over address and mask pairs, and the list read from the interfaces
// of a namespace the test makes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "probes/agent/probe_agent.h"
#include "tests/service/netns_fixture.h"

namespace {

uint32_t A(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(LocalSubnets, KeepsUsableNetworksOnceInOrder) {
  const std::vector<std::pair<uint32_t, uint32_t>> pairs = {
      {A(192, 168, 1, 20), A(255, 255, 255, 0)},  {A(127, 0, 0, 1), A(255, 0, 0, 0)},
      {A(169, 254, 3, 4), A(255, 255, 0, 0)},     {A(0, 0, 0, 0), A(255, 255, 255, 0)},
      {A(255, 255, 255, 255), A(255, 255, 255, 0)}, {A(10, 9, 8, 7), 0},
      {A(10, 1, 2, 3), A(255, 255, 255, 254)},    {A(10, 1, 2, 4), A(255, 255, 255, 255)},
      {A(10, 200, 3, 4), A(255, 0, 0, 0)},        {A(11, 0, 0, 1), A(254, 0, 0, 0)},
      {A(172, 16, 5, 9), A(255, 255, 240, 0)},    {A(192, 168, 1, 77), A(255, 255, 255, 0)},
      {A(10, 0, 0, 9), A(255, 255, 255, 252)},
  };
  EXPECT_EQ((std::vector<std::string>{"192.168.1.0/24", "10.0.0.0/8", "172.16.0.0/20", "10.0.0.8/30"}),
            LocalIPv4SubnetsOf(pairs));
}

TEST(LocalSubnets, ReadsTheInterfacesOfThisNamespace) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "ip link add nvs0 type veth peer name nvs1 && ip addr add 10.77.0.1/24 dev nvs0 && "
      "ip addr add 172.16.5.9/20 dev nvs0 && ip addr add 169.254.1.1/16 dev nvs0 && "
      "ip addr add 10.77.0.2/24 dev nvs0 && ip addr add 10.88.0.1/32 dev nvs1",
      [&] {
        EXPECT_EQ((std::vector<std::string>{"10.77.0.0/24", "172.16.0.0/20"}), LocalIPv4Subnets());
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
