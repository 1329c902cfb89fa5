// The SMTP, IMAP and POP3 dialogues of the mail checks over a connected
// line transport, and the round trip of a probe message from SMTP into an
// IMAP mailbox. Each routine returns true, or false with a short reason
// that names the failing step and quotes at most 60 characters of the
// server's line (never a command, never a password). Not the transport
// (mail_io.h), not the readers of replies (mail_replies.h) and not the
// collector (mail_collector.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collectors/net/mail/mail_io.h"
#include "collectors/net/mail/mail_replies.h"
#include "collectors/net/mail/mail_settings.h"

// The body of a probe message when none is given.
extern const char kMailProbeBody[];  // "Norvane mail-flow probe."

// 12 lower-case hex digits from the kernel's random source.
std::string MailProbeMarker();
// "Sat, 19 Dec 2026 08:10:00 +0000" for a UTC time in seconds.
std::string MailDateText(int64_t unixSeconds);
// An IMAP astring for a LOGIN or SEARCH argument: a quoted string with "\"
// before '"' and '\'. Values with bytes above 127 need a literal instead.
std::string ImapQuoted(const std::string& value);

// The login of an SMTP submission: sent only when the server's EHLO
// answer offers AUTH and user is set, and on a connection without TLS only
// when inClear allows it (the sensor asked for tls=none itself).
struct nv_smtp_login_t {
  std::string user, pass;
  bool inClear = false;
};

// Greeting, EHLO (STARTTLS and EHLO again), AUTH PLAIN when the login is
// due, MAIL FROM, RCPT TO, DATA with the message, QUIT. A login that is due
// but may not go out in clear, or a server that offers AUTH without PLAIN,
// ends it before MAIL FROM with the reason.
bool SmtpSendProbe(nv_mail_io* io, const std::string& helo, bool starttls, const std::string& serverName,
                   const nv_smtp_login_t& login, const std::string& from, const std::string& to,
                   const std::string& subject, const std::string& body, std::string* reason);

// "a001", "a002", ...: the next tag of the connection's counter.
std::string ImapNextTag(int* counter);
// Greeting, STARTTLS when asked, LOGIN (quoted strings, literals for bytes
// above 127), SELECT INBOX.
bool ImapLogin(bool starttls, nv_mail_io* io, const std::string& serverName, const std::string& user,
               const std::string& pass, int* counter, std::string* reason);
// UID SEARCH [FROM from] SUBJECT text: the UIDs found (none is not a failure).
bool ImapSearchSubject(nv_mail_io* io, const std::string& text, const std::string& from, int* counter,
                       std::vector<uint32_t>* uids, std::string* reason);
// A probe message in the mailbox: its UID and when the server took it
// (Unix seconds, -1 when the server did not say).
struct nv_mail_probe_t {
  uint32_t uid = 0;
  int64_t arrived = -1;
};
// Of uids, those whose Subject is a probe subject exactly, with their
// INTERNALDATE (UID FETCH of the Subject header without setting \Seen).
bool ImapProbeMessages(nv_mail_io* io, const std::vector<uint32_t>& uids, int* counter,
                       std::vector<nv_mail_probe_t>* probes, std::string* reason);
// The probes a round trip removes: this run's own, and those that came in
// more than the budget (rounded up to whole seconds) before nowUnix. One
// whose arrival is unknown, or younger, may be another run's that is still
// waiting for it and stays.
std::vector<uint32_t> MailProbesToRemove(const std::vector<nv_mail_probe_t>& probes,
                                         const std::vector<uint32_t>& thisRun, int64_t nowUnix, int64_t budgetMs);
// True when the server's CAPABILITY list names UIDPLUS.
bool ImapHasUidplus(nv_mail_io* io, int* counter);
// Flags the UIDs \Deleted and, with uidplus, expunges exactly those.
bool ImapDeleteMessages(nv_mail_io* io, const std::vector<uint32_t>& uids, int* counter, bool uidplus);
// LOGOUT; the answer is not judged.
void ImapLogout(nv_mail_io* io, int* counter);

// Greeting, STLS when asked, USER, PASS, STAT, QUIT.
bool Pop3Check(const std::string& user, nv_mail_io* io, const std::string& pass, std::string* reason,
               bool starttls = false, const std::string& serverName = "");

struct nv_mail_roundtrip_t {
  std::string helo;
  bool smtpStarttls = false;
  std::string smtpHost;
  nv_smtp_login_t smtpLogin;
  bool imapStarttls = false;
  std::string imapHost;
  // The mailbox's login.
  std::string user, pass;
  std::string from, to;
};

// Submits the probe with the marker, logs in to the mailbox, searches every
// pollGapMs until it shows or budgetMs passed (or the collection's end less
// 1,000 ms came first), removes this run's probe and this sender's probes
// older than the budget, logs out. *delayMs:
// submission start to the search that found it.
bool MailRoundTrip(nv_mail_io* smtp, nv_mail_io* imap, const nv_mail_roundtrip_t& p, const std::string& marker,
                   int64_t budgetMs, int64_t pollGapMs, int64_t* delayMs, std::string* reason);
