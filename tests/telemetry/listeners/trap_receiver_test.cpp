// The SNMP notification listener against snmptrap, snmpinform and snmpget on
// loopback: v1 and v2c traps and informs stored in events.db, informs
// answered, other communities and other messages dropped and counted; the
// communities saved on the settings page accepted, sealed or stored in clear
// by an earlier version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "storage/trap_community_setting.h"
#include "telemetry/listener_registry.h"
#include "telemetry/listeners/trap_event.h"
#include "telemetry/listeners/trap_receiver.h"
#include "tests/storage/db_test_peer.h"
#include "tests/telemetry/listeners/listener_test_support.h"

namespace {

using listentest::Run;

// The net-snmp tools with no MIB files to load and no saved state.
std::string Tool(const std::string& name) { return "MIBS= SNMP_PERSISTENT_DIR=/tmp/nv-snmp-tool-state " + name; }

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class TrapReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearListenerRegistry();
    port_ = listentest::FreePort();
    receiver_ = std::make_unique<CSnmpTrapReceiver>(port_, ParseTrapCommunities("", "public"), "127.0.0.1");
    ASSERT_EQ(0, receiver_->Start(&sink_));
    ASSERT_TRUE(WaitUntil([] {
      std::vector<ListenerEntry> e;
      ListRunningListeners(&e);
      return !e.empty() && e[0].key == "snmptrap" && e[0].state == 1;
    }));
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
  void Send(const std::string& args, int wantRc = 0) {
    std::string out;
    EXPECT_EQ(wantRc, listentest::Run(Tool(args), &out)) << args << "\n" << out;
  }
  listentest::StoreSink sink_{"trap"};
  int port_ = 0;
  std::unique_ptr<CSnmpTrapReceiver> receiver_;
};

TEST_F(TrapReceiverTest, TrapsAndInformsBecomeRows) {
  Send("snmptrap -v 1 -c public " + Target() + " '' 127.0.0.9 2 0 '' 1.3.6.1.2.1.2.2.1.1.3 i 3");
  Send("snmptrap -v 1 -c public " + Target() + " 1.3.6.1.4.1.9.9.41.2 127.0.0.10 6 1 '' 1.3.6.1.4.1.9.9.41.1.2.3.1.2.1 s "
       "LINK-3-UPDOWN");
  Send("snmptrap -v 2c -c public " + Target() + " '' 1.3.6.1.6.3.1.1.5.4 1.3.6.1.2.1.2.2.1.1.7 i 7");
  Send("snmpinform -v 2c -c public -r 0 -t 2 " + Target() + " '' 1.3.6.1.4.1.8072.2.3.0.1 1.3.6.1.4.1.8072.2.3.2.1 "
       "i 60");
  ASSERT_TRUE(sink_.WaitFor(4)) << sink_.Count();
  receiver_->Stop();
  EXPECT_EQ(
      "2|127.0.0.1|3|-1|127.0.0.9|1.3.6.1.6.3.1.1.5.3|linkDown|SNMP trap (v1) linkDown\n"
      "2|127.0.0.1|4|-1|127.0.0.10|1.3.6.1.4.1.9.9.41.2.0.1|enterprise.9|SNMP trap (v1) enterpriseSpecific "
      "1.3.6.1.4.1.9.9.41.2.0.1\n"
      "2|127.0.0.1|6|-1||1.3.6.1.6.3.1.1.5.4|linkUp|SNMP trap linkUp\n"
      "2|127.0.0.1|4|-1||1.3.6.1.4.1.8072.2.3.0.1|enterprise.8072|SNMP inform 1.3.6.1.4.1.8072.2.3.0.1",
      sink_.Rows("SELECT kind, source_ip, severity, facility, COALESCE(host,''), msgid, app, message FROM nv_event "
                 "ORDER BY eid;"));
  const std::string structured = sink_.Rows("SELECT structured FROM nv_event ORDER BY eid;");
  EXPECT_NE(std::string::npos, structured.find("agent=127.0.0.9; enterprise=")) << structured;
  EXPECT_NE(std::string::npos, structured.find("; 1.3.6.1.2.1.2.2.1.1.3=3")) << structured;
  EXPECT_NE(std::string::npos, structured.find("1.3.6.1.4.1.9.9.41.1.2.3.1.2.1=LINK-3-UPDOWN")) << structured;
  EXPECT_NE(std::string::npos, structured.find("agent=127.0.0.10; enterprise=1.3.6.1.4.1.9.9.41.2; uptime="))
      << structured;
  EXPECT_NE(std::string::npos, structured.find("\n1.3.6.1.2.1.2.2.1.1.7=7\n")) << structured;
  EXPECT_NE(std::string::npos, structured.find("\n1.3.6.1.4.1.8072.2.3.2.1=60")) << structured;
}

// Standard output in a file while the object lives.
struct StdoutCapture {
  explicit StdoutCapture(const std::string& file) : path(file) {
    fflush(stdout);
    saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { Restore(); }
  void Restore() {
    if (saved < 0) return;
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
  }
  std::string path;
  int saved = -1;
};

TEST_F(TrapReceiverTest, AnotherCommunityGetsNoEventAndNoAnswer) {
  teltest::TempFolder logs("trap-log");
  teltest::LogCapture log(logs.File("norvand.log"));
  // The inform waits for its answer in vain and fails.
  Send("snmpinform -v 2c -c wrong -r 0 -t 2 " + Target() + " '' 1.3.6.1.6.3.1.1.5.1", 1);
  Send("snmptrap -v 1 -c wrong " + Target() + " '' '' 0 0 ''");
  Send("snmptrap -v 2c -c wrong " + Target() + " '' 1.3.6.1.6.3.1.1.5.1");
  ASSERT_TRUE(WaitUntil([&] { return receiver_->Denied() == 3; })) << receiver_->Denied();
  // One accepted afterwards shows the others were read and passed over.
  Send("snmptrap -v 2c -c public " + Target() + " '' 1.3.6.1.6.3.1.1.5.2");
  ASSERT_TRUE(sink_.WaitFor(1));
  receiver_->Stop();
  EXPECT_EQ("SNMP trap warmStart", sink_.Rows("SELECT group_concat(message) FROM nv_event;"));
  // Logged once a run, without the community.
  const std::string text = log.Text();
  EXPECT_EQ(1u, teltest::Occurrences(
                    text, "[snmptrap] notification from 127.0.0.1 dropped: its community is not accepted "
                          "(trapcommunities, stored SNMP credentials)"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("wrong")) << text;
}

// The network's own community, saved as an SNMP credential, is accepted
// beside the configured list; the stored list is read again when a later
// notification brings a community it did not hold.
TEST(TrapReceiverStored, CommunitiesOfStoredCredentialsAreAccepted) {
  ClearListenerRegistry();
  const int port = listentest::FreePort();
  CSnmpTrapReceiver receiver(port, ParseTrapCommunities("", "public"), "127.0.0.1");
  std::mutex lock;
  std::vector<std::string> stored{"net-Gl0bal"};
  std::atomic<int> asked{0};
  receiver.SetStoredCommunities([&] {
    asked.fetch_add(1);
    std::lock_guard<std::mutex> g(lock);
    return stored;
  });
  listentest::StoreSink sink{"trap-stored"};
  ASSERT_EQ(0, receiver.Start(&sink));
  ASSERT_TRUE(WaitUntil([] {
    std::vector<ListenerEntry> e;
    ListRunningListeners(&e);
    return !e.empty() && e[0].key == "snmptrap" && e[0].state == 1;
  }));
  const std::string target = "127.0.0.1:" + std::to_string(port);
  auto send = [&](const std::string& args, int wantRc) {
    std::string out;
    EXPECT_EQ(wantRc, listentest::Run(Tool(args), &out)) << args << "\n" << out;
  };
  send("snmptrap -v 2c -c public " + target + " '' 1.3.6.1.6.3.1.1.5.1", 0);
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ(0, asked.load());  // the configured list alone took it
  send("snmptrap -v 2c -c net-Gl0bal " + target + " '' 1.3.6.1.6.3.1.1.5.2", 0);
  send("snmpinform -v 2c -c net-Gl0bal -r 0 -t 5 " + target + " '' 1.3.6.1.6.3.1.1.5.3", 0);
  send("snmptrap -v 1 -c net-Gl0bal " + target + " '' 127.0.0.9 2 0 ''", 0);
  ASSERT_TRUE(sink.WaitFor(4)) << sink.Count();
  send("snmptrap -v 2c -c wrong " + target + " '' 1.3.6.1.6.3.1.1.5.4", 0);
  ASSERT_TRUE(WaitUntil([&] { return receiver.Denied() == 1; })) << receiver.Denied();
  {
    std::lock_guard<std::mutex> g(lock);
    stored.push_back("dev-four");
  }
  // Sent until the stored list is read again (at most once a refresh period).
  for (int i = 0; i < 60 && sink.Count() < 5; ++i) {
    send("snmptrap -v 2c -c dev-four " + target + " '' 1.3.6.1.6.3.1.1.5.5", 0);
    for (int j = 0; j < 100 && sink.Count() < 5; ++j) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(sink.Count(), 5u);
  receiver.Stop();
  EXPECT_EQ("SNMP trap coldStart,SNMP trap warmStart,SNMP inform linkDown,SNMP trap (v1) linkDown,"
            "SNMP trap authenticationFailure",
            sink.Rows("SELECT group_concat(message) FROM (SELECT message FROM nv_event ORDER BY eid LIMIT 5);"));
}

// The list saved on the settings page, read from the database as the
// console's listener reads it: a row stored in clear by an earlier version is
// accepted as it stands, and the list saved (sealed) afterwards is accepted
// too. A fresh listener each time reads the row at its first refusal.
TEST(TrapReceiverStored, SavedCommunitiesAreAcceptedSealedOrInClear) {
  uint8_t key[kCredentialKeyBytes];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(7 * i + 1);
  CredentialKeySet(key);
  dbtest::SqliteDb db("trap-saved");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  listentest::StoreSink sink{"trap-saved"};
  // Sends one trap with the community to a new listener; true when it became
  // an event, false when the listener refused it.
  auto accepted = [&](const std::string& community) {
    ClearListenerRegistry();
    const int port = listentest::FreePort();
    CSnmpTrapReceiver receiver(port, ParseTrapCommunities("", "public"), "127.0.0.1");
    receiver.SetStoredCommunities([&] {
      std::string saved = LoadSavedTrapCommunities(db.get());
      std::vector<std::string> communities = SplitTrapCommunities(saved);
      WipeString(&saved);
      return communities;
    });
    EXPECT_EQ(0, receiver.Start(&sink));
    EXPECT_TRUE(WaitUntil([] {
      std::vector<ListenerEntry> e;
      ListRunningListeners(&e);
      return !e.empty() && e[0].key == "snmptrap" && e[0].state == 1;
    }));
    const size_t before = sink.Count();
    std::string out;
    EXPECT_EQ(0, listentest::Run(Tool("snmptrap -v 2c -c " + community + " 127.0.0.1:" + std::to_string(port) +
                                      " '' 1.3.6.1.6.3.1.1.5.1"),
                                 &out))
        << out;
    EXPECT_TRUE(WaitUntil([&] { return sink.Count() > before || receiver.Denied() > 0; }));
    receiver.Stop();
    return sink.Count() > before;
  };

  ASSERT_EQ(0, AppStateSetText(kTrapCommunitiesKey, db.get(), "old-Cl3ar9, lab"));
  EXPECT_TRUE(accepted("old-Cl3ar9"));
  std::string reason;
  ASSERT_EQ(0, SaveTrapCommunities(db.get(), "site-S3aled7, old-Cl3ar9", nullptr, &reason)) << reason;
  EXPECT_TRUE(IsSealedText(AppStateGetText(db.get(), kTrapCommunitiesKey)));
  EXPECT_TRUE(accepted("site-S3aled7"));
  EXPECT_TRUE(accepted("old-Cl3ar9"));
  EXPECT_FALSE(accepted("lab"));
  // Without the key the sealed list opens to none.
  CredentialKeyWipe();
  EXPECT_FALSE(accepted("site-S3aled7"));
  EXPECT_EQ(3u, sink.Count());
}

TEST_F(TrapReceiverTest, RequestsAndSnmpV3AreNotNotifications) {
  teltest::TempFolder out("trap-stdout");
  StdoutCapture capture(out.File("stdout"));
  Send("snmpget -v 2c -c public -r 0 -t 1 " + Target() + " 1.3.6.1.2.1.1.1.0", 1);
  Send("snmpget -v 3 -u nobody -l noAuthNoPriv -r 0 -t 1 " + Target() + " 1.3.6.1.2.1.1.1.0", 1);
  const bool both = WaitUntil([&] { return receiver_->Unrecognized() >= 2; });
  capture.Restore();
  ASSERT_TRUE(both) << receiver_->Unrecognized();
  const std::string printed = teltest::ReadFile(out.File("stdout"));
  // Both counted, the second held back by the once-a-minute line.
  EXPECT_EQ(1u, teltest::Occurrences(printed, " bytes from 127.0.0.1: unrecognized PDU, decode skipped\n")) << printed;
  EXPECT_EQ(std::string::npos, printed.find("more in the last minute")) << printed;
  EXPECT_EQ(0u, printed.find("[snmptrap] ")) << printed;
  Send("snmptrap -v 2c -c public " + Target() + " '' 1.3.6.1.6.3.1.1.5.1");
  ASSERT_TRUE(sink_.WaitFor(1));
  receiver_->Stop();
  EXPECT_EQ(1u, sink_.Count());
}

TEST(TrapCommunities, ListFallbackAndDefault) {
  EXPECT_EQ((std::vector<std::string>{"a", "b c"}), ParseTrapCommunities(" a , ,b c ,", "public"));
  EXPECT_EQ((std::vector<std::string>{"site-Ro7"}), ParseTrapCommunities("  ", "site-Ro7"));
  EXPECT_EQ((std::vector<std::string>{"public"}), ParseTrapCommunities("", ""));
}

TEST(TrapEvents, V1WithoutAgentAddressNamesTheSender) {
  snmp_trap_v1_t trap;
  trap.enterprise = {1, 3, 6, 1, 4, 1, 8072};
  trap.genericTrap = 9;
  trap.specificTrap = 4;
  trap.timeStamp = 12;
  TelemetryEvent e;
  TrapV1ToEvent(trap, "10.0.0.1", 100, &e);
  EXPECT_EQ("", e.host);
  EXPECT_EQ("agent=10.0.0.1; enterprise=1.3.6.1.4.1.8072; uptime=12", e.structured);
  EXPECT_EQ("1.3.6.1.4.1.8072.0.4", e.msgid);
  EXPECT_EQ("SNMP trap (v1) 1.3.6.1.4.1.8072.0.4", e.message);
  EXPECT_EQ(100, e.ts_unix);
}

TEST(TrapEvents, V2cWithoutTrapOid) {
  snmp_varbind_t up;
  up.name = {1, 3, 6, 1, 2, 1, 1, 3, 0};
  up.kind = snmp_varbind_t::kTimeTicks;
  up.number = 5;
  snmp_varbind_t second;
  second.name = {1, 3, 6, 1, 4, 1, 99, 1};
  second.kind = snmp_varbind_t::kOid;
  second.oid = {1, 3, 6, 1, 4, 1, 99, 0, 3};
  TelemetryEvent e;
  TrapV2ToEvent({up, second}, kPduTrapV2, "10.0.0.1", 100, &e);
  EXPECT_EQ("1.3.6.1.4.1.99.0.3", e.msgid);
  EXPECT_EQ("enterprise.99", e.app);
  EXPECT_EQ(4, e.severity);
  EXPECT_EQ("SNMP trap 1.3.6.1.4.1.99.0.3", e.message);
  second.kind = snmp_varbind_t::kOctetString;
  second.text = "x";
  TelemetryEvent f;
  TrapV2ToEvent({up, second}, kPduTrapV2, "10.0.0.1", 100, &f);
  EXPECT_EQ("", f.msgid);
  EXPECT_EQ("snmp-trap", f.app);
  EXPECT_EQ(5, f.severity);
  EXPECT_EQ("SNMP trap", f.message);
  EXPECT_EQ("1.3.6.1.4.1.99.1=x", f.structured);
}

}  // namespace
