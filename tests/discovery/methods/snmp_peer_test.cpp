// The SNMP method against snmpd in a peer namespace: the system group of
// the GetRequest, the ENTITY-MIB rows a pass_persist script serves, and the
// LLDP-MIB of lldpd (an AgentX subagent of that snmpd) naming a second
// lldpd at the far end of the veth pair, in the test's own namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/snmp_method.h"
#include "tests/discovery/methods/infra_peer.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/test_dirs.h"

namespace {

// A pass_persist script: one process answers every request snmpd passes
// on, so that a busy machine does not start a Python per request.
const char kEntityScript[] = R"(import sys
base = [1, 3, 6, 1, 2, 1, 47, 1, 1, 1, 1]
rows = {(5, 1): ("integer", "9"), (13, 1): ("string", "NV-SFP-10G"), (11, 1): ("string", "SFP9"),
        (5, 2): ("integer", "3"), (13, 2): ("string", "NV-SW24  "), (11, 2): ("string", "NVS0001234"),
        (10, 2): ("string", "NV-OS 7.1.2"), (10, 1): ("string", "")}
keys = sorted(rows)


def answer(command, oid):
    req = [int(x) for x in oid.strip().strip(".").split(".") if x]
    for k in keys:
        full = base + list(k)
        if (command == "get" and full == req) or (command == "getnext" and full > req):
            return "." + ".".join(str(a) for a in full) + "\n" + rows[k][0] + "\n" + rows[k][1] + "\n"
    return "NONE\n"


for line in sys.stdin:
    line = line.strip()
    if line == "PING":
        out = "PONG\n"
    elif line in ("get", "getnext"):
        out = answer(line, sys.stdin.readline())
    elif line == "set":
        sys.stdin.readline()
        sys.stdin.readline()
        out = "not-writable\n"
    else:
        continue
    sys.stdout.write(out)
    sys.stdout.flush()
)";

void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace

TEST(SnmpMethodPeer, SystemGroupEntityModelAndLldpNeighbours) {
  const std::filesystem::path dir = nvtest::TempDir("snmp-peer");
  const std::string d = dir.string();
  std::filesystem::create_directories(dir / "persist");
  Write(dir / "entity.py", kEntityScript);
  Write(dir / "snmpd.conf", "agentaddress udp:10.80.0.9:161\nrocommunity nvdisco\n"
                            "sysdescr NV test switch 24-port\nsysobjectid .1.3.6.1.4.1.9.1.1208\n"
                            "sysservices 6\nsysname edge-sw1\nsyslocation lab\nmaster agentx\n"
                            "agentXSocket unix:" + d + "/agentx.sock\n"
                            "pass_persist .1.3.6.1.2.1.47.1.1.1.1 /usr/bin/python3 " + d + "/entity.py\n");
  Write(dir / "edge.conf", "configure lldp tx-interval 1\nconfigure system hostname edge-sw1\n");
  Write(dir / "far.conf", "configure lldp tx-interval 1\nconfigure system hostname far-sw\n");
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer link("nvs0", "nvs1", "10.80.0");
    ASSERT_TRUE(link.Up(&why)) << why;
    ASSERT_TRUE(link.StartThere("SNMP_PERSISTENT_DIR=" + d + "/persist snmpd -f -C -c " + d + "/snmpd.conf -Lf " + d +
                                    "/snmpd.log",
                                d + "/snmpd.out"));
    ASSERT_TRUE(CPeerNetns::WaitFor(link.Peer().Wrap("test -S " + d + "/agentx.sock")));
    ASSERT_TRUE(link.StartThere("lldpd -d -x -X unix:" + d + "/agentx.sock -u " + d + "/edge.sock -I nvs1 -O " + d +
                                    "/edge.conf",
                                d + "/edge.log"));
    ASSERT_TRUE(link.StartHere("lldpd -d -u " + d + "/far.sock -I nvs0 -O " + d + "/far.conf", d + "/far.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor("snmpwalk -v2c -c nvdisco -t 0.3 -r 0 10.80.0.9 1.0.8802.1.1.2.1.4.1.1.9 "
                                    "2>/dev/null | grep -q far-sw"))
        << nvtest::Slurp(dir / "edge.log") << nvtest::Slurp(dir / "snmpd.log");

    // The entity rows come from a script behind snmpd: on a busy machine
    // they alone can outlast the shared 5 s walk budget, which then leaves
    // no time for the neighbours.
    SnmpDiscoverySetEnrichBudgetForTest(600000);
    // Each request waits long enough for an answer that went through the
    // script on a loaded machine.
    CSnmpMethod snmp("nvdisco", 5000, 1, 161);
    std::vector<disc_host_t> out;
    const int answered = snmp.Discover({"10.80.0.20", "10.80.0.9", "not-an-address"}, &out);
    SnmpDiscoverySetEnrichBudgetForTest(0);
    ASSERT_EQ(answered, 1);
    ASSERT_GE(out.size(), 2u);
    const disc_host_t& host = out[0];
    EXPECT_EQ(host.address, "10.80.0.9");
    EXPECT_EQ(host.method, "snmp");
    EXPECT_EQ(host.description, "NV test switch 24-port");
    EXPECT_EQ(host.sys_object_id, "1.3.6.1.4.1.9.1.1208");
    EXPECT_EQ(host.vendor, "Cisco");
    EXPECT_EQ(host.sys_name, "edge-sw1");
    EXPECT_EQ(host.services, 6u);
    EXPECT_EQ(host.model, "NV-SW24");  // the chassis row, not the first module row
    EXPECT_EQ(host.serial_number, "NVS0001234");
    EXPECT_EQ(host.firmware_version, "NV-OS 7.1.2");
    EXPECT_EQ(host.neighbour_flag, 0);
    const disc_host_t& neighbour = out[1];
    EXPECT_EQ(neighbour.neighbour_flag, 1);
    EXPECT_EQ(neighbour.address, "10.80.0.9");
    EXPECT_EQ(neighbour.sys_name, "edge-sw1");
    const std::string edgeMac = link.Peer().Output("ip -br link show nvs1 | awk '{print $3}'");
    EXPECT_EQ(neighbour.neighbour_texts[0], edgeMac) << "the edge's own port, a MAC-address port ID";
    EXPECT_EQ(neighbour.neighbour_texts[1], "far-sw");
    const std::string farMac = CPeerNetns::FirstLine("ip -br link show nvs0 | awk '{print $3}'");
    EXPECT_EQ(neighbour.neighbour_texts[2], farMac) << "the far port as its MAC";
    EXPECT_EQ(neighbour.neighbour_texts[3], "lldp");

    // A wrong community: nothing answers, nothing is recorded.
    CSnmpMethod wrong("other", 300, 1, 161);
    out.clear();
    EXPECT_EQ(wrong.Discover({"10.80.0.9"}, &out), 0);
    EXPECT_TRUE(out.empty());
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  std::filesystem::remove_all(dir);
}

// 70 answering hosts (all addresses of one agent behind the veth): the
// first 64 in arrival order are walked and carry their neighbour links,
// the rest only their GetRequest answer. The budget is raised so that the
// cap, not the time, is what ends the walks.
TEST(SnmpMethodPeer, OnlyTheFirst64AnsweringHostsAreWalked) {
  const std::filesystem::path dir = nvtest::TempDir("snmp-cap");
  const std::string d = dir.string();
  std::filesystem::create_directories(dir / "persist");
  Write(dir / "snmpd.conf", "agentaddress udp:0.0.0.0:161\nrocommunity nvdisco\nsysname edge-sw1\n"
                            "master agentx\nagentXSocket unix:" + d + "/agentx.sock\n");
  Write(dir / "edge.conf", "configure lldp tx-interval 1\nconfigure system hostname edge-sw1\n");
  Write(dir / "far.conf", "configure lldp tx-interval 1\nconfigure system hostname far-sw\n");
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer link("nvq0", "nvq1", "10.87.0");
    ASSERT_TRUE(link.Up(&why)) << why;
    ASSERT_TRUE(link.Peer().Run("ip route add local 198.51.100.0/24 dev lo"));
    ASSERT_EQ(system("ip route add 198.51.100.0/24 via 10.87.0.9"), 0);
    ASSERT_TRUE(link.StartThere("SNMP_PERSISTENT_DIR=" + d + "/persist snmpd -f -C -c " + d + "/snmpd.conf -Lf " + d +
                                    "/snmpd.log",
                                d + "/snmpd.out"));
    ASSERT_TRUE(CPeerNetns::WaitFor(link.Peer().Wrap("test -S " + d + "/agentx.sock")));
    ASSERT_TRUE(link.StartThere("lldpd -d -x -X unix:" + d + "/agentx.sock -u " + d + "/edge.sock -I nvq1 -O " + d +
                                    "/edge.conf",
                                d + "/edge.log"));
    ASSERT_TRUE(link.StartHere("lldpd -d -u " + d + "/far.sock -I nvq0 -O " + d + "/far.conf", d + "/far.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor("snmpwalk -v2c -c nvdisco -t 0.3 -r 0 198.51.100.70 1.0.8802.1.1.2.1.4.1.1.9 "
                                    "2>/dev/null | grep -q far-sw"));
    std::vector<std::string> targets;
    for (int i = 1; i <= 70; ++i) targets.push_back("198.51.100." + std::to_string(i));
    SnmpDiscoverySetEnrichBudgetForTest(600000);
    // snmpd starts the pass script for every request, which can take seconds
    // on a loaded machine: each request waits long enough for it.
    CSnmpMethod snmp("nvdisco", 5000, 1, 161);
    std::vector<disc_host_t> out;
    const int answered = snmp.Discover(targets, &out);
    SnmpDiscoverySetEnrichBudgetForTest(0);
    ASSERT_EQ(answered, 70);
    int hosts = 0, links = 0, walkedHosts = 0;
    bool previousWalked = true;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].neighbour_flag) {
        ++links;
        continue;
      }
      ++hosts;
      const bool walked = i + 1 < out.size() && out[i + 1].neighbour_flag == 1;
      if (walked) ++walkedHosts;
      EXPECT_TRUE(previousWalked || !walked) << "the walked hosts come first, in arrival order";
      previousWalked = walked;
    }
    EXPECT_EQ(hosts, 70);
    EXPECT_EQ(walkedHosts, 64);
    EXPECT_EQ(links, 64);
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  std::filesystem::remove_all(dir);
}
