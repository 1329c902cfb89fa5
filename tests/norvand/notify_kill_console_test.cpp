// A kill -9 of a running norvand (its own network namespace, SQLite) between
// an incident's commit and the delivery of its mail, and what the operator
// receives after the restart: the mail sink holds the first of three mails
// before answering it while the other two wait in the sender's queue (and,
// restarted, lets one through and holds the next for a second kill), or
// the notification log refuses the rows the hand-off writes (a trigger of
// the test's own) so that the change is stored without them. After the
// restarts every incident is mailed once, and its ticket shows one
// delivered notification that says how much later it went.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <regex>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/peers/smtp_sink.h"
#include "web/access/accounts/api_token.h"

namespace notify_kill_test {

class NotifyKillConsoleTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  // Devices of the test (one file sensor each, its file missing: the first
  // pass raises an error incident on each), a mail channel to the sink and
  // a reader's token for the tickets.
  void Seed(int devices) {
    QuietSelfDevice(db_.get());
    watch_ = dir_ / "watch";
    std::filesystem::create_directories(watch_);
    AddSensorType("nvt_missing", "file", "metric=size;path=" + (watch_ / "missing").string());
    for (int i = 0; i < devices; ++i) {
      // On loopback: polled although the namespace has no other network.
      const std::string address = "127.0.0." + std::to_string(21 + i);
      addresses_.push_back(address);
      AddSensor(AddDevice("fileserver" + std::to_string(i), address), "nvt_missing");
    }
    const std::string user =
        "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
        "is_ldap) VALUES ('reader', '', '', 'unused', 1, 1, 'junior', 0)";
    ASSERT_GE(db_->Update(user.c_str(), -1), 0) << db_->LastErrorText();
    int64_t atid = 0;
    ASSERT_EQ(0, CreateApiToken(db_.get(), "kill test", Scalar("SELECT uid FROM nrvn_s_user WHERE username='reader'"),
                                false, 0, time(nullptr), &token_, &atid));
  }
  // A mail channel for warnings and worse; its wait (60 s a conversation)
  // outlasts every hold the test makes before its kill.
  void AddMailChannel(int port) {
    const std::string steps[] = {
        "INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES ('email', "
        "'ops mail', 'to=ops@example.test;smtp_host=127.0.0.1;timeout_s=60;smtp_port=" + std::to_string(port) +
            "', 1, 0)",
        "INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, src_mask) VALUES ((SELECT "
        "MAX(ncid) FROM nrvn_s_notification_channel), 'warning', '', 1, 3)",
    };
    for (const std::string& s : steps) ASSERT_GE(db_->Update(s.c_str(), -1), 0) << s << ": " << db_->LastErrorText();
  }
  // The mails the sink kept for each of the test's devices (by the address
  // in their subject).
  std::map<std::string, int> MailsByDevice(const smtptest::CSmtpSink& sink) {
    std::map<std::string, int> out;
    const std::regex subject("Subject: \\[Norvane\\] RAISED error[^\\r\\n]*- (127\\.0\\.0\\.\\d+)");
    for (const std::string& m : sink.Messages()) {
      std::smatch hit;
      if (std::regex_search(m, hit, subject)) ++out[hit[1].str()];
    }
    return out;
  }
  // The incidents of the test's devices and their notification rows.
  int64_t Incidents() {
    return Scalar("SELECT COUNT(*) FROM nrvn_s_alert a JOIN nrvn_s_device d ON d.did = a.did WHERE d.primary_address "
                  "LIKE '127.0.0.2_' AND a.state = 'active'");
  }
  int64_t Rows(const std::string& status) {
    return Scalar("SELECT COUNT(*) FROM nrvn_s_notification_log l JOIN nrvn_s_alert a ON a.aid = l.aid JOIN "
                  "nrvn_s_device d ON d.did = a.did WHERE d.primary_address LIKE '127.0.0.2_' AND l.nstatus = '" +
                  status + "'");
  }
  // Waits (three minutes at most) while norvand runs.
  bool WaitUntil(const std::function<bool()>& ready) {
    for (int i = 0; i < 9000; ++i) {
      if (ready()) return true;
      int st = 0;
      if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return ready();
      }
      nvtest::SleepMs(20);
    }
    return false;
  }
  void KillHard() {
    ASSERT_GT(pid_, 0);
    kill(pid_, SIGKILL);
    WaitExit();
  }
  // Every incident of the test's devices: its ticket page has exactly one
  // notification, delivered, in the words given (a regular expression).
  void ExpectOneDeliveredNotificationPerTicket(const std::string& words) {
    const std::vector<std::string> aids = dbtest::Rows(
        db_.get(), "SELECT a.aid FROM nrvn_s_alert a JOIN nrvn_s_device d ON d.did = a.did WHERE d.primary_address "
                   "LIKE '127.0.0.2_'");
    ASSERT_EQ(addresses_.size(), aids.size());
    const auto count = [](const std::string& page, const std::string& what) {
      size_t n = 0;
      for (size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
      return n;
    };
    for (const std::string& aid : aids) {
      const std::string page =
          Curl("-H 'Authorization: Bearer " + token_ + "' 'http://127.0.0.1:8080/ticket?aid=" + aid + "'");
      EXPECT_EQ(1u, count(page, "Notification delivered")) << page;
      EXPECT_EQ(0u, count(page, "Notification queued") + count(page, "Notification failed")) << page;
      EXPECT_TRUE(std::regex_search(page, std::regex("Notification delivered · ops mail · " + words))) << page;
    }
  }

  std::filesystem::path watch_;
  std::vector<std::string> addresses_;
  std::string token_;
};

TEST_F(NotifyKillConsoleTest, MailsAKillTookFromTheSendersQueueArriveOnceAfterTheRestarts) {
  WriteConfig();
  SeedDatabase();
  ASSERT_NO_FATAL_FAILURE(Seed(3));
  InNamespace([&] {
    const std::filesystem::path hold = dir_ / "hold";
    std::filesystem::create_directories(hold);
    smtptest::CSmtpSink sink;
    smtptest::nv_sink_options_t options;
    options.hold = hold.string();
    ASSERT_TRUE(sink.Start(options));
    ASSERT_NO_FATAL_FAILURE(AddMailChannel(sink.Port()));
    Start({"-console"});
    // The sink holds the first mail's data unanswered; the other two wait
    // in the sender's queue behind it.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(hold / "holding-1") && Rows("queued") == 3; }))
        << Log();
    ASSERT_NO_FATAL_FAILURE(KillHard());
    EXPECT_EQ(3, Incidents());
    EXPECT_EQ(3, Rows("queued"));
    const std::vector<std::string> outbox =
        dbtest::Rows(db_.get(), "SELECT o.nlid, o.kind, o.aid, o.ncid, COALESCE(d.primary_address, '') FROM "
                                "nrvn_s_notification_outbox o LEFT JOIN nrvn_s_alert a ON a.aid = o.aid LEFT JOIN "
                                "nrvn_s_device d ON d.did = a.did ORDER BY o.nlid");
    std::string outboxText;
    for (const std::string& row : outbox) outboxText += row + "\n";
    // The self device's incident, if it raised one, has its row as well.
    EXPECT_EQ(3, std::count_if(outbox.begin(), outbox.end(),
                               [](const std::string& row) { return row.find("|127.0.0.2") != std::string::npos; }))
        << outboxText;
    EXPECT_TRUE(sink.Messages().empty()) << "the held mail was never answered";

    // The restart comes a whole second after the last queueing at least,
    // so that the delivery has a delay to name.
    const int64_t lastQueued = Scalar("SELECT MAX(queued_at) FROM nrvn_s_notification_outbox");
    while (time(nullptr) <= lastQueued + 1) nvtest::SleepMs(50);
    // Restarted, the sender offers them again: the sink lets the first
    // through and holds the second; killed again there, the one delivered
    // must not go out a second time.
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(hold / "holding-2"); })) << Log();
    std::ofstream(hold / "release-2") << "";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(hold / "holding-3"); })) << Log();
    ASSERT_NO_FATAL_FAILURE(KillHard());
    ASSERT_EQ(1u, sink.Messages().size());
    const int64_t left = Scalar("SELECT COUNT(*) FROM nrvn_s_notification_outbox");
    EXPECT_EQ(static_cast<int64_t>(outbox.size()) - 1, left);

    std::ofstream(hold / "release") << "";
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return Rows("sent") == 3; })) << Log();
    for (size_t offered : {outbox.size(), static_cast<size_t>(left)})
      EXPECT_NE(std::string::npos,
                Log().find("[notify] " + std::to_string(offered) +
                           " notification(s) queued before the service stopped and not delivered are queued again; 0 "
                           "given up"))
          << Log();
    // A pass after the deliveries adds nothing: the sensors stay in error.
    const int before = PollCycles();
    ASSERT_TRUE(WaitUntil([&] { return PollCycles() > before; })) << Log();
    std::map<std::string, int> want;
    for (const std::string& a : addresses_) want[a] = 1;
    EXPECT_EQ(want, MailsByDevice(sink));
    EXPECT_EQ(0, Rows("queued"));
    EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM nrvn_s_notification_outbox"));
    ExpectOneDeliveredNotificationPerTicket("raised \\(delivered \\d+ s later\\): SMTP ok");
  });
}

TEST_F(NotifyKillConsoleTest, AChangeStoredWithoutItsNotificationRowsIsMailedOnceAfterTheRestart) {
  WriteConfig();
  SeedDatabase();
  ASSERT_NO_FATAL_FAILURE(Seed(1));
  // The notification log refuses every row: the pass stores the change and
  // its owed hand-off, and the hand-off fails.
  ASSERT_GE(db_->Update("CREATE TRIGGER nvt_refuse_log BEFORE INSERT ON nrvn_s_notification_log BEGIN SELECT "
                        "RAISE(ABORT, 'refused by the test'); END",
                        -1),
            0)
      << db_->LastErrorText();
  InNamespace([&] {
    smtptest::CSmtpSink sink;
    ASSERT_TRUE(sink.Start(smtptest::nv_sink_options_t()));
    ASSERT_NO_FATAL_FAILURE(AddMailChannel(sink.Port()));
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] {
      return Incidents() == 1 && Scalar("SELECT COUNT(*) FROM nrvn_s_notification_handoff") == 1 && PollCycles() >= 1;
    })) << Log();
    ASSERT_NO_FATAL_FAILURE(KillHard());
    EXPECT_EQ(0, Rows("queued") + Rows("sent"));
    EXPECT_TRUE(sink.Messages().empty());

    ASSERT_GE(db_->Update("DROP TRIGGER nvt_refuse_log", -1), 0) << db_->LastErrorText();
    // A whole second after the change at least: its late hand-off has a
    // delay to name.
    const int64_t changed = Scalar("SELECT MAX(changed_at) FROM nrvn_s_notification_handoff");
    while (time(nullptr) <= changed + 1) nvtest::SleepMs(50);
    Start({"-console"});
    ASSERT_TRUE(WaitUntil([&] { return Rows("sent") == 1; })) << Log();
    EXPECT_NE(std::string::npos, Log().find("[notify] 1 sensor change(s) stored without their notifications are "
                                            "handed on now (0 changed more than a day ago given up)"))
        << Log();
    const int before = PollCycles();
    ASSERT_TRUE(WaitUntil([&] { return PollCycles() > before; })) << Log();
    EXPECT_EQ((std::map<std::string, int>{{addresses_[0], 1}}), MailsByDevice(sink));
    EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM nrvn_s_notification_handoff"));
    // Handed on after the restart, it is dated at the change.
    ExpectOneDeliveredNotificationPerTicket("raised \\(delivered \\d+ s later\\): SMTP ok");
  });
}

}  // namespace notify_kill_test
