// Notification mail composition.
#include "alerts/delivery/mail_message.h"

#include <cstdio>
#include <ctime>

#include "service/config/sealed_value.h"
#include "service/text/utf8_cut.h"

namespace {

constexpr size_t kSmtpLineLimit = 998;
constexpr size_t kEncodedWordBytes = 45;
constexpr size_t kPlainHeaderValueMax = 900;  // 60 base64 characters: 72 with the markers

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool AllSevenBit(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool HasLongLine(const std::string& s) {
  size_t run = 0;
  for (char c : s) {
    if (c == '\r' || c == '\n') {
      run = 0;
    } else if (++run > kSmtpLineLimit) {
      return true;
    }
  }
  return false;
}

// The body's lines joined with CRLF, whatever line ends it used.
std::vector<std::string> BodyLines(const std::string& body) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

std::string CrlfBody(const std::string& body) {
  std::string out;
  const std::vector<std::string> lines = BodyLines(body);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

std::string Headers(const nv_mail_message_t& m) {
  std::string h = "Date: " + FormatMailDate(m.date) + "\r\n";
  const std::string from = HeaderSafeText(m.from);
  if (!from.empty()) h += "From: Norvane <" + from + ">\r\n";
  if (!m.to.empty()) {
    h += "To: ";
    for (size_t i = 0; i < m.to.size(); ++i) {
      if (i) h += ",\r\n ";
      h += HeaderSafeText(m.to[i]);
    }
    h += "\r\n";
  }
  h += "Subject: " + EncodeHeaderValue(HeaderSafeText(m.subject)) + "\r\n";
  if (!m.messageId.empty()) h += "Message-ID: <" + HeaderSafeText(m.messageId) + ">\r\n";
  h += "MIME-Version: 1.0\r\n";
  return h;
}

}  // namespace

std::vector<std::string> SplitMailRecipients(const std::string& to) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= to.size()) {
    size_t end = to.find_first_of(",;", pos);
    if (end == std::string::npos) end = to.size();
    std::string piece = HeaderSafeText(to.substr(pos, end - pos));
    size_t a = piece.find_first_not_of(" \t");
    size_t b = piece.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(piece.substr(a, b - a + 1));
    pos = end + 1;
  }
  return out;
}

std::string HeaderSafeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text)
    if (!IsControl(c)) out += static_cast<char>(c);
  return out;
}

std::string EncodeHeaderValue(const std::string& text) {
  // A long value (a host name an event sender chose, say) is encoded as well:
  // encoded words fold, so no header line passes the SMTP line limit.
  if (AllSevenBit(text) && text.size() <= kPlainHeaderValueMax) return text;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos + kEncodedWordBytes;
    if (end >= text.size())
      end = text.size();
    else
      end = Utf8CutLength(text, end);
    if (end <= pos) end = pos + 1;  // a stray continuation byte
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + SealedBase64Encode(std::string_view(text).substr(pos, end - pos)) + "?=";
    pos = end;
  }
  return out;
}

int LocalUtcOffsetSeconds(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm utc {}, local {};
  gmtime_r(&when, &utc);
  localtime_r(&when, &local);
  int dayDiff = 0;
  if (local.tm_year == utc.tm_year) {
    dayDiff = local.tm_yday - utc.tm_yday;
  } else if (local.tm_year == utc.tm_year + 1 && local.tm_yday == 0 && (utc.tm_yday == 364 || utc.tm_yday == 365)) {
    dayDiff = 1;
  } else if (utc.tm_year == local.tm_year + 1 && utc.tm_yday == 0 &&
             (local.tm_yday == 364 || local.tm_yday == 365)) {
    dayDiff = -1;
  } else {
    dayDiff = 99;
  }
  int minutes = (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
  if (dayDiff == 1 || dayDiff == -1) {
    minutes += dayDiff * 24 * 60;
  } else if (dayDiff != 0) {
    printf("unexpected condition when day difference is greater than 1: daydiff=%d, gmt-year=%d gmt-yday=%d, "
           "local-year=%d local-yday=%d\n",
           dayDiff, utc.tm_year + 1900, utc.tm_yday, local.tm_year + 1900, local.tm_yday);
  }
  return minutes * 60;
}

std::string FormatMailDate(int64_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t when = static_cast<time_t>(t);
  struct tm local {};
  localtime_r(&when, &local);
  const int offset = LocalUtcOffsetSeconds(t) / 60;
  const int a = offset < 0 ? -offset : offset;
  char out[64];
  snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[local.tm_wday % 7], local.tm_mday,
           kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
           offset < 0 ? '-' : '+', a / 60, a % 60);
  return out;
}

std::string QuotedPrintable(const std::string& body) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  const std::vector<std::string> lines = BodyLines(body);
  for (size_t li = 0; li < lines.size(); ++li) {
    if (li) out += "\r\n";
    const std::string& line = lines[li];
    size_t width = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      std::string piece;
      if (c == '=' || c >= 0x80 || (c < 0x20 && c != '\t') || c == 0x7F || ((c == ' ' || c == '\t') && last)) {
        piece = {'=', kHex[c >> 4], kHex[c & 15]};
      } else {
        piece = std::string(1, static_cast<char>(c));
      }
      if (width + piece.size() > 75) {
        out += "=\r\n";
        width = 0;
      }
      out += piece;
      width += piece.size();
    }
  }
  return out;
}

std::string RenderMailMessage(const nv_mail_message_t& m) {
  std::string data = Headers(m);
  data += "Content-Type: text/plain; charset=utf-8\r\n";
  if (AllSevenBit(m.body)) {
    data += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    data += CrlfBody(m.body);
  } else {
    data += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    data += QuotedPrintable(m.body);
  }
  data += "\r\n";
  return data;
}

std::string RenderMailBodyPart(const nv_mail_message_t& m) {
  return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         QuotedPrintable(m.body) + "\r\n";
}

std::string RenderMessageData(const nv_mail_message_t& m) {
  std::string data = RenderMailMessage(m);
  if (m.body.empty() || !AllSevenBit(m.body) || !HasLongLine(m.body)) return data;
  const std::string part = RenderMailBodyPart(m);
  if (part.rfind("Content-Type:", 0) != 0) return data;
  size_t headerEnd = data.find("\r\n\r\n");
  headerEnd = headerEnd == std::string::npos ? data.size() : headerEnd + 4;
  static const std::string kMime = "\r\nMIME-Version: 1.0\r\n";
  if (data.size() <= 20) return data;
  const size_t at = data.rfind(kMime, headerEnd - kMime.size());
  if (at == std::string::npos || at + kMime.size() > headerEnd) return data;
  const size_t e = at + kMime.size();
  if (data.compare(e, 13, "Content-Type:") != 0) return data;
  return data.substr(0, e) + part;
}
