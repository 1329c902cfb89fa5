// One notification mail over one SMTP conversation (libcurl carries the
// protocol: STARTTLS or TLS from the first byte, SASL PLAIN or LOGIN,
// certificate and host-name checks), the texts of its outcomes, and the map
// from libcurl's outcomes to them. Runs on the conversation thread that the
// e-mail channel bounds.
#pragma once

#include <string>

struct EmailChannelConfig;

// 0 the server accepted the message, -1 otherwise; *text says what happened.
int SendSmtpMessage(const EmailChannelConfig& settings, const std::string& subject, const std::string& body,
                    std::string* text);

// The operator text of an outcome code (0 "no error", 5 authentication
// failed, 25 STARTTLS not available, ... "mailcore error N" for others).
std::string SmtpErrorText(int code);

// What the conversation had reached when libcurl gave up.
enum class SmtpStage { kConnect, kMail, kRecipient, kData };
// The outcome code of a libcurl result (CURLcode), the stage and the last
// SMTP reply code.
int SmtpOutcomeCode(int curlCode, SmtpStage stage, long replyCode);
