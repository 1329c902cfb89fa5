// The Windows event receiver over journal files that systemd-journal-remote
// writes from export text: replay from the oldest entry, live entries from a
// file written while the receiver runs, the level mapping, unit channels,
// and subscriptions that cannot start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/eventlog/journal_subscription.h"
#include "telemetry/listener_registry.h"
#include "telemetry/listeners/winevent_receiver.h"
#include "tests/telemetry/listeners/listener_test_support.h"

namespace {

using Entry = listentest::JournalEntry;
using listentest::WriteJournal;

class WinEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearListenerRegistry();
    journal_ = root_.path + "/journal";
    std::filesystem::create_directories(journal_);
    setenv("NORVANE_JOURNAL_DIR", journal_.c_str(), 1);
  }
  void TearDown() override { unsetenv("NORVANE_JOURNAL_DIR"); }
  ListenerEntry Entry(const std::string& key) {
    std::vector<ListenerEntry> entries;
    ListRunningListeners(&entries);
    for (const ListenerEntry& e : entries)
      if (e.key == key) return e;
    return ListenerEntry{};
  }
  teltest::TempFolder root_{"journal"};
  std::string journal_;
};

constexpr uint64_t kBase = 1714566896123456ull;  // 2024-05-01T12:34:56.123456Z

TEST_F(WinEventTest, FromOldestReplaysTheJournalWithItsLevels) {
  WriteJournal(journal_, "a",
               {{kBase, "0", "kernel", "panic & <halt>", nullptr},
                {kBase + 1000000, "3", "sshd", "error 3", "ssh.service"},
                {kBase + 2000000, "4", "cron", "warning 4", "cron.service"},
                {kBase + 3000000, "5", "cron", "notice 5", "cron.service"},
                {kBase + 4000000, "7", "sshd", "debug 7", "ssh.service"},
                {kBase + 5000000, nullptr, "app", "no priority", nullptr}});
  listentest::StoreSink sink("winevent-replay");
  CWinEventReceiver receiver("System", true, "");
  EXPECT_EQ("*", receiver.Query());
  ASSERT_EQ(0, receiver.Start(&sink));
  ASSERT_TRUE(sink.WaitFor(6)) << sink.Count();
  receiver.Stop();
  EXPECT_EQ(1, Entry("winevent:System").state);
  EXPECT_EQ("winevent", Entry("winevent:System").kind);
  EXPECT_EQ(
      "3|1714566896|2|-1|box<1>|kernel|fc2e22bc6ee647b6b90729ab34a250b1|panic & <halt>\n"
      "3|1714566897|3|-1|box<1>|sshd|fc2e22bc6ee647b6b90729ab34a250b1|error 3\n"
      "3|1714566898|4|-1|box<1>|cron|fc2e22bc6ee647b6b90729ab34a250b1|warning 4\n"
      "3|1714566899|6|-1|box<1>|cron|fc2e22bc6ee647b6b90729ab34a250b1|notice 5\n"
      "3|1714566900|7|-1|box<1>|sshd|fc2e22bc6ee647b6b90729ab34a250b1|debug 7\n"
      "3|1714566901|6|-1|box<1>|app|fc2e22bc6ee647b6b90729ab34a250b1|no priority",
      sink.Rows("SELECT kind, ts_unix, severity, facility, host, app, msgid, message FROM nv_event ORDER BY eid;"));
  const std::string xml = sink.Events()[0].structured;
  EXPECT_NE(std::string::npos, xml.find("<Computer>box&lt;1&gt;</Computer>")) << xml;
  EXPECT_NE(std::string::npos, xml.find("<Data Name=\"MESSAGE\">panic &amp; &lt;halt&gt;</Data>")) << xml;
  EXPECT_NE(std::string::npos, xml.find("<TimeCreated SystemTime=\"2024-05-01T12:34:56.123456Z\"/>")) << xml;
}

TEST_F(WinEventTest, AUnitChannelHasThatUnitsEntriesOnly) {
  WriteJournal(journal_, "a",
               {{kBase, "6", "kernel", "k1", nullptr},
                {kBase + 1000000, "6", "sshd", "s1", "ssh.service"},
                {kBase + 2000000, "6", "cron", "c1", "cron.service"},
                {kBase + 3000000, "6", "sshd", "s2", "ssh.service"}});
  listentest::StoreSink sink("winevent-unit");
  CWinEventReceiver receiver("ssh", true, "*");
  ASSERT_EQ(0, receiver.Start(&sink));
  ASSERT_TRUE(sink.WaitFor(2));
  receiver.Stop();
  EXPECT_EQ("s1,s2", sink.Rows("SELECT group_concat(message) FROM nv_event;"));
  EXPECT_EQ(1, Entry("winevent:ssh").state);
}

TEST_F(WinEventTest, NewEntriesOnlyWhenNotFromOldest) {
  WriteJournal(journal_, "a", {{kBase, "6", "old", "before the start", nullptr}});
  listentest::StoreSink sink("winevent-live");
  CWinEventReceiver receiver("System", false, "*");
  ASSERT_EQ(0, receiver.Start(&sink));
  const uint64_t now = static_cast<uint64_t>(time(nullptr)) * 1000000ull;
  WriteJournal(journal_, "b", {{now, "2", "live", "written while running", nullptr}});
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ("written while running", sink.Events()[0].message);
  EXPECT_EQ(2, sink.Events()[0].severity);
  receiver.Stop();
}

TEST_F(WinEventTest, SubscriptionsThatCannotStart) {
  listentest::StoreSink sink("winevent-fail");
  CWinEventReceiver query("System", false, "*[System[Level=2]]");
  EXPECT_EQ(-1, query.Start(&sink));
  EXPECT_EQ(0, Entry("winevent:System").state);
  EXPECT_EQ("query not supported", Entry("winevent:System").detail);
  EXPECT_EQ(-1, query.Start(nullptr));

  setenv("NORVANE_JOURNAL_DIR", (root_.path + "/missing").c_str(), 1);
  CWinEventReceiver missing("Application", true, "*");
  EXPECT_EQ(-1, missing.Start(&sink));
  EXPECT_EQ(0, Entry("winevent:Application").state);
  EXPECT_EQ("journal open failed", Entry("winevent:Application").detail);
  missing.Stop();
}

}  // namespace
