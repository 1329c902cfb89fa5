// The SMTP, IMAP and POP3 dialogues and the round trip against scripted
// line servers on 127.0.0.1, for what real servers will not say: replies
// split and joined, refusals and their reasons, text injected before a TLS
// handshake, quoting and literals in LOGIN, literals in FETCH answers,
// SEARCH answers without numbers and a server without UIDPLUS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <set>

#include "collect/collect_context.h"
#include "collectors/net/mail/mail_dialogue.h"
#include "tests/collectors/net/mail/mail_peers.h"

namespace {

using mailtest::CLineServer;
using mailtest::ImapDate;
using mailtest::nv_dialogue_t;

// A scripted server for one dialogue, and what it read.
struct Scripted {
  explicit Scripted(nv_dialogue_t d) : server(mailtest::Dialogue(&self, std::move(d))) { self = &server; }
  CLineServer* self = nullptr;
  CLineServer server;
};

const std::vector<std::pair<std::string, std::string>> kSmtpOk = {
    {"EHLO", "250-mx.test\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n"},
    {"STARTTLS", "<TLS>"},
    {"AUTH PLAIN", "235 2.7.0 ok\r\n"},
    {"MAIL FROM:", "250 ok\r\n"},
    {"RCPT TO:", "250 ok\r\n"},
    {"DATA", "354 go\r\n"},
    {".", "250 queued\r\n"},
    {"", ""},  // the message's lines get no answer
};

std::vector<std::pair<std::string, std::string>> With(std::vector<std::pair<std::string, std::string>> rules,
                                                      const std::string& prefix, const std::string& reply) {
  rules.insert(rules.begin(), {prefix, reply});
  return rules;
}

struct SmtpRun {
  bool ok;
  std::string reason;
  std::vector<std::string> read;
};

SmtpRun RunSmtp(nv_dialogue_t d, bool starttls, const std::string& user, const std::string& pass = "pw",
                bool inClear = true) {
  Scripted s(std::move(d));
  SmtpRun r{};
  {
    CMailSock sock;
    if (!sock.Connect("127.0.0.1", s.server.Port(), false, "", 1500)) return {false, "<no connection>", {}};
    nv_smtp_login_t login;
    login.user = user;
    login.pass = pass;
    login.inClear = inClear;
    r.ok = SmtpSendProbe(&sock, "probe.test", starttls, "localhost", login, "p@x.test", "q@y.test",
                         "Norvane-Probe 0123456789ab", "", &r.reason);
  }
  WaitUntil([&] { return s.server.Finished() == 1; }, 15000);
  r.read = s.server.Noted();
  return r;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(MailDialogueTest, SmtpRepliesAndRefusalsNameTheirStep) {
  struct Case {
    const char* what;
    nv_dialogue_t d;
    bool starttls;
    std::string user;
    bool ok;
    std::string reason;
  } cases[] = {
      {"plain, no user", {"220 mx\r\n", kSmtpOk}, false, "", true, ""},
      {"greeting split across reads is one line", {"220-mx\r\n220 ready\r\n", kSmtpOk}, false, "", true, ""},
      {"greeting refused", {"554 go away\r\n", kSmtpOk}, false, "", false, "greeting: 554 go away"},
      {"short reply", {"220 mx\r\n", With(kSmtpOk, "EHLO", "25\r\n")}, false, "", false, "EHLO: short reply"},
      {"550 to RCPT TO",
       {"220 mx\r\n", With(kSmtpOk, "RCPT TO:", "550 5.1.1 <q@y.test>: Recipient address rejected: User unknown in "
                                                "virtual mailbox table\r\n")},
       false, "", false, "RCPT TO: 550 5.1.1 <q@y.test>: Recipient address rejected: User unkno"},
      {"AUTH refused", {"220 mx\r\n", With(kSmtpOk, "AUTH", "535 5.7.8 bad\r\n")}, false, "u", false,
       "AUTH: 535 5.7.8 bad"},
      {"a user, no AUTH offered: no login", {"220 mx\r\n", With(kSmtpOk, "EHLO", "250 mx\r\n")}, false, "u", true, ""},
      {"the older AUTH= keyword", {"220 mx\r\n", With(kSmtpOk, "EHLO", "250-mx\r\n250 AUTH=LOGIN PLAIN\r\n")},
       false, "u", true, ""},
      {"AUTH without PLAIN", {"220 mx\r\n", With(kSmtpOk, "EHLO", "250-mx\r\n250 auth cram-md5 login\r\n")}, false,
       "u", false, "AUTH: the server offers no PLAIN login (it offers CRAM-MD5 LOGIN)"},
      {"DATA must say 3", {"220 mx\r\n", With(kSmtpOk, "DATA", "250 what\r\n")}, false, "", false, "DATA: 250 what"},
      {"message refused", {"220 mx\r\n", With(kSmtpOk, ".", "554 spam\r\n")}, false, "", false,
       "message accept: 554 spam"},
      {"no STARTTLS", {"220 mx\r\n", With(kSmtpOk, "STARTTLS", "502 no\r\n")}, true, "", false, "STARTTLS: 502 no"},
      {"TLS refused after 220", {"220 mx\r\n", With(kSmtpOk, "STARTTLS", "220 go\r\n")}, true, "", false,
       "TLS handshake failed"},
      {"server closes", {"220 mx\r\n", With(kSmtpOk, "MAIL", "")}, false, "", false, "MAIL FROM: no reply"},
  };
  for (Case& c : cases) {
    c.d.quit = c.what == std::string("server closes") ? "MAIL" : "QUIT";
    c.d.tlsReply = "220 ready\r\n";
    const SmtpRun r = RunSmtp(c.d, c.starttls, c.user);
    EXPECT_EQ(c.ok, r.ok) << c.what << ": " << r.reason;
    EXPECT_EQ(c.reason, r.reason) << c.what;
  }
  // No AUTH offered: the password never goes out; offered on a connection
  // without TLS that may not carry it: neither.
  const SmtpRun open = RunSmtp({"220 mx\r\n", With(kSmtpOk, "EHLO", "250 mx\r\n"), "220 ready\r\n"}, false, "u");
  EXPECT_TRUE(open.ok) << open.reason;
  EXPECT_FALSE(Has(open.read, "AUTH"));
  EXPECT_TRUE(Has(open.read, "MAIL FROM:"));
  const SmtpRun clear = RunSmtp({"220 mx\r\n", kSmtpOk, "220 ready\r\n"}, false, "u", "pw", false);
  EXPECT_FALSE(clear.ok);
  EXPECT_EQ(0u, clear.reason.find("AUTH: the server offers a login without TLS")) << clear.reason;
  EXPECT_FALSE(Has(clear.read, "AUTH"));
  EXPECT_FALSE(Has(clear.read, "MAIL FROM:"));
}

TEST(MailDialogueTest, SmtpSaysEhloAgainOverTlsAndAuthenticatesOnlyWithAUser) {
  nv_dialogue_t d{"220 mx\r\n", kSmtpOk, "220 ready\r\n"};
  const SmtpRun tls = RunSmtp(d, true, "alice", "s3cret");
  ASSERT_TRUE(tls.ok) << tls.reason;
  const std::vector<std::string> expected = {"EHLO probe.test", "STARTTLS", "TLS sni=localhost", "EHLO probe.test",
                                             "AUTH PLAIN AGFsaWNlAHMzY3JldA==", "MAIL FROM:<p@x.test>",
                                             "RCPT TO:<q@y.test>", "DATA"};
  ASSERT_GE(tls.read.size(), expected.size());
  EXPECT_EQ(expected, std::vector<std::string>(tls.read.begin(), tls.read.begin() + 8));
  // The message: the three headers, Date and Message-ID, the body, the end.
  const std::vector<std::string> message(tls.read.begin() + 8, tls.read.end());
  ASSERT_EQ(9u, message.size());
  EXPECT_EQ("From: <p@x.test>", message[0]);
  EXPECT_EQ("To: <q@y.test>", message[1]);
  EXPECT_EQ("Subject: Norvane-Probe 0123456789ab", message[2]);
  EXPECT_TRUE(std::regex_match(message[3], std::regex(R"(Date: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000)")))
      << message[3];
  EXPECT_EQ("Message-ID: <0123456789ab@" + MailHostName() + ">", message[4]);
  EXPECT_EQ("", message[5]);
  EXPECT_EQ("Norvane mail-flow probe.", message[6]);
  EXPECT_EQ(".", message[7]);
  EXPECT_EQ("QUIT", message[8]);

  const SmtpRun anonymous = RunSmtp(d, false, "");
  ASSERT_TRUE(anonymous.ok) << anonymous.reason;
  EXPECT_FALSE(Has(anonymous.read, "AUTH"));
  EXPECT_FALSE(Has(anonymous.read, "STARTTLS"));
  EXPECT_EQ("EHLO probe.test", anonymous.read[0]);
}

TEST(MailDialogueTest, TextInjectedBeforeTheHandshakeIsNeverReadAsATlsAnswer) {
  // The STARTTLS answer carries a forged EHLO answer in the same block; the
  // real answer over TLS refuses.
  CLineServer* self = nullptr;
  CLineServer server([&](mailtest::CLinePeer& peer) {
    peer.Send("220 mx\r\n");
    std::string line;
    bool tls = false;
    while (peer.ReadLine(&line)) {
      self->Note(line);
      if (line == "STARTTLS") {
        peer.Send("220 ready\r\n250 injected\r\n");
        tls = peer.StartTls();
        if (!tls) break;
      } else if (line.rfind("EHLO", 0) == 0) {
        peer.Send(tls ? "554 5.7.0 not over tls\r\n" : "250-mx\r\n250 STARTTLS\r\n");
      } else {
        peer.Send("250 ok\r\n");
      }
    }
  });
  self = &server;
  CMailSock sock;
  ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), false, "", 3000));
  std::string reason;
  EXPECT_FALSE(SmtpSendProbe(&sock, "", true, "localhost", nv_smtp_login_t(), "a@b", "c@d", "s", "", &reason));
  EXPECT_EQ("EHLO(tls): 554 5.7.0 not over tls", reason);
  // POP3 and IMAP drop what came before the handshake the same way.
  CLineServer pop([&](mailtest::CLinePeer& peer) {
    peer.Send("+OK pop\r\n");
    std::string line;
    bool tls = false;
    while (peer.ReadLine(&line)) {
      if (line == "STLS") {
        peer.Send("+OK begin\r\n+OK forged\r\n");
        tls = peer.StartTls();
        if (!tls) break;
      } else {
        peer.Send(tls ? "-ERR over tls\r\n" : "+OK\r\n");
      }
    }
  });
  CMailSock p;
  ASSERT_TRUE(p.Connect("127.0.0.1", pop.Port(), false, "", 3000));
  EXPECT_FALSE(Pop3Check("u", &p, "pw", &reason, true, "localhost"));
  EXPECT_EQ("USER: -ERR over tls", reason);
}

struct ImapRun {
  bool ok;
  std::string reason;
  std::vector<std::string> read;
};

const std::vector<std::pair<std::string, std::string>> kImapOk = {
    {"a001 STARTTLS", "<TLS>"},
    {"a001 LOGIN", "a001 OK logged in\r\n"},
    {"a002 LOGIN", "a002 OK logged in\r\n"},
    {"a002 SELECT", "* 3 EXISTS\r\na002 OK [READ-WRITE] selected\r\n"},
    {"a003 SELECT", "* 3 EXISTS\r\na003 OK [READ-WRITE] selected\r\n"},
    {"a003 LOGOUT", "* BYE\r\na003 OK bye\r\n"},
    {"", "+ go on\r\n"},
};

ImapRun RunImap(nv_dialogue_t d, bool starttls, const std::string& user, const std::string& pass) {
  d.quit = "";
  d.tlsReply = "a001 OK begin\r\n";
  Scripted s(std::move(d));
  ImapRun r{};
  {
    CMailSock sock;
    if (!sock.Connect("127.0.0.1", s.server.Port(), false, "", 3000)) return {false, "<no connection>", {}};
    int counter = 1;
    r.ok = ImapLogin(starttls, &sock, "localhost", user, pass, &counter, &r.reason);
  }
  WaitUntil([&] { return s.server.Finished() == 1; }, 15000);
  r.read = s.server.Noted();
  return r;
}

TEST(MailDialogueTest, ImapLoginQuotesOrSendsLiteralsAndJudgesTheTaggedStatus) {
  struct Case {
    const char* what;
    std::string greeting;
    std::vector<std::pair<std::string, std::string>> rules;
    bool starttls;
    std::string user, pass;
    bool ok;
    std::string reason;
    std::vector<std::string> read;
  } cases[] = {
      {"plain", "* OK ready\r\n", kImapOk, false, "alice", "pw", true, "",
       {"a001 LOGIN \"alice\" \"pw\"", "a002 SELECT INBOX"}},
      {"quote and backslash escaped", "* OK ready\r\n", kImapOk, false, "al\"ice", "p\\w\"", true, "",
       {"a001 LOGIN \"al\\\"ice\" \"p\\\\w\\\"\"", "a002 SELECT INBOX"}},
      {"bytes above 127 as literals", "* OK ready\r\n",
       With(With(With(kImapOk, "p\xc3\xa4ss", "a001 OK in\r\n"), "j\xc3\xb6rg {5}", "+ ok\r\n"), "a001 LOGIN {",
            "+ ok\r\n"),
       false, "j\xc3\xb6rg", "p\xc3\xa4ss", true, "",
       {"a001 LOGIN {5}", "j\xc3\xb6rg {5}", "p\xc3\xa4ss", "a002 SELECT INBOX"}},
      {"STARTTLS first", "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n", kImapOk, true, "alice", "pw", true, "",
       {"a001 STARTTLS", "TLS sni=localhost", "a002 LOGIN \"alice\" \"pw\"", "a003 SELECT INBOX"}},
      {"no greeting", "* BYE busy\r\n", kImapOk, false, "alice", "pw", false, "imap greeting", {}},
      {"refused", "* OK ready\r\n", With(kImapOk, "a001 LOGIN", "a001 NO [AUTHENTICATIONFAILED] failed.\r\n"),
       false, "alice", "pw", false, "LOGIN: a001 NO [AUTHENTICATIONFAILED] failed.", {"a001 LOGIN \"alice\" \"pw\""}},
      {"OK later in a refusal is no OK", "* OK ready\r\n", With(kImapOk, "a001 LOGIN", "a001 NO not OK\r\n"), false,
       "alice", "pw", false, "LOGIN: a001 NO not OK", {"a001 LOGIN \"alice\" \"pw\""}},
      {"untagged lines before the status", "* OK ready\r\n",
       With(kImapOk, "a001 LOGIN", "* CAPABILITY IMAP4rev1\r\n* OK still\r\na001 ok done\r\n"), false, "alice", "pw",
       true, "", {"a001 LOGIN \"alice\" \"pw\"", "a002 SELECT INBOX"}},
      {"SELECT refused", "* OK ready\r\n", With(kImapOk, "a002 SELECT", "a002 NO [NONEXISTENT] none\r\n"), false,
       "alice", "pw", false, "SELECT: a002 NO [NONEXISTENT] none", {}},
  };
  for (const Case& c : cases) {
    const ImapRun r = RunImap({c.greeting, c.rules}, c.starttls, c.user, c.pass);
    EXPECT_EQ(c.ok, r.ok) << c.what << ": " << r.reason;
    EXPECT_EQ(c.reason, r.reason) << c.what;
    if (!c.read.empty()) {
      EXPECT_EQ(c.read, r.read) << c.what;
    }
  }
}

// A fake of the transport fed from fixed lines, for the readers alone.
class CLinesIo : public nv_mail_io {
 public:
  explicit CLinesIo(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  bool SendLine(const std::string& text) override {
    sent.push_back(text);
    return true;
  }
  bool ReadLine(std::string* line) override {
    if (next_ >= lines_.size()) return false;
    *line = lines_[next_++];
    return true;
  }
  bool StartTls(const std::string&) override { return true; }
  std::vector<std::string> sent;

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

TEST(MailDialogueTest, TaggedReadsKeepLiteralsInsideTheirResponse) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool ok;
    std::vector<std::string> untagged;
    std::string reason;
  } cases[] = {
      {"plain", {"* 2 EXISTS", "x junk", "*", "a007 OK done"}, true, {"* 2 EXISTS"}, ""},
      {"a literal that holds a tagged line",
       {"* 1 FETCH (UID 4 BODY[HEADER.FIELDS (SUBJECT)] {18}", "a007 OK forged", "", ")", "a007 OK done"},
       true,
       {"* 1 FETCH (UID 4 BODY[HEADER.FIELDS (SUBJECT)] {18}\na007 OK forged\n\n)"},
       ""},
      {"a literal ending inside a line", {"* 1 FETCH (X {3}", "abc)", "a007 OK"}, true, {"* 1 FETCH (X {3}\nabc)"}, ""},
      {"no reply", {}, false, {}, "NOOP: no reply"},
      {"cut off", {"* 1 EXISTS"}, false, {"* 1 EXISTS"}, "NOOP: reply cut off"},
      {"a literal beyond the bound", {"* 1 FETCH {99999999999}", "a007 OK"}, false, {}, "NOOP: reply too long"},
      {"BAD", {"a007 BAD what"}, false, {}, "NOOP: a007 BAD what"},
      {"another tag is untagged", {"a0070 OK", "a007 OK"}, true, {}, ""},
  };
  for (const Case& c : cases) {
    CLinesIo io(c.lines);
    std::vector<std::string> untagged;
    std::string reason;
    EXPECT_EQ(c.ok, ImapReadTagged(&io, "a007", &untagged, &reason, "NOOP")) << c.what;
    EXPECT_EQ(c.untagged, untagged) << c.what;
    EXPECT_EQ(c.reason, reason) << c.what;
  }
}

TEST(MailDialogueTest, SearchNumbersAndProbeSubjects) {
  struct Case {
    std::string line;
    bool search;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {"* SEARCH", true, {}},
      {"* SEARCH ", true, {}},
      {"* SEARCH 1 7 42", true, {1, 7, 42}},
      {"* search 0 3", true, {3}},
      {"* SEARCH 5 (MODSEQ 9) 6", true, {5}},
      {"* SEARCH 4294967295 4294967296 8", true, {4294967295u}},
      {"* SEARCH 12abc 4", true, {}},
      {"* SEARCHING 1", false, {}},
      {"* 3 EXISTS", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> numbers;
    EXPECT_EQ(c.search, ImapSearchNumbers(c.line, &numbers)) << c.line;
    EXPECT_EQ(c.numbers, numbers) << c.line;
  }
  const std::string head = "* 3 FETCH (UID 17 BODY[HEADER.FIELDS (SUBJECT)] {38}\n";
  struct Fetch {
    std::string response;
    uint32_t uid;
  } fetches[] = {
      {head + "Subject: Norvane-Probe 0123456789ab\n\n)", 17},
      {head + "SUBJECT:Norvane-Probe 0123456789ab\n\n)", 17},
      {head + "Subject: Re: Norvane-Probe failing\n\n)", 0},
      {head + "Subject: Norvane-Probe 0123456789AB\n\n)", 0},
      {head + "Subject: Norvane-Probe 0123456789abc\n\n)", 0},
      {head + "Subject: Norvane-Probe 0123456789ab\n more\n\n)", 0},
      {head + "Subject: Norvane-Probe 0123456789ab\nSubject: x\n\n)", 0},
      {"* 3 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {38}\nSubject: Norvane-Probe 0123456789ab\n\n)", 0},
      {"* 3 EXISTS", 0},
  };
  for (const Fetch& f : fetches) EXPECT_EQ(f.uid, ImapFetchedProbeUid(f.response)) << f.response;
}

TEST(MailDialogueTest, ArrivalTimesAndWhichProbesTheCleanUpTakes) {
  const std::string head = "* 3 FETCH (UID 17 INTERNALDATE \"";
  const std::string tail = "\" BODY[HEADER.FIELDS (SUBJECT)] {38}\nSubject: Norvane-Probe 0123456789ab\n\n)";
  struct Arrival {
    std::string response;
    int64_t unix;
  } arrivals[] = {
      {head + "17-Jul-1996 02:44:25 -0700" + tail, 837596665},
      {head + " 7-Jul-2026 10:00:00 +0000" + tail, 1783418400},
      {head + "07-Jul-2026 12:30:00 +0230" + tail, 1783418400},
      {"* 3 FETCH (UID 17 internaldate \"07-Jul-2026 10:00:00 +0000\")", 1783418400},
      {head + "7-Jul-2026 10:00:00 +0000" + tail, -1},
      {head + "07-Jux-2026 10:00:00 +0000" + tail, -1},
      {head + "07-Jul-2026 25:00:00 +0000" + tail, -1},
      {head + "07-Jul-2026 10:00:00 0000" + tail, -1},
      {head + "07-Jul-2026 10:00:00 +0000", -1},
      {"* 3 FETCH (UID 17 BODY[HEADER.FIELDS (SUBJECT)] {38}\nSubject: Norvane-Probe 0123456789ab\n\n)", -1},
      {"* 3 FETCH (UID 17 XINTERNALDATE \"07-Jul-2026 10:00:00 +0000\")", -1},
  };
  for (const Arrival& a : arrivals) EXPECT_EQ(a.unix, ImapFetchedArrival(a.response)) << a.response;

  const int64_t now = 1783418400;
  const std::vector<nv_mail_probe_t> probes = {
      {1, now - 3600},  // an earlier run's, long gone
      {2, now - 61},    // just past a 60 s budget
      {3, now - 60},    // at the budget: its run may still look
      {4, now - 5},     // another sensor's, in flight
      {5, -1},          // the server gave no date
      {6, now - 2},     // this run's
  };
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 6}), MailProbesToRemove(probes, {6}, now, 60000));
  EXPECT_EQ((std::vector<uint32_t>{}), MailProbesToRemove(probes, {}, now, 7200 * 1000));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 6}), MailProbesToRemove(probes, {}, now, 1000));
}

TEST(MailDialogueTest, Pop3LoginRunsStlsWhenAskedAndNamesRefusals) {
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"STLS", "<TLS>"}, {"USER", "+OK\r\n"}, {"PASS", "+OK logged in\r\n"}, {"STAT", "+OK 2 320\r\n"}};
  struct Case {
    const char* what;
    std::string greeting;
    std::vector<std::pair<std::string, std::string>> rules;
    bool starttls;
    bool ok;
    std::string reason;
    std::vector<std::string> read;
  } cases[] = {
      {"plain", "+OK pop\r\n", ok, false, true, "", {"USER alice", "PASS pw", "STAT", "QUIT"}},
      {"STLS first", "+OK pop\r\n", ok, true, true, "",
       {"STLS", "TLS sni=localhost", "USER alice", "PASS pw", "STAT", "QUIT"}},
      {"no STLS", "+OK pop\r\n", With(ok, "STLS", "-ERR Unknown command\r\n"), true, false,
       "STLS: -ERR Unknown command", {"STLS"}},
      {"greeting", "-ERR busy\r\n", ok, false, false, "pop3 greeting", {}},
      {"USER refused", "+OK\r\n", With(ok, "USER", "-ERR no\r\n"), false, false, "USER: -ERR no", {}},
      {"PASS refused", "+OK\r\n", With(ok, "PASS", "-ERR [AUTH] Authentication failed.\r\n"), false, false,
       "PASS refused", {}},
      {"STAT refused", "+OK\r\n", With(ok, "STAT", "-ERR locked\r\n"), false, false, "STAT: -ERR locked", {}},
  };
  for (const Case& c : cases) {
    nv_dialogue_t d{c.greeting, c.rules, "+OK Begin TLS negotiation now.\r\n"};
    Scripted s(d);
    std::string reason;
    bool result;
    {
      CMailSock sock;
      ASSERT_TRUE(sock.Connect("127.0.0.1", s.server.Port(), false, "", 3000));
      result = Pop3Check("alice", &sock, "pw", &reason, c.starttls, "localhost");
    }
    EXPECT_EQ(c.ok, result) << c.what << ": " << reason;
    EXPECT_EQ(c.reason, reason) << c.what;
    if (!c.read.empty()) {
      WaitUntil([&] { return s.server.Noted().size() >= c.read.size(); }, 5000);
      EXPECT_EQ(c.read, s.server.Noted()) << c.what;
    }
  }
}

// An IMAP mailbox of a scripted server: the probe is found on the second
// search ("* SEARCH" without numbers first), the clean-up fetch shows one
// probe and one user's message, and the server does not announce UIDPLUS.
// The clean-up flags this run's probe and this sender's probes that came in
// longer ago than the budget; a younger one (another sensor's, still in
// flight) and a message that is no probe stay.
TEST(MailDialogueTest, RoundTripWithoutUidplusFlagsThisRunsAndStaleProbesOnly) {
  const std::string recent = ImapDate(time(nullptr) - 5);
  nv_dialogue_t smtpd{"220 mx\r\n", kSmtpOk};
  Scripted smtp(smtpd);
  CLineServer* self = nullptr;
  int searches = 0;
  CLineServer imap([&](mailtest::CLinePeer& peer) {
    peer.Send("* OK ready\r\n");
    std::string line;
    while (peer.ReadLine(&line)) {
      self->Note(line);
      const std::string tag = line.substr(0, line.find(' '));
      const std::string command = line.substr(line.find(' ') + 1);
      if (command.rfind("UID SEARCH", 0) == 0 && command.find("\"Norvane-Probe \"") == std::string::npos) {
        peer.Send(++searches == 1 ? "* SEARCH\r\n" : "* SEARCH 12\r\n");
      } else if (command.rfind("UID SEARCH", 0) == 0) {
        peer.Send("* SEARCH 9 12 15 16\r\n");
      } else if (command.rfind("UID FETCH", 0) == 0) {
        peer.Send(
            "* 1 FETCH (UID 9 INTERNALDATE \" 1-Jan-2020 00:00:00 +0000\" BODY[HEADER.FIELDS (SUBJECT)] {38}\r\n"
            "Subject: Norvane-Probe 00000000abcd\r\n\r\n)\r\n"
            "* 2 FETCH (UID 12 INTERNALDATE \"" +
            recent +
            "\" BODY[HEADER.FIELDS (SUBJECT)] {38}\r\n"
            "Subject: Norvane-Probe 0123456789ab\r\n\r\n)\r\n"
            "* 3 FETCH (UID 15 INTERNALDATE \" 1-Jan-2020 00:00:00 +0000\" BODY[HEADER.FIELDS (SUBJECT)] {36}\r\n"
            "Subject: Re: Norvane-Probe failing\r\n\r\n)\r\n"
            "* 4 FETCH (UID 16 INTERNALDATE \"" +
            recent +
            "\" BODY[HEADER.FIELDS (SUBJECT)] {38}\r\n"
            "Subject: Norvane-Probe 00000000beef\r\n\r\n)\r\n");
      } else if (command == "CAPABILITY") {
        peer.Send("* CAPABILITY IMAP4rev1 IDLE LITERAL+\r\n");
      } else if (command.rfind("LOGOUT", 0) == 0) {
        peer.Send("* BYE\r\n" + tag + " OK bye\r\n");
        break;
      }
      peer.Send(tag + " OK done\r\n");
    }
  });
  self = &imap;
  CMailSock s, i;
  ASSERT_TRUE(s.Connect("127.0.0.1", smtp.server.Port(), false, "", 3000));
  ASSERT_TRUE(i.Connect("127.0.0.1", imap.Port(), false, "", 3000));
  nv_mail_roundtrip_t p;
  p.user = "alice";
  p.pass = "pw";
  p.smtpLogin = {"alice", "pw", true};
  p.from = "probe@x.test";
  p.to = "alice@y.test";
  int64_t delay = -1;
  std::string reason;
  ASSERT_TRUE(MailRoundTrip(&s, &i, p, "0123456789ab", 20000, 200, &delay, &reason)) << reason;
  EXPECT_GE(delay, 200);
  EXPECT_LT(delay, 20000);
  const std::vector<std::string> read = imap.Noted();
  const std::vector<std::string> expected = {
      "a001 LOGIN \"alice\" \"pw\"",
      "a002 SELECT INBOX",
      "a003 UID SEARCH FROM \"probe@x.test\" SUBJECT \"Norvane-Probe 0123456789ab\"",
      "a004 NOOP",
      "a005 UID SEARCH FROM \"probe@x.test\" SUBJECT \"Norvane-Probe 0123456789ab\"",
      "a006 UID SEARCH FROM \"probe@x.test\" SUBJECT \"Norvane-Probe \"",
      "a007 UID FETCH 9,12,15,16 (UID INTERNALDATE BODY.PEEK[HEADER.FIELDS (SUBJECT)])",
      "a008 CAPABILITY",
      "a009 UID STORE 9,12 +FLAGS.SILENT (\\Deleted)",
      "a010 LOGOUT"};
  EXPECT_EQ(expected, read);
}

// The wait for delivery ends a second before the collection's end, so that
// the clean-up and the logout still run inside the poll interval.
TEST(MailDialogueTest, RoundTripWaitEndsBeforeTheCollectionsEnd) {
  Scripted smtp(nv_dialogue_t{"220 mx\r\n", kSmtpOk});
  CLineServer* self = nullptr;
  CLineServer imap([&](mailtest::CLinePeer& peer) {
    peer.Send("* OK ready\r\n");
    std::string line;
    while (peer.ReadLine(&line)) {
      self->Note(line);
      const std::string tag = line.substr(0, line.find(' '));
      if (line.find(" UID SEARCH") != std::string::npos) peer.Send("* SEARCH\r\n");
      peer.Send(tag + " OK done\r\n");
      if (line.find(" LOGOUT") != std::string::npos) break;
    }
  });
  self = &imap;
  CMailSock s, i;
  ASSERT_TRUE(s.Connect("127.0.0.1", smtp.server.Port(), false, "", 3000));
  ASSERT_TRUE(i.Connect("127.0.0.1", imap.Port(), false, "", 3000));
  nv_mail_roundtrip_t p;
  p.user = "alice";
  p.from = "probe@x.test";
  p.to = "alice@y.test";
  int64_t delay = -1;
  std::string reason;
  BeginCollectContext(nullptr, CollectNowMs() + 3500, -1);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = MailRoundTrip(&s, &i, p, "0123456789ab", 60000, 500, &delay, &reason);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EndCollectContext();
  EXPECT_FALSE(ok);
  EXPECT_EQ("probe not delivered within the poll interval", reason);
  EXPECT_GE(took, 2.0);
  EXPECT_LT(took, 3.5);
  ASSERT_TRUE(WaitUntil([&] { return !imap.Noted().empty() && imap.Noted().back().find(" LOGOUT") != std::string::npos; },
                        5000));
  EXPECT_EQ(-1, delay);
}

TEST(MailDialogueTest, MarkersPortsAndDates) {
  std::set<std::string> markers;
  for (int i = 0; i < 200; ++i) {
    const std::string m = MailProbeMarker();
    EXPECT_TRUE(std::regex_match(m, std::regex("[0-9a-f]{12}"))) << m;
    EXPECT_TRUE(IsMailProbeSubject(kMailProbePrefix + m));
    markers.insert(m);
  }
  EXPECT_EQ(200u, markers.size());
  struct Port {
    const char* mode;
    const char* tls;
    int port;
  } ports[] = {{"imap", "implicit", 993}, {"imap", "starttls", 143}, {"imap", "none", 143},
               {"pop3", "implicit", 995}, {"pop3", "starttls", 110}, {"smtp", "implicit", 465},
               {"smtp", "starttls", 587}, {"smtp", "none", 25},      {"roundtrip", "starttls", 587},
               {"other", "implicit", 25}};
  for (const Port& p : ports) EXPECT_EQ(p.port, MailDefaultPort(p.mode, p.tls)) << p.mode << " " << p.tls;
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:00 +0000", MailDateText(0));
  EXPECT_EQ("Sat, 19 Dec 2026 08:10:05 +0000", MailDateText(1797667805));
  int counter = 1;
  EXPECT_EQ("a001", ImapNextTag(&counter));
  counter = 999;
  EXPECT_EQ("a999", ImapNextTag(&counter));
  EXPECT_EQ("a1000", ImapNextTag(&counter));
}

}  // namespace
