// The settings of a mail check as its collector reads them from the sensor's
// settings text, and the checks that refuse settings no check could run
// with. One reader for every poll and for the console's save of a sensor,
// so what the save lets through the poll can use. No connection is made
// here (the dialogues are mail_dialogue.h, the collector mail_collector.h).
#pragma once

#include <cstdint>
#include <string>

// The settings of one check.
struct nv_mail_options_t {
  std::string mode, tls, user, pass, from, to, helo, smtpHost, imapHost, imapTls;
  // The SMTP login, when one is set or the mailbox's applies.
  std::string smtpUser, smtpPass;
  bool tlsWritten = false;  // tls= stands in the settings
  int port = 0, imapPort = 0;
  int64_t budgetS = 60, pollGapS = 5;
  bool verify = true;
};

// 993/143 (imap), 995/110 (pop3), 465/587/25 (smtp and roundtrip) by tls.
int MailDefaultPort(const std::string& mode, const std::string& tls);
// The machine's host name ("localhost" when it has none).
std::string MailHostName();
// Reads the settings into *out (address: the device's, the default host)
// and checks them: empty when a check can run, else why it cannot (an
// unknown mode, no recipient or mailbox user, a port outside 1-65535, a
// budget below 1 s, a value that would break a command line). The secrets
// read stay in *out for MailWipeOptions.
std::string MailReadOptions(const std::string& cfg, const std::string& address, nv_mail_options_t* out);
void MailWipeOptions(nv_mail_options_t* o);
// Why the settings cannot make a check, as CollectMail says it at every
// poll; empty when they can.
std::string MailSettingsProblem(const std::string& cfg);
