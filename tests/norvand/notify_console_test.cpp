// Notifications in a running norvand: a console run in a loopback-only
// namespace finds an event incident marked for notification, its cycle hands
// it to the delivery queue, and the notification sender runs the program
// channel, which receives the subject in NV_SUBJECT and the body on its
// standard input; the log row ends "sent".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "storage/dbu/dbu.h"
#include "storage/discovery_settings.h"
#include "storage/schema.h"
#include "tests/norvand/norvand_fixture.h"

namespace {

using NotifyConsoleTest = nvtest::NorvandFixture;

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(NotifyConsoleTest, APendingEventIncidentReachesTheProgramChannelThroughTheSender) {
  WriteConfig();
  const std::filesystem::path out = home_ / "notified";
  const std::filesystem::path script = home_ / "receive.sh";
  // Only the seeded incident's delivery is kept: on a slow start the server's
  // own incidents (its monitor seen offline) may reach the channel first.
  std::ofstream(script) << "#!/bin/sh\ncase \"$NV_SUBJECT\" in *gw01*) ;; *) cat >/dev/null; exit 0 ;; esac\n"
                           "printf '%s' \"$NV_SUBJECT\" > \"$1/subject.tmp\"\ncat > \"$1/body\"\n"
                           "mv \"$1/subject.tmp\" \"$1/subject\"\n";
  chmod(script.c_str(), 0700);
  std::filesystem::create_directories(out);
  {
    CDBU db(CDBU::kSqlite);
    ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
    ASSERT_EQ(0, CreateAllTablesIfNeeded(&db)) << db.LastErrorText();
    ASSERT_EQ(0, AppStateSetText("disc_scopes", &db, "127.0.0.1/32"));
    const std::string steps[] = {
        "INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES ('exec', "
        "'receiver', 'timeout_s=10;path=" + script.string() + " " + out.string() + "', 1, 0)",
        "INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, src_mask) VALUES (1, "
        "'info', '', 1, 3)",
        "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, notify_pending, "
        "ev_kind, ev_host, source_label, occurrences) VALUES (0, 0, 'warning', 'active', 'sshd:auth-fail', "
        "'Failed password for root', 1718270000, 1, 1, 'gw01', '192.0.2.7', 2)",
    };
    for (const std::string& s : steps) ASSERT_GE(db.Update(s.c_str(), -1), 0) << s << ": " << db.LastErrorText();
  }
  Start({"-console"});
  bool delivered = false;
  for (int i = 0; i < 3600 && !delivered; ++i) {  // outer limit 3 minutes
    delivered = std::filesystem::exists(out / "subject");
    if (!delivered) nvtest::SleepMs(50);
  }
  ASSERT_TRUE(delivered) << Log();
  kill(pid_, SIGINT);
  const int st = WaitExit();
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(0, WEXITSTATUS(st));
  EXPECT_EQ("[Norvane] SYSLOG warning - gw01 - sshd:auth-fail", Slurp(out / "subject"));
  const std::string body = Slurp(out / "body");
  EXPECT_EQ(0u, body.find("Event kind: SYSLOG\nSeverity: warning (level 4)\nDevice: unknown source (192.0.2.7)\n"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\nMessage:\nFailed password for root\n")) << body;
  CDBU db(CDBU::kSqlite);
  ASSERT_EQ(0, db.ConnectToDBServer(DbPath().c_str()));
  std::string row;
  CDBU::SelectFirstText(&db,
                        "SELECT nstatus || '|' || ndetail FROM nrvn_s_notification_log WHERE aid = (SELECT aid FROM "
                        "nrvn_s_alert WHERE ev_host = 'gw01')",
                        &row);
  EXPECT_EQ(0u, row.find("sent|event")) << row;
  EXPECT_NE(std::string::npos, row.find(": exec: exit 0")) << row;
  int64_t pending = -1;
  CDBU::SelectFirstInt64(&db, "SELECT COALESCE(notify_pending,0) FROM nrvn_s_alert WHERE ev_host = 'gw01'", &pending);
  EXPECT_EQ(0, pending);
}

}  // namespace
