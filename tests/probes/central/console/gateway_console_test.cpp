// The probe gateway of a real norvand -console (central mode, SQLite in its
// data home, probelistenport set) in a network namespace of the test's own,
// with the scripted probe of tests/probes/tools as the other end: the
// listener's line, enrolment with a secret minted before the start, the
// session's marks (duplicates, holes, SeqGap), a Hello naming another
// probe, a newer session ending the older one, reach rows only for the
// probe's own devices, a disabled probe losing its session, and the stop
// with sessions open ending them before the database closes.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>

#include "probes/central/registry/enroll_tokens.h"
#include "probes/link/probe_envelope.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/probes/tools/fake_probe.h"

namespace {

constexpr int kPort = 8444;
constexpr int kWaitMs = 30000;

class GatewayConsole : public nvtest::ConsolePollFixture {
 protected:
  std::string Row(const std::string& sql) {
    const std::vector<std::string> rows = dbtest::Rows(db_.get(), sql);
    return rows.empty() ? "no row" : rows[0];
  }
  uint64_t NextAck(FakeProbe& p) {
    if (!p.ReadUntil(probe_envelope_t_data_ack_tag, kWaitMs) || !p.last().body.data_ack) return ~0ull;
    return p.last().body.data_ack->last_acked_seq;
  }
  // A statement while norvand holds the file now and then: retried while busy.
  void Exec(const std::string& sql) {
    int rc = -1;
    for (int i = 0; i < 500 && rc < 1; ++i) {
      rc = db_->Update(sql.c_str(), -1);
      if (rc < 1) nvtest::SleepMs(20);
    }
    ASSERT_GE(rc, 1) << sql << ": " << db_->LastErrorText();
  }
  int64_t Count(const std::string& text) {
    const std::string log = Log();
    int64_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(GatewayConsole, EnrolsProbesAndKeepsTheirMarksThroughSessions) {
  ASSERT_NO_FATAL_FAILURE(SeedDatabase());
  std::string secret;
  {
    CEnrollTokenStore tokens(db_.get());
    ASSERT_EQ(0, tokens.MintEnrollToken(0, time(nullptr), &secret));
  }
  WriteConfig([](CNVConfig& c) { c.probelistenport = kPort; });
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[gateway] listening for probes on 0.0.0.0:8444")) << Log();
    const std::string ca = (home_ / "certs" / "ca.pem").string();

    // OpenSSL's client sees the gateway's certificate, the CA and the one
    // acceptable CA; five garbage handshakes from one address print one line.
    const std::string seen = Shell("timeout 20 openssl s_client -connect 127.0.0.1:8444 -showcerts </dev/null 2>&1");
    EXPECT_NE(std::string::npos, seen.find("Norvane Probe CA")) << seen;
    EXPECT_NE(std::string::npos, seen.find("Acceptable client certificate CA names")) << seen;
    for (int i = 0; i < 5; ++i)
      Shell("timeout 20 bash -c 'printf \"GET / HTTP/1.0\\r\\n\\r\\n\" >/dev/tcp/127.0.0.1/8444' 2>&1");
    ASSERT_TRUE(WaitForLog("[gateway] TLS handshake from 127.0.0.1 failed: "));

    // Enrolment with the secret the token list loaded at start.
    FakeProbe probe;
    ASSERT_TRUE(probe.LoadCa(ca));
    ASSERT_EQ(0, probe.Enrol("127.0.0.1", kPort, secret)) << probe.text();
    ASSERT_TRUE(WaitForLog("[gateway] probe enrolled: guid=" + probe.guid()));
    const std::string where = " FROM nrvn_s_probe WHERE guid='" + probe.guid() + "'";
    const std::string self = " WHERE guid='" + probe.guid() + "'";
    EXPECT_EQ("enrolled", Row("SELECT status" + where));
    FakeProbe again;
    ASSERT_TRUE(again.LoadCa(ca));
    EXPECT_EQ(3, again.Enrol("127.0.0.1", kPort, secret));
    EXPECT_EQ("invalid, expired, or already-used enrollment secret", again.text());

    // A device the probe monitors and one it does not.
    const int64_t pbid = Scalar("SELECT pbid" + where);
    ASSERT_GT(pbid, 1);
    const int64_t mine = AddDevice("mine", "10.9.0.1");
    const int64_t other = AddDevice("other", "10.9.0.2");
    ASSERT_NO_FATAL_FAILURE(Exec("UPDATE nrvn_s_device SET monitored_by_probe_id=" + std::to_string(pbid) +
                           " WHERE did=" + std::to_string(mine)));
    ASSERT_NO_FATAL_FAILURE(Exec("UPDATE nrvn_s_probe SET last_acked_seq=4" + self));

    // The marks: the HelloAck carries the row's mark; 5, 5, 7, 6 get 5, 5,
    // 5, 6; SeqGap 10 moves the mark to 9, SeqGap 5 changes nothing.
    ASSERT_EQ(0, probe.Connect("127.0.0.1", kPort)) << probe.text();
    ASSERT_EQ(0, probe.Hello(0));
    ASSERT_TRUE(probe.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs)) << Log();
    EXPECT_EQ(4u, probe.last().body.hello_ack->last_acked_seq);
    const uint64_t now = static_cast<uint64_t>(time(nullptr));
    const uint64_t seqs[] = {5, 5, 7, 6};
    const uint64_t acks[] = {5, 5, 5, 6};
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(0, probe.SendMetric(seqs[i], "nv-test-mine", {"ping_rtt"}, 1.5, now));
      EXPECT_EQ(acks[i], NextAck(probe)) << "item " << seqs[i];
    }
    ASSERT_EQ(0, probe.SendSeqGap(10));
    EXPECT_EQ(9u, NextAck(probe));
    ASSERT_EQ(0, probe.SendSeqGap(5));
    ASSERT_EQ(0, probe.SendMetric(10, "nv-test-other", {"ping_rtt"}, 2, now));
    EXPECT_EQ(10u, NextAck(probe)) << "SeqGap 5 is not answered";
    ASSERT_EQ(0, probe.SendHealth(11));
    EXPECT_EQ(11u, NextAck(probe));
    EXPECT_TRUE(WaitForLog("[gateway] probe " + probe.guid() + " skipped items 7 to 9 (its spool no longer holds them)"));
    ASSERT_EQ(0, probe.SendBye());
    ASSERT_TRUE(WaitForLog("[gateway] probe session ended: " + probe.guid() + " (4 item(s) ingested; 1 report(s)"));
    EXPECT_EQ("11|1.2", Row("SELECT last_acked_seq, version" + where));
    EXPECT_EQ(1, Scalar("SELECT COUNT(*) FROM nrvn_s_device_reach WHERE did=" + std::to_string(mine) +
                        " AND pbid=" + std::to_string(pbid)));
    EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM nrvn_s_device_reach WHERE did=" + std::to_string(other)))
        << "a device of no probe's is not the sender's to report";
    EXPECT_NE(std::string::npos, Row("SELECT last_health" + where).find("\"flow\":{\"on\":false"));
    probe.Close();

    // A Hello naming another probe is refused; the row is untouched.
    ASSERT_EQ(0, probe.Connect("127.0.0.1", kPort));
    ASSERT_EQ(0, probe.Hello(0, "00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(0, probe.Read(kWaitMs));
    EXPECT_TRUE(probe.down());
    EXPECT_TRUE(WaitForLog("refused: the certificate is for " + probe.guid() +
                           " but the Hello says 00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ("11|1.2", Row("SELECT last_acked_seq, version" + where));

    // A newer session ends the older one, which cannot lower the mark.
    FakeProbe& first = probe;
    ASSERT_EQ(0, first.Connect("127.0.0.1", kPort));
    ASSERT_EQ(0, first.Hello(0));
    ASSERT_TRUE(first.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
    ASSERT_NO_FATAL_FAILURE(Exec("UPDATE nrvn_s_probe SET last_acked_seq=20" + self));
    FakeProbe second;
    second.ShareIdentity(first);
    ASSERT_EQ(0, second.Connect("127.0.0.1", kPort));
    ASSERT_EQ(0, second.Hello(0));
    ASSERT_TRUE(first.ReadUntil(probe_envelope_t_session_bye_tag, kWaitMs)) << "the older session gets Bye";
    ASSERT_TRUE(second.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
    EXPECT_EQ(20u, second.last().body.hello_ack->last_acked_seq) << "the older session's 11 did not move it back";
    first.Close();

    // Disabled: the session ends within a plan check; a new one is answered
    // with Bye "disabled" instead of its HelloAck, without an ended line.
    ASSERT_NO_FATAL_FAILURE(Exec("UPDATE nrvn_s_probe SET status='disabled'" + self));
    ASSERT_TRUE(second.ReadUntil(probe_envelope_t_session_bye_tag, kWaitMs));
    EXPECT_STREQ("disabled", second.last().body.session_bye->reason);
    second.Close();
    // The first session, the older one, and this one ended with their lines.
    const std::string endedLine = "[gateway] probe session ended: " + probe.guid();
    ASSERT_TRUE(WaitFor([&] { return std::string(Count(endedLine) >= 3 ? "3" : ""); }, "3"));
    const int64_t ended = Count(endedLine);
    EXPECT_EQ(3, ended);
    ASSERT_EQ(0, first.Connect("127.0.0.1", kPort));
    first.Hello(0);
    EXPECT_EQ(probe_envelope_t_session_bye_tag, first.Read(kWaitMs));
    EXPECT_STREQ("disabled", first.last().body.session_bye ? first.last().body.session_bye->reason : "");
    EXPECT_EQ(0, first.Read(kWaitMs));
    EXPECT_TRUE(first.down());
    EXPECT_EQ(ended, Count("[gateway] probe session ended: " + first.guid()));

    // The stop with sessions open: their end lines before the database's.
    ASSERT_NO_FATAL_FAILURE(Exec("UPDATE nrvn_s_probe SET status='enrolled'" + self));
    ASSERT_EQ(0, first.Connect("127.0.0.1", kPort));
    ASSERT_EQ(0, first.Hello(0));
    ASSERT_TRUE(first.ReadUntil(probe_envelope_t_hello_ack_tag, kWaitMs));
    kill(pid_, SIGINT);
    EXPECT_TRUE(first.ReadUntil(probe_envelope_t_session_bye_tag, kWaitMs));
    EXPECT_STREQ("central stopping", first.last().body.session_bye ? first.last().body.session_bye->reason : "");
    // SIGKILL when the stop takes more than 20 s.
    int st = 0;
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
      stopped = waitpid(pid_, &st, WNOHANG) == pid_;
      if (!stopped) nvtest::SleepMs(20);
    }
    if (!stopped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    pid_ = -1;
    EXPECT_TRUE(stopped) << "the stop took more than 20 s";
    EXPECT_EQ(1, Count("[gateway] TLS handshake from 127.0.0.1 failed: ")) << "the other four within its minute";
    EXPECT_NE(std::string::npos, Log().find("[gateway] TLS handshake from 127.0.0.1 failed 4 more time(s) in the minute "
                                            "after its line above"));
    EXPECT_TRUE(WIFEXITED(st)) << st;
    const std::string log = Log();
    const size_t endLine = log.rfind("[gateway] probe session ended: " + first.guid());
    const size_t dbStep = log.find("[service] stopping: database");
    ASSERT_NE(std::string::npos, endLine);
    ASSERT_NE(std::string::npos, dbStep);
    EXPECT_LT(endLine, dbStep);
  });
}

}  // namespace
