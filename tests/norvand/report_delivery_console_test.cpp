// Scheduled reports of a console run (norvand -console in a loopback-only
// namespace): a mid user saves daily availability schedules for an email
// channel (the aiosmtpd sink), a webhook and a program, all on 127.0.0.1
// of the namespace; at the next cycles each is delivered once with a "sent"
// row carrying its schedule id, and the run route sends the mail again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "tests/peers/smtp_sink.h"
#include "tests/alerts/delivery/webhook_receiver.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

// p2s256 of "pw" with one iteration.
const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

class ReportDeliveryConsoleTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  int64_t Channel(const std::string& type, const std::string& name, const std::string& config) {
    const std::string sql = "INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled) VALUES ('" +
                            type + "', '" + name + "', '" + config + "', 1)";
    int64_t id = 0;
    EXPECT_EQ(1, db_->Insert(sql.c_str(), -1, &id)) << db_->LastErrorText();
    return id;
  }
  std::string Post(const std::string& path, const std::string& form) {
    return Curl("-b '" + Jar() + "' -c '" + Jar() + "' -H 'Origin: http://127.0.0.1:8080' --data '" + form +
                "' 'http://127.0.0.1:8080" + path + "'");
  }
  std::string Jar() const { return (home_ / "cookies.txt").string(); }
  // Waits (a second apart, at most limitS) until pred holds.
  bool Until(const std::function<bool()>& pred, int limitS) {
    for (int i = 0; i < limitS; ++i) {
      if (pred()) return true;
      sleep(1);
    }
    return pred();
  }
  void Body();
};

TEST_F(ReportDeliveryConsoleTest, MidUserSchedulesAreDeliveredByMailWebhookAndProgram) {
  WriteConfig();
  SeedDatabase();
  const std::string user =
      "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, is_ldap) "
      "VALUES ('mid-user', '', '', '" + std::string(kPwHash) + "', 1, 1, 'mid', 0)";
  ASSERT_GE(db_->Update(user.c_str(), -1), 0) << db_->LastErrorText();
  InNamespace([&] { Body(); });
}

void ReportDeliveryConsoleTest::Body() {
  smtptest::CSmtpSink sink;
  ASSERT_TRUE(sink.Start(smtptest::nv_sink_options_t()));
  webhooktest::CWebhookReceiver hook;
  ASSERT_TRUE(hook.Start(""));
  const std::string script = (home_ / "report-exec.sh").string();
  const std::string out = (home_ / "exec-subjects.txt").string();
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s\\n' \"$NV_SUBJECT\" >> '" << out << "'\ncat > /dev/null\n";
  }
  chmod(script.c_str(), 0755);
  const int64_t mail = Channel("email", "ops mail",
                               "to=ops@example.test;smtp_host=127.0.0.1;timeout_s=10;smtp_port=" +
                                   std::to_string(sink.Port()));
  const int64_t web = Channel("webhook", "ops hook", "url=http://127.0.0.1:" + std::to_string(hook.Port()) + "/hook");
  const int64_t prog = Channel("exec", "ops program", "path=" + script);

  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  std::string login = Curl("-c '" + Jar() + "' -H 'Origin: http://127.0.0.1:8080' --data "
                           "'username=mid-user&password=pw' 'http://127.0.0.1:8080/api/login'");
  ASSERT_NE(std::string::npos, login.find("\n200")) << login;
  const std::string rest = "&rtype=availability&period=daily&at_hour=6&enabled=1&ncid=";
  std::string saved = Post("/api/report/schedule/save", "rname=Nightly%20mail" + rest + std::to_string(mail));
  ASSERT_NE(std::string::npos, saved.find("{\"ok\":true,\"rsid\":1}")) << saved;
  saved = Post("/api/report/schedule/save", "rname=Nightly%20hook" + rest + std::to_string(web));
  ASSERT_NE(std::string::npos, saved.find("{\"ok\":true,\"rsid\":2}")) << saved;
  saved = Post("/api/report/schedule/save", "rname=Nightly%20program" + rest + std::to_string(prog));
  ASSERT_NE(std::string::npos, saved.find("{\"ok\":true,\"rsid\":3}")) << saved;

  // each is claimed at the next tick and delivered once
  ASSERT_TRUE(Until([&] { return sink.Messages().size() >= 1; }, 240)) << Log();
  EXPECT_NE(std::string::npos, sink.Messages()[0].find("Subject: [Norvane] Nightly mail (availability)"))
      << sink.Messages()[0];
  EXPECT_NE(std::string::npos, sink.Messages()[0].find("Nightly mail -- ")) << sink.Messages()[0];
  ASSERT_TRUE(Until([&] { return !hook.Controller().Posts().empty(); }, 120)) << Log();
  EXPECT_NE(std::string::npos, hook.Controller().Posts()[0].body.find("[Norvane] Nightly hook (availability)"));
  ASSERT_TRUE(Until([&] { return Shell("cat '" + out + "' 2>/dev/null").find("Nightly program") != std::string::npos; },
                    120))
      << Log();
  EXPECT_EQ("[Norvane] Nightly program (availability)\n", Shell("cat '" + out + "'"));
  ASSERT_TRUE(Until([&] { return Scalar("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE aid=0") >= 3; }, 60));
  for (int64_t rsid = 1; rsid <= 3; ++rsid) {
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='sent' AND aid=0 AND rsid=" +
                        std::to_string(rsid)))
        << rsid << "\n" << Log();
    EXPECT_GT(Scalar("SELECT last_sent_at FROM nrvn_s_report_schedule WHERE rsid=" + std::to_string(rsid)), 0);
  }
  // the run route sends the mail again, without moving last_sent_at
  const int64_t lastSent = Scalar("SELECT last_sent_at FROM nrvn_s_report_schedule WHERE rsid=1");
  const std::string ran = Post("/api/report/schedule/run", "rsid=1");
  EXPECT_NE(std::string::npos, ran.find("{\"ok\":true,\"result\":\"sent\"}")) << ran;
  ASSERT_TRUE(Until([&] { return sink.Messages().size() >= 2; }, 60));
  EXPECT_NE(std::string::npos, sink.Messages()[1].find("Subject: [Norvane] Nightly mail (availability)"));
  EXPECT_EQ(2, Scalar("SELECT COUNT(*) FROM nrvn_s_notification_log WHERE nstatus='sent' AND rsid=1"));
  EXPECT_EQ(lastSent, Scalar("SELECT last_sent_at FROM nrvn_s_report_schedule WHERE rsid=1"));
  // the list shows the deliveries
  const std::string list = Curl("-b '" + Jar() + "' 'http://127.0.0.1:8080/api/report/schedules'");
  EXPECT_NE(std::string::npos, list.find("\"name\":\"Nightly mail\"")) << list;
  EXPECT_NE(std::string::npos, list.find("\"last_status\":\"sent\"")) << list;
  // no second scheduled mail for the same instant
  EXPECT_EQ(2u, sink.Messages().size());
  EXPECT_EQ(1u, hook.Controller().Posts().size());
  kill(pid_, SIGINT);
  const int st = WaitExit();
  EXPECT_TRUE(WIFEXITED(st)) << st;
}

}  // namespace
