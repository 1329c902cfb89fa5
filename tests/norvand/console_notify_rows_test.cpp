// The deliveries a running norvand records while one sensor keeps failing:
// a console run in its own loopback-only namespace, with the server device's
// own sensors on (as on a fresh install), a mail rule for sensors and events
// and a device whose SSH port refuses. The failing sensor's incident is
// mailed once; the server's "Collection failures % (last cycle)" sensor,
// whose figure moves with the mix of sensors due in each cycle (one failure
// in 8 or in 16), raises no incident and mail each minute.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/peers/smtp_sink.h"

namespace {

class ConsoleNotifyRowsTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  void Body();

  int64_t ssh_ = 0;
};

TEST_F(ConsoleNotifyRowsTest, AFailingSensorIsMailedOnceAndTheCycleFailureShareDoesNotFlap) {
  WriteConfig();
  SeedDatabase();
  const int64_t did = AddDevice("host", "127.0.0.1");
  ssh_ = AddSensor(did, "tcp_ssh", "", 30);
  InNamespace([&] { Body(); });
}

void ConsoleNotifyRowsTest::Body() {
  smtptest::CSmtpSink sink;
  ASSERT_TRUE(sink.Start(smtptest::nv_sink_options_t()));
  ASSERT_NO_FATAL_FAILURE(AddMailChannelAndRule(sink.Port(), "info"));
  Start({"-console"});
  // Eight 30 s cycles: the 60 s sensors are due in every other one, so the
  // share of failed collections alternates between about 12 % and 6 %.
  for (int i = 0; i < 6000 && PollCycles() < 8; ++i) nvtest::SleepMs(100);  // outer limit 10 minutes
  ASSERT_GE(PollCycles(), 8) << Log();
  const std::string sensorSql = "SELECT dp.dpid FROM nrvn_s_device_parameter dp JOIN nrvn_s_parameter_def pd ON "
                                "pd.pid=dp.pid WHERE pd.code='self_poll_err_pct'";
  ASSERT_EQ(1u, dbtest::Rows(db_.get(), sensorSql).size());
  const std::string share = dbtest::Rows(db_.get(), sensorSql)[0];

  const std::string rowsSql =
      "SELECT a.dpid || ' ' || l.ndetail FROM nrvn_s_notification_log l JOIN nrvn_s_alert a ON a.aid=l.aid WHERE "
      "a.dpid > 0 ORDER BY l.nlid";
  const std::vector<std::string> rows = dbtest::Rows(db_.get(), rowsSql);
  std::string all;
  for (const std::string& r : rows) all += r + "\n";
  int sshRaised = 0;
  for (const std::string& r : rows) {
    if (r.rfind(std::to_string(ssh_) + " raised", 0) == 0) ++sshRaised;
    EXPECT_NE(0u, r.rfind(share + " ", 0)) << "the cycle failure share was notified:\n" << all;
  }
  EXPECT_EQ(1, sshRaised) << all;
  EXPECT_EQ("0", dbtest::Rows(db_.get(), "SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=" + share)[0]) << all;
  // One delivery row per incident change and channel, never one per pass.
  EXPECT_EQ(dbtest::Rows(db_.get(), "SELECT COUNT(*) FROM nrvn_s_notification_log")[0],
            dbtest::Rows(db_.get(), "SELECT COUNT(*) FROM (SELECT DISTINCT aid, ncid, ndetail FROM "
                                    "nrvn_s_notification_log)")[0])
      << all;
}

}  // namespace
