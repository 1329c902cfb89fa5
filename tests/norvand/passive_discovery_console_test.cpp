// Passive discovery in a running norvand: the console runs in a namespace
// the test makes, joined by a veth pair to a peer namespace where lldpd
// announces itself over LLDP and CDP; the saved scope lies on the veth's
// subnet, and no capture interface is configured. The start-up sweep
// captures on the veth its scope's route leaves from, and the neighbour,
// whose management address lies outside the scope so that only its
// announcements can name it, becomes a device of its announced name.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "inventory/inventory_start.h"
#include "platform/net/packet_capture.h"
#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/discovery/methods/infra_peer.h"
#include "tests/norvand/first_start_tables.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/service/netns_fixture.h"

namespace {

using PassiveDiscoveryConsoleTest = nvtest::NorvandFixture;

TEST_F(PassiveDiscoveryConsoleTest, TheSweepCapturesTheNeighboursAnnouncementsOnTheScopesInterface) {
  if (!PcapAvailable()) NV_SKIP_OR_FAIL("libpcap is not installed (scripts/packages/test/discovery-peers.txt)");
  if (system("command -v lldpd >/dev/null 2>&1") != 0) NV_SKIP_OR_FAIL("lldpd is not installed");
  WriteConfig();
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    ASSERT_NO_FATAL_FAILURE(nvtest::LayDownFirstStartTables(&db));
    ASSERT_EQ(0, AppStateSetText("disc_scopes", &db, "10.86.0.0/29"));
    ASSERT_EQ(0, AppStateSetText("disc_methods", &db, "icmp"));
  }
  const std::filesystem::path peer = home_.parent_path() / "lldpd";
  std::filesystem::create_directories(peer);
  const std::string d = peer.string();
  std::ofstream(peer / "lldpd.conf") << "configure lldp tx-interval 1\nconfigure system hostname edge-sw3\n";
  std::string why;
  const bool ran = RunInPrivateNetns("", [&] {
    CInfraPeer link("nvd0", "nvd1", "10.86.0");
    ASSERT_TRUE(link.Up(&why)) << why;
    // -ll and -cc: LLDP and CDP are sent although no neighbour was heard.
    ASSERT_TRUE(link.StartThere("lldpd -d -ll -cc -u " + d + "/lldpd.sock -I nvd1 -C nvd1 -m 10.86.0.9 -O " + d +
                                    "/lldpd.conf",
                                d + "/lldpd.log"));
    ASSERT_TRUE(CPeerNetns::WaitFor(
        link.Peer().Wrap("lldpcli -u " + d + "/lldpd.sock show chassis | grep -q edge-sw3")))
        << nvtest::Slurp(peer / "lldpd.log");
    startHere_ = true;
    Start({"-console"});
    const bool done = WaitForLog("[probe] sweep done: ");
    kill(pid_, SIGINT);
    const int st = WaitExit();
    ASSERT_TRUE(done) << Log();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(0, WEXITSTATUS(st));
  }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  if (HasFatalFailure()) return;

  const std::string log = Log();
  EXPECT_NE(std::string::npos,
            (Stdout() + log).find("[boot]  Packet capture on: the up interfaces of the discovery scopes' routes"))
      << Stdout();
  EXPECT_NE(std::string::npos, log.find(", passive=on (nvd0), ")) << log;
  EXPECT_NE(std::string::npos, log.find("pcap-passive ")) << "the method ran in the sweep: " << log;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  std::string address;
  CDBU::SelectFirstText(&db, "SELECT primary_address FROM nrvn_s_device WHERE display_name = 'edge-sw3'", &address);
  EXPECT_EQ("10.86.0.9", address) << log;
}

}  // namespace
