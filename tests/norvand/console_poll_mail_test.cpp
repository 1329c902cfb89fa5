// A console run polls an SMTP submission, an IMAP login and a mail round
// trip of 127.0.0.1 against the SMTP sink (STARTTLS on 587, handing each
// message to dovecot's delivery agent) and dovecot (IMAPS on 993, IMAP with
// STARTTLS on 143) in the run's own loopback-only namespace. Passwords go
// over TLS to servers whose certificate the test CA vouches for. Each
// sensor is written back ok with its value after the first cycle, and
// "mail" is no longer left to the "not built" placeholder.
#include <stdlib.h>

#include "collectors/net/mail/mail_collector.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/mail/mail_peers.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/peers/smtp_sink.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using ConsolePollMailTest = nvtest::ConsolePollFixture;

TEST_F(ConsolePollMailTest, SmtpImapAndRoundTripSensorsAreWrittenBackAfterTheFirstCycle) {
  if (access("/usr/sbin/dovecot", X_OK) != 0) NV_SKIP_OR_FAIL("dovecot is not installed");
  const std::string login = "user=alice;pass=alice-pw";
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  AddSensorType("nvt_mail_smtp", "mail", "mode=smtp;tls=starttls;to=alice@example.test;" + login);
  AddSensorType("nvt_mail_imap", "mail", "mode=imap;tls=implicit;" + login);
  AddSensorType("nvt_mail_roundtrip", "mail",
                "mode=roundtrip;tls=starttls;to=alice@example.test;imap_tls=starttls;poll_gap_s=1;budget_s=20;" +
                    login);
  const int64_t did = AddDevice("mail", "127.0.0.1");
  AddSensor(did, "nvt_mail_smtp");
  AddSensor(did, "nvt_mail_imap");
  AddSensor(did, "nvt_mail_roundtrip");
  const char* old = getenv("SSL_CERT_FILE");
  const std::string saved = old ? old : "";
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);

  InNamespace([&] {
    CScratchDir dir;
    mailtest::CDovecot dovecot;
    std::string why;
    ASSERT_TRUE(dovecot.Start(dir.Path(), {143, 993, 110, 995}, {{"alice", "alice-pw"}}, &why)) << why;
    smtptest::nv_sink_options_t o;
    o.mode = "starttls";
    o.cert = CTestCerts::Get().File("server.pem");
    o.key = CTestCerts::Get().File("server.key");
    o.user = "alice";
    o.password = "alice-pw";
    o.port = 587;
    o.deliver = dovecot.DeliverCommand("alice");
    smtptest::CSmtpSink sink;
    ASSERT_TRUE(sink.Start(o));
    // Both answer our own collector before norvand starts.
    double v = 0;
    int t = 5000;
    ASSERT_TRUE(WaitUntil(
        [&] { return RunNet(CollectMail, &t, NetJob("mail", "127.0.0.1", "mode=imap;tls=implicit;" + login), &v) == 0; },
        10000))
        << dovecot.Log();
    RunCycles(1);
  });
  if (old) setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");

  EXPECT_NE(std::string::npos, Log().find(" due, 3 ok, 0 err")) << Log();
  EXPECT_EQ(std::string::npos, Log().find("The 'mail' collector is not built")) << Log();
  for (const char* code : {"nvt_mail_smtp", "nvt_mail_imap", "nvt_mail_roundtrip"}) {
    const std::string row = Written(code);
    EXPECT_EQ(0u, row.find("ok|")) << code << ": " << row;
    EXPECT_EQ(row.size() - 2, row.rfind("|1")) << code << ": " << row;
  }
  // Milliseconds of a dialogue; seconds for the round trip, delivered at once.
  EXPECT_GT(strtod(Written("nvt_mail_smtp").c_str() + 3, nullptr), 0);
  const double roundtrip = strtod(Written("nvt_mail_roundtrip").c_str() + 3, nullptr);
  EXPECT_GT(roundtrip, 0);
  EXPECT_LT(roundtrip, 10);
}

}  // namespace
