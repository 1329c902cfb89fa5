// The sweep leaves out the monitoring host's own addresses and IPv6
// link-local neighbours outside the run's scopes: three hosts stay three
// devices beside the built-in server device.
#include "poll/engine/upkeep/sweep_own_hosts.h"

#include <gtest/gtest.h>

#include "inventory/devices/ingest_store.h"

namespace {

std::vector<ingest_host_t> Hosts(const std::vector<std::string>& addresses) {
  std::vector<ingest_host_t> out;
  for (const std::string& a : addresses) {
    ingest_host_t h;
    h.address = a;
    h.mac = "02:00:00:00:00:0" + std::to_string(out.size());
    out.push_back(h);
  }
  return out;
}

std::vector<std::string> Addresses(const std::vector<ingest_host_t>& hosts) {
  std::vector<std::string> out;
  for (const ingest_host_t& h : hosts) out.push_back(h.address);
  return out;
}

TEST(SweepOwnHosts, OwnAddressesAndOutOfScopeLinkLocalNeighboursAreLeftOut) {
  struct {
    std::vector<std::string> scopes;
    std::vector<std::string> found;
    std::vector<std::string> kept;
    int own, neighbours;
  } cases[] = {
      {{"10.99.0.0/24"},
       {"10.99.0.1", "10.99.0.2", "10.99.0.3", "10.99.0.4", "fe80::2", "FE80::3", "fe9f::4", "febf::1"},
       {"10.99.0.2", "10.99.0.3", "10.99.0.4"},
       1,
       4},
      // A scope that names the link-local range keeps its hosts.
      {{"fe80::/64"}, {"fe80::2", "10.99.0.1"}, {"fe80::2"}, 1, 0},
      // Not link-local: fec0 and fd00 addresses, and texts that only look alike.
      {{"10.99.0.0/24"}, {"fec0::1", "fd00::5", "fe80", "fe8x::1"}, {"fec0::1", "fd00::5", "fe80", "fe8x::1"}, 0, 0},
      {{}, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<ingest_host_t> hosts = Hosts(c.found);
    const sweep_left_out_t out = DropOwnAndOutOfScopeHosts({"10.99.0.1", "192.0.2.7"}, c.scopes, &hosts);
    EXPECT_EQ(c.kept, Addresses(hosts)) << c.scopes.size();
    EXPECT_EQ(c.own, out.own);
    EXPECT_EQ(c.neighbours, out.neighbours);
  }
  EXPECT_EQ(0, DropOwnAndOutOfScopeHosts({}, {}, nullptr).own);
}

}  // namespace
