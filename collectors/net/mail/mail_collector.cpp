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
#include "collectors/net/mail/mail_settings.h"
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

// Connects one line connection. A password going out on it asks for the
// server's certificate to be checked. Empty on success, else the reason.
std::string Open(CMailSock* sock, const std::string& host, int port, bool implicit, bool secret,
                 const nv_mail_options_t& o, int timeoutMs) {
  const bool check = secret && o.verify;
  sock->CheckServer(check);
  const int t = ClampToCollectDeadline(timeoutMs);
  if (sock->Connect(host, port, implicit, host, t)) return "";
  if (implicit && sock->Connected()) return TlsFailedText(check);
  if (!sock->Resolved()) return "The name " + host + " did not resolve to an address.";
  return ConnectFailureText(host, port, t, sock->ConnectError());
}

}  // namespace

int CollectMail(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "mail") return Fail("The job's method is not \"mail\".");
  nv_mail_options_t o;
  const std::string problem = MailReadOptions(job.cfg, job.address, &o);
  auto wipe = [&o]() { MailWipeOptions(&o); };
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
