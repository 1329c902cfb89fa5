// The "mail" collector against real servers: the aiosmtpd sink
// (tests/peers/smtp_sink.py) in plain, STARTTLS and TLS modes, and dovecot
// with IMAP, IMAPS, POP3 and POP3S on 127.0.0.1; the default ports inside a
// network namespace of the test's own. Server certificates are the test
// CA's, trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "collect/settings/setting_secret.h"
#include "collectors/net/mail/mail_collector.h"
#include "collectors/net/mail/mail_dialogue.h"
#include "service/config/sealed_value_key.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/mail/mail_peers.h"
#include "tests/peers/smtp_sink.h"
#include "tests/protocols/http/test_peers.h"
#include "tests/service/netns_fixture.h"

namespace {

using mailtest::CDovecot;
using smtptest::CSmtpSink;
using smtptest::nv_sink_options_t;

const char kBobPass[] = "p\"a\\ss";

CollectOutcome Mail(const std::string& cfg, int timeoutMs = 8000) {
  return CollectWithNote(CollectMail, NetJob("mail", "127.0.0.1", cfg), timeoutMs);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string HeaderOf(const std::string& message, const std::string& name) {
  const std::string text = "\n" + message;
  const size_t at = text.find("\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + name.size() + 3;
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

class MailCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("dovecot").empty() && access("/usr/sbin/dovecot", X_OK) != 0) return;
    dir_ = new CScratchDir();
    dovecot_ = new CDovecot();
    mailtest::nv_dovecot_ports_t ports{FreeLoopbackPort(), FreeLoopbackPort(), FreeLoopbackPort(),
                                       FreeLoopbackPort()};
    if (!dovecot_->Start(dir_->Path(), ports, {{"alice", "alice-pw"}, {"bob", kBobPass}}, &why_)) {
      delete dovecot_;
      dovecot_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (access("/usr/sbin/dovecot", X_OK) != 0) NV_SKIP_OR_FAIL("dovecot is not installed");
    ASSERT_NE(nullptr, dovecot_) << why_;
    const char* old = getenv("SSL_CERT_FILE");
    hadCertFile_ = old != nullptr;
    oldCertFile_ = old ? old : "";
    setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  }
  void TearDown() override {
    if (hadCertFile_) setenv("SSL_CERT_FILE", oldCertFile_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  static nv_sink_options_t Sink(const std::string& mode) {
    nv_sink_options_t o;
    o.mode = mode;
    o.cert = CTestCerts::Get().File("server.pem");
    o.key = CTestCerts::Get().File("server.key");
    return o;
  }
  static std::string Ports(int port) { return "port=" + std::to_string(port); }
  static const mailtest::nv_dovecot_ports_t& Dovecot() { return dovecot_->Ports(); }

  // The last login line dovecot logged for the protocol.
  static std::string LastLogin(const char* protocol) {
    const std::string log = dovecot_->Log();
    const std::string mark = std::string(protocol) + "-login: Info: Login: ";
    const size_t at = log.rfind(mark);
    if (at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at) - at);
  }

  static size_t LoginCount(const char* protocol) {
    const std::string log = dovecot_->Log();
    const std::string mark = std::string(protocol) + "-login: Info: Login: ";
    size_t n = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  }
  // The login line after the first `before`: dovecot writes its log a
  // moment after it answers, so this waits (up to 30 s) for the line.
  static std::string LoginAfter(const char* protocol, size_t before) {
    for (int i = 0; i < 3000 && LoginCount(protocol) <= before; ++i) usleep(10000);
    return LastLogin(protocol);
  }

  static CScratchDir* dir_;
  static CDovecot* dovecot_;
  static std::string why_;
  bool hadCertFile_ = false;
  std::string oldCertFile_;
};

CScratchDir* MailCollectorTest::dir_ = nullptr;
CDovecot* MailCollectorTest::dovecot_ = nullptr;
std::string MailCollectorTest::why_;

TEST_F(MailCollectorTest, SmtpSubmissionsReachTheSink) {
  struct Case {
    const char* what;
    std::string mode;
    bool account;
    std::string cfg;
    std::vector<std::string> ehlos;
    std::string authUser;
  } cases[] = {
      {"plain, no user", "plain", false, "to=ops@example.test", {"EHLO norvane tls=no"}, "b''"},
      {"STARTTLS, no user", "starttls", false, "tls=starttls;to=ops@example.test;helo=probe.test",
       {"EHLO probe.test tls=no", "EHLO probe.test tls=yes"}, "b''"},
      {"STARTTLS with a login", "starttls", true, "tls=starttls;to=ops@example.test;user=alice;pass=alice-pw",
       {"EHLO norvane tls=no", "EHLO norvane tls=yes"}, "b'alice'"},
      {"TLS from the first byte with a login", "tls", true, "tls=implicit;to=ops@example.test;user=alice;pass=alice-pw",
       {"EHLO norvane tls=yes"}, "b'alice'"},
  };
  for (const Case& c : cases) {
    nv_sink_options_t o = Sink(c.mode);
    if (c.account) {
      o.user = "alice";
      o.password = "alice-pw";
    }
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start(o)) << c.what;
    const CollectOutcome r = Mail(Ports(sink.Port()) + ";" + c.cfg);
    EXPECT_EQ(0, r.rc) << c.what << ": " << r.note;
    EXPECT_GE(r.value, 0) << c.what;
    EXPECT_EQ("", r.note) << c.what;
    ASSERT_TRUE(WaitUntil([&] { return sink.Messages().size() == 1; }, 10000)) << c.what;
    const std::string m = sink.Messages()[0];
    EXPECT_EQ(c.ehlos, sink.Ehlos()) << c.what;
    EXPECT_EQ(c.authUser, HeaderOf(m, "X-Auth-User")) << c.what;
    EXPECT_EQ("norvane-probe@" + MailHostName(), HeaderOf(m, "X-Envelope-From")) << c.what;
    EXPECT_EQ("ops@example.test", HeaderOf(m, "X-Envelope-To")) << c.what;
    const std::string subject = HeaderOf(m, "Subject");
    EXPECT_TRUE(IsMailProbeSubject(subject)) << subject;
    EXPECT_EQ("<" + subject.substr(14) + "@" + MailHostName() + ">", HeaderOf(m, "Message-ID")) << c.what;
    EXPECT_NE("<none>", HeaderOf(m, "Date")) << c.what;
    EXPECT_TRUE(Contains(m, "\r\n\r\nNorvane mail-flow probe.\r\n")) << m;
  }
}

TEST_F(MailCollectorTest, SmtpRefusalsAndUnfitSettingsSayWhy) {
  nv_sink_options_t o = Sink("plain");
  o.refuse = "nobody@example.test";
  CSmtpSink sink;
  ASSERT_TRUE(sink.Start(o));
  const std::string port = Ports(sink.Port());
  const CollectOutcome refused = Mail(port + ";to=nobody@example.test");
  EXPECT_EQ(-1, refused.rc);
  EXPECT_EQ("RCPT TO: 550 5.1.1 <nobody@example.test>: Recipient address rejected:", refused.note);

  struct Case {
    const char* what;
    std::string cfg;
    std::string note;
  } cases[] = {
      {"to with CR LF", "to=ops@example.test\r\nRCPT TO:<x@evil.test>", "The setting to holds a line break"},
      {"from with CR", "to=a@b;from=x@y\rDATA", "The setting from holds a line break"},
      {"helo with CR", "to=a@b;helo=x\rQUIT", "The setting helo holds a line break"},
      {"user with CR", "to=a@b;user=u\rx;pass=p", "The setting user holds a line break"},
      {"pass with CR", "to=a@b;user=u;pass=p\rQUIT", "The setting pass holds a line break"},
      {"to with NUL", std::string("to=a@b\0RSET", 11), "The setting to holds a line break or NUL"},
      {"to with a blank", "to=a@b c@d", "The setting to holds a blank"},
      {"from with '>'", "to=a@b;from=x@y> SIZE=1", "The setting from holds a blank, '<' or '>'"},
      {"no recipient", "mode=smtp", "No recipient is set"},
      {"round trip without user", "mode=roundtrip;to=a@b", "needs the mailbox's user"},
      {"unknown mode", "mode=lmtp;to=a@b", "The mode \"lmtp\" is not"},
  };
  for (const Case& c : cases) {
    const CollectOutcome r = Mail(port + ";" + c.cfg);
    EXPECT_EQ(-1, r.rc) << c.what;
    EXPECT_TRUE(Contains(r.note, c.note)) << c.what << ": " << r.note;
  }
  EXPECT_EQ("The port 70000 is not a TCP port.", Mail("to=a@b;port=70000").note);
  // None of them said a word to the server.
  EXPECT_EQ(1u, sink.Ehlos().size());
  EXPECT_EQ(0u, sink.Messages().size());

  const CollectOutcome gone = Mail(Ports(FreeLoopbackPort()) + ";to=a@b");
  EXPECT_EQ(-1, gone.rc);
  EXPECT_TRUE(Contains(gone.note, "refused the connection; nothing listens on that port")) << gone.note;
  int t = 2000;
  std::vector<nv_reading_t> out(2);
  EXPECT_EQ(-1, CollectMail(&t, NetJob("smtp", "127.0.0.1", port + ";to=a@b"), &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(-1, CollectMail(&t, NetJob("mail", "127.0.0.1", port + ";to=a@b"), nullptr));
}

TEST_F(MailCollectorTest, ImapAndPop3LoginsAgainstDovecot) {
  const std::string imap = Ports(Dovecot().imap), imaps = Ports(Dovecot().imaps), pop3 = Ports(Dovecot().pop3),
                    pop3s = Ports(Dovecot().pop3s);
  const std::string alice = "user=alice;pass=alice-pw";
  const std::string bob = std::string("user=bob;pass=") + kBobPass;
  const int closed = FreeLoopbackPort();
  struct Case {
    const char* what;
    std::string cfg;
    int rc;
    std::string note;
  } cases[] = {
      {"imap plain", "mode=imap;tls=none;" + imap + ";" + alice, 0, ""},
      {"imap STARTTLS", "mode=imap;tls=starttls;" + imap + ";" + alice, 0, ""},
      {"imap implicit", "mode=imap;tls=implicit;" + imaps + ";" + alice, 0, ""},
      {"imap, a password with '\"' and '\\'", "mode=imap;tls=starttls;" + imap + ";" + bob, 0, ""},
      {"imap, wrong password", "mode=imap;" + imap + ";user=alice;pass=wrong", -1,
       "LOGIN: a001 NO [AUTHENTICATIONFAILED] Authentication failed."},
      {"pop3 plain", "mode=pop3;" + pop3 + ";" + alice, 0, ""},
      {"pop3 implicit", "mode=pop3;tls=implicit;" + pop3s + ";" + alice, 0, ""},
      {"pop3, a password with '\"' and '\\'", "mode=pop3;tls=starttls;" + pop3 + ";" + bob, 0, ""},
      {"pop3, wrong password", "mode=pop3;" + pop3 + ";user=alice;pass=wrong", -1, "PASS refused"},
      {"imap spoken to the POP3 port", "mode=imap;" + pop3 + ";" + alice, -1, "imap greeting"},
      {"imap, nothing listens", "mode=imap;" + Ports(closed) + ";" + alice, -1,
       "Refused: 127.0.0.1 (TCP port " + std::to_string(closed) + ") refused the connection; nothing listens on that "
       "port"},
      {"pop3, nothing listens", "mode=pop3;" + Ports(closed) + ";" + alice, -1,
       "Refused: 127.0.0.1 (TCP port " + std::to_string(closed) + ") refused the connection; nothing listens on that "
       "port"},
  };
  for (const Case& c : cases) {
    const CollectOutcome r = Mail(c.cfg);
    EXPECT_EQ(c.rc, r.rc) << c.what << ": " << r.note;
    EXPECT_EQ(c.note, r.note) << c.what;
    if (c.rc == 0) {
      EXPECT_GE(r.value, 0) << c.what;
    }
    EXPECT_FALSE(Contains(r.note, "alice-pw") || Contains(r.note, "wrong")) << r.note;
  }
  // STLS runs before the password goes out: dovecot says the login came
  // over TLS, where a plain one on loopback is only "secured".
  size_t logins = LoginCount("pop3");
  ASSERT_EQ(0, Mail("mode=pop3;tls=starttls;" + pop3 + ";" + alice).rc);
  const std::string overTls = LoginAfter("pop3", logins);
  EXPECT_TRUE(Contains(overTls, "TLS")) << overTls;
  logins = LoginCount("pop3");
  ASSERT_EQ(0, Mail("mode=pop3;tls=none;" + pop3 + ";" + alice).rc);
  const std::string plain = LoginAfter("pop3", logins);
  EXPECT_TRUE(Contains(plain, "secured")) << plain;
  EXPECT_FALSE(Contains(plain, "TLS")) << plain;
}

TEST_F(MailCollectorTest, PasswordsGoOnlyToCheckedServersUnlessTurnedOff) {
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("stranger.pem").c_str(), 1);
  const std::string alice = "user=alice;pass=alice-pw";
  for (const std::string& cfg : {"mode=imap;tls=implicit;" + Ports(Dovecot().imaps) + ";" + alice,
                                 "mode=imap;tls=starttls;" + Ports(Dovecot().imap) + ";" + alice,
                                 "mode=pop3;tls=starttls;" + Ports(Dovecot().pop3) + ";" + alice}) {
    const CollectOutcome r = Mail(cfg);
    EXPECT_EQ(-1, r.rc) << cfg;
    EXPECT_EQ("TLS handshake failed (is the server's certificate trusted and for this name?)", r.note) << cfg;
    EXPECT_EQ(0, Mail(cfg + ";tls_verify=0").rc) << cfg;
  }
  // An SMTP probe without a login does not judge the certificate.
  CSmtpSink sink;
  ASSERT_TRUE(sink.Start(Sink("tls")));
  EXPECT_EQ(0, Mail("tls=implicit;to=a@example.test;" + Ports(sink.Port())).rc);
}

TEST_F(MailCollectorTest, ASealedPasswordIsOpenedForTheLogin) {
  uint8_t key[kCredentialKeyBytes];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(90 + i);
  CredentialKeySet(key);
  for (std::string cfg : {"mode=imap;tls=starttls;" + Ports(Dovecot().imap) + ";user=alice;pass=alice-pw",
                          "mode=pop3;" + Ports(Dovecot().pop3) + ";user=alice;pass=alice-pw"}) {
    ASSERT_TRUE(SealSettingValue(&cfg, "pass"));
    EXPECT_EQ(std::string::npos, cfg.find("alice-pw")) << cfg;
    const CollectOutcome r = Mail(cfg);
    EXPECT_EQ(0, r.rc) << cfg << ": " << r.note;
  }
}

// A login goes to an SMTP server only when its EHLO answer offers AUTH and
// the sensor has a login for it, and never in clear unless the sensor wrote
// tls=none: against a server that takes mail without a login (on one port),
// one that asks for it after STARTTLS and one that offers it in clear.
TEST_F(MailCollectorTest, SmtpLogsInOnlyWhereAuthIsOfferedAndNeverInClearUnasked) {
  const std::string alice = "to=ops@example.test;user=alice;pass=alice-pw";
  struct Case {
    const char* what;
    std::string sink;  // open: no AUTH; auth: AUTH after STARTTLS; clear: AUTH in clear
    std::string cfg;
    int rc;
    std::string note;      // the start of it
    std::string authUser;  // of the message, when one came
  } cases[] = {
      {"no AUTH offered, a user set", "open", alice, 0, "", "b''"},
      {"no AUTH offered, tls=none written", "open", "tls=none;" + alice, 0, "", "b''"},
      {"AUTH after STARTTLS", "auth", "tls=starttls;" + alice, 0, "", "b'alice'"},
      {"AUTH in clear, tls not written", "clear", alice, -1,
       "AUTH: the server offers a login without TLS; the password is not sent in clear", ""},
      {"AUTH in clear, tls=none written", "clear", "tls=none;" + alice, 0, "", "b'alice'"},
      {"AUTH in clear, the SMTP login of its own", "clear",
       "tls=none;to=a@example.test;smtp_user=alice;smtp_pass=alice-pw", 0, "", "b'alice'"},
      {"AUTH offered, no user", "auth", "tls=starttls;to=ops@example.test", -1, "MAIL FROM: 530", ""},
      {"AUTH after STARTTLS, a wrong password", "auth", "tls=starttls;to=ops@example.test;user=alice;pass=not-alice-pw",
       -1, "AUTH: 535", ""},
  };
  for (const Case& c : cases) {
    nv_sink_options_t o = Sink(c.sink == "auth" ? "starttls" : "plain");
    if (c.sink != "open") {
      o.user = "alice";
      o.password = "alice-pw";
      o.authPlain = c.sink == "clear";
    }
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start(o)) << c.what;
    const CollectOutcome r = Mail(Ports(sink.Port()) + ";" + c.cfg);
    EXPECT_EQ(c.rc, r.rc) << c.what << ": " << r.note;
    EXPECT_EQ(0u, r.note.find(c.note)) << c.what << ": " << r.note;
    EXPECT_FALSE(Contains(r.note, "alice-pw") || Contains(r.note, "pass=")) << r.note;
    if (c.rc != 0) {
      EXPECT_EQ(0u, sink.Messages().size()) << c.what;
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return sink.Messages().size() == 1; }, 10000)) << c.what;
    EXPECT_EQ(c.authUser, HeaderOf(sink.Messages()[0], "X-Auth-User")) << c.what;
  }
}

// The mailbox as a second IMAP session sees it: one "<flags> <subject>"
// line per message.
std::vector<std::string> Mailbox(int port, const std::string& user, const std::string& pass) {
  CMailSock sock;
  std::vector<std::string> out;
  if (!sock.Connect("127.0.0.1", port, false, "", 5000)) return {"<no connection>"};
  int counter = 1;
  std::string reason;
  if (!ImapLogin(false, &sock, "", user, pass, &counter, &reason)) return {"<" + reason + ">"};
  const std::string tag = ImapNextTag(&counter);
  sock.SendLine(tag + " FETCH 1:* (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
  std::vector<std::string> lines;
  ImapReadTagged(&sock, tag, &lines, &reason, "FETCH");
  for (const std::string& l : lines) {
    const size_t flags = l.find("FLAGS (");
    const size_t subject = l.find("Subject: ");
    if (subject == std::string::npos) continue;
    out.push_back(l.substr(flags + 7, l.find(')', flags) - flags - 7) + " " +
                  l.substr(subject + 9, l.find('\n', subject) - subject - 9));
  }
  ImapLogout(&sock, &counter);
  return out;
}

std::string Message(const std::string& from, const std::string& subject) {
  return "From: <" + from + ">\nTo: <alice@example.test>\nSubject: " + subject + "\n\nbody\n";
}

// Puts a message into alice's INBOX as if the server had taken it at
// arrived (IMAP APPEND with that date): the way an older probe is planted.
bool AppendAt(int port, const std::string& from, const std::string& subject, int64_t arrived) {
  CMailSock sock;
  if (!sock.Connect("127.0.0.1", port, false, "", 5000)) return false;
  int counter = 1;
  std::string reason, line;
  if (!ImapLogin(false, &sock, "", "alice", "alice-pw", &counter, &reason)) return false;
  const std::string text = "From: <" + from + ">\r\nTo: <alice@example.test>\r\nSubject: " + subject + "\r\n\r\nbody";
  const std::string tag = ImapNextTag(&counter);
  if (!sock.SendLine(tag + " APPEND INBOX \"" + mailtest::ImapDate(arrived) + "\" {" + std::to_string(text.size()) +
                     "}") ||
      !sock.ReadLine(&line) || line.rfind("+", 0) != 0 || !sock.SendLine(text))
    return false;
  const bool ok = ImapReadTagged(&sock, tag, nullptr, &reason, "APPEND");
  ImapLogout(&sock, &counter);
  return ok;
}

TEST_F(MailCollectorTest, RoundTripsThroughTheSinkIntoDovecot) {
  const std::string from = "probe@norvane.test";
  // Planted: a user's message about the probe, a message another session
  // flagged \Deleted, an earlier run's probe (an hour old), another sensor's
  // probe of the same sender younger than every budget here (its run may
  // still be looking for it) and another sender's probe.
  ASSERT_TRUE(dovecot_->Deliver("alice", Message("ops@example.test", "Re: Norvane-Probe failing")));
  ASSERT_TRUE(dovecot_->Deliver("alice", Message(from, "Re: Norvane-Probe failing")));
  ASSERT_TRUE(dovecot_->Deliver("alice", Message("ops@example.test", "flagged elsewhere")));
  ASSERT_TRUE(AppendAt(Dovecot().imap, from, "Norvane-Probe 00000000beef", time(nullptr) - 3600));
  ASSERT_TRUE(AppendAt(Dovecot().imap, from, "Norvane-Probe 00000000f00d", time(nullptr) + 600));
  ASSERT_TRUE(dovecot_->Deliver("alice", Message("other-probe@example.test", "Norvane-Probe 00000000cafe")));
  {
    CMailSock sock;
    ASSERT_TRUE(sock.Connect("127.0.0.1", Dovecot().imap, false, "", 5000));
    int counter = 1;
    std::string reason;
    ASSERT_TRUE(ImapLogin(false, &sock, "", "alice", "alice-pw", &counter, &reason)) << reason;
    const std::string tag = ImapNextTag(&counter);
    sock.SendLine(tag + " STORE 3 +FLAGS (\\Deleted)");
    ASSERT_TRUE(ImapReadTagged(&sock, tag, nullptr, &reason, "STORE")) << reason;
    ImapLogout(&sock, &counter);
  }
  const std::string base = "mode=roundtrip;to=alice@example.test;from=" + from + ";user=alice;pass=alice-pw;" +
                           "imap_tls=starttls;imap_" + Ports(Dovecot().imap);
  struct Case {
    const char* what;
    double delayS;  // < 0: never delivered
    std::string cfg;
    int rc;
    double low, high;
    std::string note;
  } cases[] = {
      {"delivered at once", 0, "poll_gap_s=1", 0, 0, 2.5, ""},
      {"delivered after 3 s", 3, "poll_gap_s=1", 0, 2.9, 6, ""},
      {"never delivered", -1, "poll_gap_s=1;budget_s=3", -1, 0, 0, "probe not delivered within budget"},
  };
  for (const Case& c : cases) {
    nv_sink_options_t o = Sink("starttls");
    o.user = "alice";
    o.password = "alice-pw";
    if (c.delayS >= 0) {
      o.deliver = dovecot_->DeliverCommand("alice");
      o.deliverDelayS = c.delayS;
    }
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start(o)) << c.what;
    const auto t0 = std::chrono::steady_clock::now();
    const CollectOutcome r = Mail(base + ";tls=starttls;" + Ports(sink.Port()) + ";" + c.cfg);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(c.rc, r.rc) << c.what << ": " << r.note;
    EXPECT_EQ(c.note, r.note) << c.what;
    if (c.rc == 0) {
      EXPECT_GE(r.value, c.low) << c.what;
      EXPECT_LE(r.value, c.high) << c.what;
    } else {
      EXPECT_GE(took, 3.0) << c.what;
    }
  }
  // Only this sender's probes went: each run's own and the earlier run's;
  // the one still in flight and another sender's stay.
  const std::vector<std::string> box = Mailbox(Dovecot().imap, "alice", "alice-pw");
  std::vector<std::string> probes;
  for (const std::string& m : box)
    if (m.find("Norvane-Probe ") != std::string::npos && m.find("Re: ") == std::string::npos) probes.push_back(m);
  EXPECT_EQ((std::vector<std::string>{" Norvane-Probe 00000000f00d", " Norvane-Probe 00000000cafe"}), probes)
      << ::testing::PrintToString(box);
  EXPECT_EQ(2, std::count(box.begin(), box.end(), " Re: Norvane-Probe failing")) << ::testing::PrintToString(box);
  EXPECT_EQ(1, std::count(box.begin(), box.end(), "\\Deleted flagged elsewhere")) << ::testing::PrintToString(box);
}

// Two round-trip sensors with one sender deliver into one mailbox through
// two relays. The quicker one finds its probe while the other's is already
// in the mailbox but not yet found (its next search is a second later):
// the clean-up leaves that one, and both stay ok, cycle after cycle.
TEST_F(MailCollectorTest, TwoRoundTripsIntoOneMailboxBothStayOk) {
  const std::string base =
      "mode=roundtrip;to=alice@example.test;from=probe@norvane.test;user=alice;pass=alice-pw;"
      "imap_tls=starttls;imap_" +
      Ports(Dovecot().imap) + ";tls=starttls;budget_s=8;";
  auto relay = [this](double delayS) {
    nv_sink_options_t o = Sink("starttls");
    o.user = "alice";
    o.password = "alice-pw";
    o.deliver = dovecot_->DeliverCommand("alice");
    o.deliverDelayS = delayS;
    return o;
  };
  auto probes = [] {
    std::vector<std::string> out;
    for (const std::string& m : Mailbox(Dovecot().imap, "alice", "alice-pw"))
      if (m.find("Norvane-Probe ") != std::string::npos) out.push_back(m.substr(m.find("Norvane-Probe ")));
    return out;
  };
  const std::vector<std::string> before = probes();
  CSmtpSink quick, slow;
  ASSERT_TRUE(quick.Start(relay(0.5)));
  ASSERT_TRUE(slow.Start(relay(0.1)));
  // The quick sensor searches without a gap, the slow one every second.
  const std::string quickCfg = base + Ports(quick.Port()) + ";poll_gap_s=0";
  const std::string slowCfg = base + Ports(slow.Port()) + ";poll_gap_s=1";
  for (int cycle = 1; cycle <= 10; ++cycle) {
    CollectOutcome a, b;
    std::thread other([&] { b = Mail(slowCfg); });
    a = Mail(quickCfg);
    other.join();
    EXPECT_EQ(0, a.rc) << "cycle " << cycle << ", quick: " << a.note;
    EXPECT_EQ(0, b.rc) << "cycle " << cycle << ", slow: " << b.note;
  }
  // Each run took its own probe away: the mailbox holds what it held before.
  EXPECT_EQ(before, probes());
}

// The round trip's submission logs in as the mailbox only where the SMTP
// server is the mailbox's host or the sensor asks for it; a receiving
// server without AUTH takes the probe without a login.
TEST_F(MailCollectorTest, RoundTripsSendTheMailboxLoginOnlyToItsOwnHost) {
  const std::string base = "mode=roundtrip;to=alice@example.test;from=probe@norvane.test;user=alice;pass=alice-pw;"
                           "imap_tls=starttls;imap_" + Ports(Dovecot().imap) + ";poll_gap_s=1;budget_s=20";
  struct Case {
    const char* what;
    bool account;       // the SMTP server asks for a login (after STARTTLS)
    std::string login;  // the sink's account user
    std::string cfg;
    int rc;
    std::string note;
    std::string authUser;
  } cases[] = {
      {"a server without AUTH on the mailbox's host", false, "", "", 0, "", "b''"},
      {"AUTH on the mailbox's host", true, "alice", "tls=starttls", 0, "", "b'alice'"},
      {"AUTH on another host", true, "alice", "tls=starttls;smtp_host=localhost", -1, "MAIL FROM: 530", ""},
      {"AUTH on another host, the mailbox login asked for", true, "alice",
       "tls=starttls;smtp_host=localhost;smtp_login=mailbox", 0, "", "b'alice'"},
      {"AUTH on another host with its own login", true, "relay",
       "tls=starttls;smtp_host=localhost;smtp_user=relay;smtp_pass=relay-pw", 0, "", "b'relay'"},
  };
  for (const Case& c : cases) {
    nv_sink_options_t o = Sink(c.account ? "starttls" : "plain");
    if (c.account) {
      o.user = c.login;
      o.password = c.login + "-pw";
    }
    o.deliver = dovecot_->DeliverCommand("alice");
    CSmtpSink sink;
    ASSERT_TRUE(sink.Start(o)) << c.what;
    const CollectOutcome r = Mail(base + ";" + Ports(sink.Port()) + (c.cfg.empty() ? "" : ";" + c.cfg), 20000);
    EXPECT_EQ(c.rc, r.rc) << c.what << ": " << r.note;
    EXPECT_EQ(0u, r.note.find(c.note)) << c.what << ": " << r.note;
    EXPECT_FALSE(Contains(r.note, "-pw")) << r.note;
    if (c.rc != 0) {
      EXPECT_EQ(0u, sink.Messages().size()) << c.what;
      continue;
    }
    EXPECT_GE(r.value, 0) << c.what;
    ASSERT_EQ(1u, sink.Messages().size()) << c.what;
    EXPECT_EQ(c.authUser, HeaderOf(sink.Messages()[0], "X-Auth-User")) << c.what;
  }
}

// The default ports, inside a namespace of the test's own: SMTP submission
// with STARTTLS on 587, IMAP with TLS from the first byte on 993, POP3 with
// STLS on 110.
TEST_F(MailCollectorTest, DefaultPortsFollowModeAndTls) {
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CScratchDir dir;
        CDovecot dovecot;
        std::string started;
        if (!dovecot.Start(dir.Path(), {143, 993, 110, 995}, {{"alice", "alice-pw"}}, &started)) {
          ADD_FAILURE() << started;
          return;
        }
        nv_sink_options_t o = Sink("starttls");
        o.port = 587;
        o.user = "alice";
        o.password = "alice-pw";
        CSmtpSink sink;
        if (!sink.Start(o)) {
          ADD_FAILURE() << "the sink did not start on 587";
          return;
        }
        struct Case {
          const char* what;
          std::string cfg;
        } cases[] = {
            {"smtp, STARTTLS on 587", "tls=starttls;to=ops@example.test;user=alice;pass=alice-pw"},
            {"imap, implicit on 993", "mode=imap;tls=implicit;user=alice;pass=alice-pw"},
            {"pop3, STLS on 110", "mode=pop3;tls=starttls;user=alice;pass=alice-pw"},
            {"round trip, 587 and 993", "mode=roundtrip;tls=starttls;to=ops@example.test;user=alice;"
                                        "pass=alice-pw;budget_s=1;poll_gap_s=1"},
        };
        for (const Case& c : cases) {
          const CollectOutcome r = Mail(c.cfg);
          // The round trip's sink hands nothing to the mailbox.
          const bool roundtrip = c.what[0] == 'r';
          EXPECT_EQ(roundtrip ? -1 : 0, r.rc) << c.what << ": " << r.note;
          if (roundtrip) {
            EXPECT_EQ("probe not delivered within budget", r.note);
          }
        }
        EXPECT_EQ((std::vector<std::string>{"EHLO norvane tls=no", "EHLO norvane tls=yes", "EHLO norvane tls=no",
                                            "EHLO norvane tls=yes"}),
                  sink.Ehlos());
        EXPECT_TRUE(Contains(dovecot.Log(), "pop3-login: Info: Login: user=<alice>")) << dovecot.Log();
        EXPECT_TRUE(Contains(dovecot.Log(), "TLS")) << dovecot.Log();
      },
      &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
