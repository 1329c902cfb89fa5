// The readers of what mail servers send: SMTP replies with their
// continuation lines, IMAP responses up to their tagged status (literals
// included), the numbers of a SEARCH answer and the subject of a fetched
// probe. All of it is outside input: bounded and never trusted. Not the
// dialogues that send commands (mail_dialogue.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collectors/net/mail/mail_io.h"

// The subject prefix of every probe message (a marker follows it).
extern const char kMailProbePrefix[];  // "Norvane-Probe "

// Lines of one reply, and bytes of untagged responses kept, at most.
constexpr int kMailMaxReplyLines = 10000;
constexpr size_t kMailMaxKeptBytes = 4u << 20;

// The first 60 bytes of a server's line, each byte outside printable ASCII
// shown as '?': the most of it a reason quotes.
std::string MailShownLine(const std::string& line);
bool MailStartsWith(const std::string& text, const char* prefix);
bool MailEqualsNoCase(const std::string& text, const char* word);

// The SASL mechanisms an EHLO reply offers, at most this many.
constexpr size_t kSmtpMaxMechanisms = 32;

// Reads one SMTP reply, every continuation line, and checks its first digit.
// With mechanisms, also the SASL mechanisms its AUTH line offers ("AUTH
// PLAIN LOGIN" or the older "AUTH=PLAIN"), upper-cased; none when no line
// offers AUTH.
bool SmtpExpectReply(nv_mail_io* io, char digit, std::string* reason, const std::string& step,
                     std::vector<std::string>* mechanisms = nullptr);
// Reads lines up to the one tagged tag. Untagged responses ("* ...", with
// any literals they carry joined by "\n") go to untagged when given. True
// when the tagged status is OK.
bool ImapReadTagged(nv_mail_io* io, const std::string& tag, std::vector<std::string>* untagged,
                    std::string* reason, const std::string& step);
// The numbers of one "* SEARCH" line (any case), those above 0, up to the
// first token that is not a number; false when the line is no SEARCH line.
bool ImapSearchNumbers(const std::string& line, std::vector<uint32_t>* numbers);
// True for "Norvane-Probe " and 12 lower-case hex digits, nothing else.
bool IsMailProbeSubject(const std::string& subject);
// The UID of one untagged FETCH response whose only Subject field is a
// probe subject exactly; 0 for anything else.
uint32_t ImapFetchedProbeUid(const std::string& response);
// The INTERNALDATE of one untagged FETCH response (when the server took the
// message) in Unix seconds; -1 when it holds none that reads as a date.
int64_t ImapFetchedArrival(const std::string& response);
