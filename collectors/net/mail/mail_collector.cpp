// "mail": the four modes over the line transport, every command text built
// only from checked settings.
#include "collectors/net/mail/mail_collector.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/mail/mail_dialogue.h"
#include "collectors/net/mail/mail_io.h"
#include "collectors/net/net_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "service/config/sealed_value.h"
#include "service/net/net_failure_text.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// The reason of a failed handshake; a checked one says what to look at.
std::string TlsFailedText(bool checked) {
  return checked ? "TLS handshake failed (is the server's certificate trusted and for this name?)"
                 : "TLS handshake failed";
}

// The settings of one check.
struct Options {
  std::string mode, tls, user, pass, from, to, helo, smtpHost, imapHost, imapTls;
  // The SMTP login, when one is set or the mailbox's applies.
  std::string smtpUser, smtpPass;
  bool tlsWritten = false;  // tls= stands in the settings
  int port = 0, imapPort = 0;
  int64_t budgetS = 60, pollGapS = 5;
  bool verify = true;
};

// Host names compare without regard to case.
bool SameHost(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A key whose value would break a command line or an address: the reason,
// empty when every value is fit to send.
std::string UnfitValue(const Options& o) {
  const std::pair<const char*, const std::string*> lines[] = {
      {"user", &o.user}, {"pass", &o.pass},          {"smtp_user", &o.smtpUser}, {"smtp_pass", &o.smtpPass},
      {"from", &o.from}, {"to", &o.to},              {"helo", &o.helo}};
  for (const auto& [key, value] : lines)
    if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return std::string("The setting ") + key + " holds a line break or NUL and is not sent -- nothing was sent.";
  const std::pair<const char*, const std::string*> addresses[] = {{"from", &o.from}, {"to", &o.to}};
  for (const auto& [key, value] : addresses)
    if (value->find_first_of(" \t<>") != std::string::npos)
      return std::string("The setting ") + key + " holds a blank, '<' or '>' and is no mail address -- nothing was sent.";
  return "";
}

std::string PortText(const std::string& port) { return "The port " + port + " is not a TCP port."; }

// Connects one line connection. A password going out on it asks for the
// server's certificate to be checked. Empty on success, else the reason.
std::string Open(CMailSock* sock, const std::string& host, int port, bool implicit, bool secret, const Options& o,
                 int timeoutMs) {
  const bool check = secret && o.verify;
  sock->CheckServer(check);
  const int t = ClampToCollectDeadline(timeoutMs);
  if (sock->Connect(host, port, implicit, host, t)) return "";
  if (implicit && sock->Connected()) return TlsFailedText(check);
  if (!sock->Resolved()) return "The name " + host + " did not resolve to an address.";
  return ConnectFailureText(host, port, t, sock->ConnectError());
}

// Reads the settings into o and checks them: empty when the check can run,
// else why it cannot (the secrets read stay in o, for the caller to wipe).
std::string ReadOptions(const std::string& cfg, const std::string& address, Options* out) {
  Options& o = *out;
  o.mode = SettingGet(cfg, "mode", "smtp");
  // No entry can hold a line feed: one as the default tells a missing tls.
  const std::string tlsWritten = SettingGet(cfg, "tls", "\n");
  o.tlsWritten = tlsWritten != "\n";
  o.tls = o.tlsWritten ? tlsWritten : "none";
  o.user = SettingGet(cfg, "user", "");
  o.from = SettingGet(cfg, "from", "");
  if (o.from.empty()) o.from = "norvane-probe@" + MailHostName();
  o.to = SettingGet(cfg, "to", "");
  o.helo = SettingGet(cfg, "helo", "norvane");
  if (o.helo.empty()) o.helo = "norvane";
  o.smtpHost = SettingGet(cfg, "smtp_host", address);
  if (o.smtpHost.empty()) o.smtpHost = address;
  o.port = SettingPort(cfg, "port", MailDefaultPort(o.mode, o.tls));
  o.imapHost = SettingGet(cfg, "imap_host", address);
  if (o.imapHost.empty()) o.imapHost = address;
  o.imapTls = SettingGet(cfg, "imap_tls", "implicit");
  o.imapPort = SettingPort(cfg, "imap_port", o.imapTls == "implicit" ? 993 : 143);
  o.budgetS = SettingGetInt(cfg, "budget_s", 60);
  o.pollGapS = SettingGetInt(cfg, "poll_gap_s", 5);
  o.verify = SettingGet(cfg, "tls_verify", "1") != "0";

  const bool smtp = o.mode == "smtp", roundtrip = o.mode == "roundtrip";
  if (!smtp && o.mode != "imap" && o.mode != "pop3" && !roundtrip)
    return "The mode \"" + o.mode.substr(0, 40) + "\" is not smtp, imap, pop3 or roundtrip.";
  if ((smtp || roundtrip) && o.to.empty()) return "No recipient is set (to) -- nothing was sent.";
  if (roundtrip && o.user.empty()) return "The round trip needs the mailbox's user -- nothing was sent.";
  if (o.port < 1) return PortText(SettingShownValue(cfg, "port"));
  if (roundtrip && o.imapPort < 1) return PortText(SettingShownValue(cfg, "imap_port"));
  if (roundtrip && (o.budgetS < 1 || o.pollGapS < 0))
    return "The round trip needs budget_s of 1 or more and poll_gap_s of 0 or more.";
  o.pass = SettingGetSecret(cfg, "pass");
  // The SMTP login: its own, the user's in the smtp mode, or for the round
  // trip the mailbox's where the SMTP server is the mailbox's host or the
  // sensor asks for it -- never a mailbox password sent to another server.
  o.smtpUser = SettingGet(cfg, "smtp_user", "");
  if (!o.smtpUser.empty()) {
    o.smtpPass = SettingGetSecret(cfg, "smtp_pass");
  } else if (smtp || (roundtrip && (SameHost(o.smtpHost, o.imapHost) || SettingGet(cfg, "smtp_login", "") == "mailbox"))) {
    o.smtpUser = o.user;
    o.smtpPass = o.pass;
  }
  return UnfitValue(o);
}

void WipeOptions(Options* o) {
  WipeString(&o->pass);
  WipeString(&o->smtpPass);
}

}  // namespace

std::string MailSettingsProblem(const std::string& cfg) {
  Options o;
  const std::string problem = ReadOptions(cfg, "", &o);
  WipeOptions(&o);
  return problem;
}

int CollectMail(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "mail") return Fail("The job's method is not \"mail\".");
  Options o;
  const std::string problem = ReadOptions(job.cfg, job.address, &o);
  auto wipe = [&o]() { WipeOptions(&o); };
  if (!problem.empty()) {
    wipe();
    return Fail(problem);
  }
  const int timeout = ContextTimeoutMs(context, kMailTimeoutMs);
  const bool smtp = o.mode == "smtp", imap = o.mode == "imap", pop3 = o.mode == "pop3",
             roundtrip = o.mode == "roundtrip";
  const bool implicit = o.tls == "implicit", starttls = o.tls == "starttls";
  const uint64_t t0 = MonotonicMs();
  std::string reason;
  bool ok = false;
  double value = 0;
  // A password goes out on the main connection for every login mode, on
  // the SMTP one only with AUTH.
  const bool secret = smtp || roundtrip ? !o.smtpUser.empty() && !o.smtpPass.empty() : !o.pass.empty();
  nv_smtp_login_t login;
  login.user = o.smtpUser;
  login.pass = o.smtpPass;
  login.inClear = o.tlsWritten && o.tls == "none";
  {
    CMailSock main;
    reason = Open(&main, o.smtpHost, o.port, implicit, secret, o, timeout);
    if (reason.empty()) {
      if (smtp) {
        const std::string subject = kMailProbePrefix + MailProbeMarker();
        ok = SmtpSendProbe(&main, o.helo, starttls, o.smtpHost, login, o.from, o.to, subject, "", &reason);
      } else if (imap) {
        int counter = 1;
        ok = ImapLogin(starttls, &main, o.smtpHost, o.user, o.pass, &counter, &reason);
        if (ok) ImapLogout(&main, &counter);
      } else if (pop3) {
        ok = Pop3Check(o.user, &main, o.pass, &reason, starttls, o.smtpHost);
      } else {
        CMailSock mailbox;
        reason = Open(&mailbox, o.imapHost, o.imapPort, o.imapTls == "implicit", !o.pass.empty(), o,
                      timeout);
        if (reason.empty()) {
          nv_mail_roundtrip_t p;
          p.helo = o.helo;
          p.smtpStarttls = starttls;
          p.smtpHost = o.smtpHost;
          p.smtpLogin = login;
          p.imapStarttls = o.imapTls == "starttls";
          p.imapHost = o.imapHost;
          p.user = o.user;
          p.pass = o.pass;
          p.from = o.from;
          p.to = o.to;
          int64_t delay = 0;
          ok = MailRoundTrip(&main, &mailbox, p, MailProbeMarker(), o.budgetS * 1000, o.pollGapS * 1000, &delay,
                             &reason);
          WipeString(&p.pass);
          WipeString(&p.smtpLogin.pass);
          value = static_cast<double>(delay) / 1000.0;
        }
      }
    }
  }
  WipeString(&login.pass);
  wipe();
  if (!ok) {
    if (reason == "TLS handshake failed") reason = TlsFailedText(secret && o.verify);
    return Fail(reason.empty() ? std::string("The mail check failed.") : reason);
  }
  if (!roundtrip) value = static_cast<double>(MonotonicMs() - t0);
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
