// The e-mail channel: its parsed settings, the delivery bounded in time on a
// conversation thread of its own, and the count of conversations still
// running that the service stop waits for. The conversation itself is
// smtp_send.h; the message is mail_message.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The sender mailbox of a channel that names none.
constexpr const char* kDefaultMailSender = "norvane@localhost";

struct EmailChannelConfig {
  std::string to;
  std::string from = kDefaultMailSender;
  std::string smtp_host;
  std::string smtp_user;
  std::string smtp_pass;
  int32_t smtp_port = 25;
  int32_t encrypt = 0;  // 0 none, 1 STARTTLS, 2 TLS from the first byte
  int32_t auth = 0;     // 0 the server's choice, 1 PLAIN, 2 LOGIN
  int32_t timeout_s = 15;
  // With a user name and encrypt 0, STARTTLS is still required before the
  // password goes out, unless allow_plain_auth=1 says otherwise.
  bool allow_plain_auth = false;
};

void EmailChannelConfigInit(EmailChannelConfig* c);
// True when both "to" and "smtp_host" are set. The password is opened from
// its sealed form.
bool ParseEmailChannelConfig(const std::string& nconfig, EmailChannelConfig* out);
// Why no mail can go out with these settings (a sentence), or empty: a
// recipient or sender that is no mail address, no SMTP server, an SMTP port
// outside 1-65535. The delivery checks the same at every alert.
std::string EmailChannelConfigProblem(const std::string& nconfig);

// The conversation's answer, or -1; *text says what happened.
int DeliverEmail(const std::string& nconfig, const std::string& subject, const std::string& body,
                 std::string* text);

// Runs job on a thread of its own and waits at most waitMs (less when the
// service stops); an unfinished conversation is left to end alone.
using SmtpJob = std::function<int(std::string* text)>;
int RunSmtpBounded(int waitMs, SmtpJob job, std::string* text);

// Returns when no mail conversation runs any more; no bound of its own.
void WaitSmtpThreadsDone();
// The number of mail conversations running now.
int RunningSmtpConversations();
