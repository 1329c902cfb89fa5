// Composing one notification mail: the recipients of a channel's "to", the
// header values made safe (control bytes dropped, RFC 2047 for non-ASCII),
// the Date header with the local offset, the plain-text body, and the
// long-line rule that sends an over-long 7-bit line quoted-printable. Pure
// text; the SMTP conversation is smtp_send.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct nv_mail_message_t {
  std::string from;  // mailbox; empty: no From header
  std::vector<std::string> to;
  std::string subject;
  std::string body;
  int64_t date = 0;        // Unix seconds
  std::string messageId;   // without angle brackets
};

// Pieces of "to" split at ',' and ';', blanks and tabs trimmed, empty ones
// dropped; control bytes are removed from each.
std::vector<std::string> SplitMailRecipients(const std::string& to);
// The text without CR, LF and other control bytes (below 0x20, and 0x7F).
std::string HeaderSafeText(const std::string& text);
// A header value as RFC 2047 encoded words (UTF-8, base64) when it holds a
// byte of 0x80 or above or is longer than 900 bytes, folded between words;
// unchanged otherwise.
std::string EncodeHeaderValue(const std::string& text);
// Local time minus UTC in seconds, minutes counted (-18000 five hours west).
int LocalUtcOffsetSeconds(int64_t t);
// "Tue, 17 Dec 2024 14:05:09 +0100": the local time of t with its offset.
std::string FormatMailDate(int64_t t);
// The body as quoted-printable with CRLF line ends.
std::string QuotedPrintable(const std::string& body);

// The message as composed: headers, then the body (7bit when plain ASCII,
// quoted-printable otherwise).
std::string RenderMailMessage(const nv_mail_message_t& m);
// The body part alone, transfer-encoded so no line passes 998 bytes.
std::string RenderMailBodyPart(const nv_mail_message_t& m);
// The bytes sent: the composed message, or, for a 7-bit body with a line
// longer than 998 bytes, its headers through "MIME-Version: 1.0" followed by
// the encoded body part.
std::string RenderMessageData(const nv_mail_message_t& m);
