// Reading and checking a mail check's settings.
#include "collectors/net/mail/mail_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "collect/settings/setting_port.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/settings_text.h"
#include "service/config/sealed_value.h"

namespace {

// Host names compare without regard to case.
bool SameHost(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A key whose value would break a command line or an address: the reason,
// empty when every value is fit to send.
std::string UnfitValue(const nv_mail_options_t& o) {
  const std::pair<const char*, const std::string*> lines[] = {
      {"user", &o.user}, {"pass", &o.pass}, {"smtp_user", &o.smtpUser}, {"smtp_pass", &o.smtpPass},
      {"from", &o.from}, {"to", &o.to},     {"helo", &o.helo}};
  for (const auto& [key, value] : lines)
    if (value->find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return std::string("The setting ") + key + " holds a line break or NUL and is not sent -- nothing was sent.";
  const std::pair<const char*, const std::string*> addresses[] = {{"from", &o.from}, {"to", &o.to}};
  for (const auto& [key, value] : addresses)
    if (value->find_first_of(" \t<>") != std::string::npos)
      return std::string("The setting ") + key +
             " holds a blank, '<' or '>' and is no mail address -- nothing was sent.";
  return "";
}

std::string PortText(const std::string& port) { return "The port " + port + " is not a TCP port."; }

}  // namespace

int MailDefaultPort(const std::string& mode, const std::string& tls) {
  const bool implicit = tls == "implicit";
  if (mode == "imap") return implicit ? 993 : 143;
  if (mode == "pop3") return implicit ? 995 : 110;
  if (mode == "smtp" || mode == "roundtrip") return implicit ? 465 : tls == "starttls" ? 587 : 25;
  return 25;
}

std::string MailHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
  return name;
}

std::string MailReadOptions(const std::string& cfg, const std::string& address, nv_mail_options_t* out) {
  nv_mail_options_t& o = *out;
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
  } else if (smtp ||
             (roundtrip && (SameHost(o.smtpHost, o.imapHost) || SettingGet(cfg, "smtp_login", "") == "mailbox"))) {
    o.smtpUser = o.user;
    o.smtpPass = o.pass;
  }
  return UnfitValue(o);
}

void MailWipeOptions(nv_mail_options_t* o) {
  WipeString(&o->pass);
  WipeString(&o->smtpPass);
}

std::string MailSettingsProblem(const std::string& cfg) {
  nv_mail_options_t o;
  const std::string problem = MailReadOptions(cfg, "", &o);
  MailWipeOptions(&o);
  return problem;
}
