// A failing SNMP sensor says why in a running norvand: a console run in its
// own loopback-only namespace polls the sysUpTime sensor of 127.0.0.1 after
// the namespace's snmpd was started, answered and was stopped; the incident
// it raises reads "error: " and the collector's reason, and the RAISED mail
// the SMTP sink receives carries the same reason on its "Failure reason:"
// line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/norvand/console_poll_fixture.h"
#include "tests/peers/smtp_sink.h"

namespace {

class ConsoleSensorReasonTest : public nvtest::CtrlCStopped<nvtest::ConsolePollFixture> {
 protected:
  void Body();

  std::string snmpd_;
  std::string community_;
  int64_t dpid_ = 0;
};

const char* kReasonStart = "Refused: the SNMP agent at 127.0.0.1 (UDP port 161) answered that nothing listens there";

TEST_F(ConsoleSensorReasonTest, AStoppedAgentsIncidentAndRaisedMailSayWhy) {
  NV_NEED_PROGRAM(snmpd, "snmpd");
  snmpd_ = snmpd;
  community_ = "nv-reason-" + std::to_string(getpid());
  WriteConfig([&](CNVConfig& c) { c.snmpcommunity.Assign(community_.data(), static_cast<int32_t>(community_.size())); });
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t did = AddDevice("agent", "127.0.0.1");
  dpid_ = AddSensor(did, "sysuptime", "", 30);
  InNamespace([&] { Body(); });
}

void ConsoleSensorReasonTest::Body() {
  // The agent answers first, so that what follows is its absence and not a
  // wrong community or OID.
  {
    CScratchDir dir;
    std::ofstream(dir.Path() + "/snmpd.conf") << "agentaddress udp:127.0.0.1:161\nrocommunity " << community_
                                              << " default\n";
    setenv("SNMP_PERSISTENT_DIR", dir.Path().c_str(), 1);
    CPeerProcess agent;
    const bool started = agent.Start({snmpd_, "-f", "-C", "-c", dir.Path() + "/snmpd.conf", "-Lo"}, dir.Path() + "/log");
    unsetenv("SNMP_PERSISTENT_DIR");
    ASSERT_TRUE(started);
    const std::string probe =
        "snmpget -v2c -c " + community_ + " -t 0.2 -r 0 127.0.0.1 .1.3.6.1.2.1.1.3.0 >/dev/null 2>&1";
    ASSERT_TRUE(WaitUntil([&] { return system(probe.c_str()) == 0; }, 5000)) << agent.Log();
  }  // the agent is stopped here

  smtptest::CSmtpSink sink;
  ASSERT_TRUE(sink.Start(smtptest::nv_sink_options_t()));
  ASSERT_NO_FATAL_FAILURE(AddMailChannelAndRule(sink.Port(), "warning"));

  Start({"-console"});
  const std::string alertSql =
      "SELECT message FROM nrvn_s_alert WHERE dpid=" + std::to_string(dpid_) + " AND severity='error'";
  // The sensor's own mail: the server device's incidents may be mailed too.
  auto raisedMail = [&] {
    for (const std::string& m : sink.Messages())
      if (m.find("RAISED") != std::string::npos && m.find("Parameter: sysuptime") != std::string::npos) return m;
    return std::string();
  };
  std::string mail;
  for (int i = 0; i < 1800 && mail.empty(); ++i) {  // outer limit 3 minutes
    mail = raisedMail();
    if (mail.empty()) nvtest::SleepMs(100);
  }
  ASSERT_FALSE(mail.empty()) << Log();

  const std::vector<std::string> messages = dbtest::Rows(db_.get(), alertSql);
  ASSERT_EQ(1u, messages.size()) << Log();
  EXPECT_EQ(0u, messages[0].find(std::string("error: ") + kReasonStart)) << messages[0];
  EXPECT_NE(std::string::npos, mail.find("Subject: [Norvane] RAISED error (collection failed) - ")) << mail;
  EXPECT_NE(std::string::npos, mail.find(std::string("Failure reason: ") + kReasonStart)) << mail;
  EXPECT_EQ(std::string::npos, mail.find(community_)) << "no secret in the mail";
  EXPECT_EQ(std::string::npos, messages[0].find(community_)) << "no secret in the incident";
}

}  // namespace
