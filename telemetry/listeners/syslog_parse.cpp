// The syslog parser: PRI, the two header forms, their times and the message
// signature.
#include "telemetry/listeners/syslog_parse.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "service/hash/fnv1a.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A scanf-like reader over a text: "%d" skips white space, takes an
// optional sign and the digits after it (at most nine count, the rest are
// passed over, so no value overflows); a literal must match exactly.
struct Scan {
  std::string_view t;
  size_t p;
  bool Int(int64_t* out) {
    while (p < t.size() && IsSpace(t[p])) ++p;
    bool neg = false;
    size_t q = p;
    if (q < t.size() && (t[q] == '+' || t[q] == '-')) neg = t[q++] == '-';
    if (q >= t.size() || !IsDigit(t[q])) return false;
    int64_t v = 0;
    int n = 0;
    for (; q < t.size() && IsDigit(t[q]); ++q)
      if (n++ < 9) v = v * 10 + (t[q] - '0');
    p = q;
    *out = neg ? -v : v;
    return true;
  }
  bool Lit(char c) {
    if (p < t.size() && t[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  void Blanks() {
    while (p < t.size() && IsSpace(t[p])) ++p;
  }
};

void SkipBlanks(std::string_view text, size_t* pos) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
}

// NextToken without a copy: a view into the text.
std::string_view TokenView(std::string_view text, size_t* pos) {
  SkipBlanks(text, pos);
  const size_t b = *pos;
  while (*pos < text.size() && text[*pos] != ' ') ++*pos;
  return text.substr(b, *pos - b);
}

// A header field, "-" for none.
void AssignField(std::string_view value, std::string* field) {
  if (value == "-")
    field->clear();
  else
    field->assign(value.data(), value.size());
}

int YearOf(int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return 1970;
  return tm.tm_year + 1900;
}

// Header times are taken from 1990 on and up to ten minutes after receipt:
// a sender's year 9999 would otherwise sort before every real event and
// outlive retention.
constexpr int64_t kEarliestHeaderTime = 631152000;  // 1990-01-01T00:00:00Z
constexpr int64_t kHeaderLeadSeconds = 600;

// The sender's header time as an element of structured data, its value
// escaped as RFC 5424 asks ('"', '\\' and ']' after a backslash).
void AppendHeaderTimeElement(std::string_view senderText, std::string* out) {
  *out += "[header time=\"";
  for (char c : senderText) {
    if (c == '"' || c == '\\' || c == ']') *out += '\\';
    *out += c;
  }
  *out += "\"]";
}

// The event's time from a header time that read as stamp: taken when it is
// within bounds; otherwise the receipt time stays and the sender's text is
// kept in the structured data.
void TakeHeaderTime(int64_t stamp, std::string_view senderText, int64_t receivedUnix, TelemetryEvent* event) {
  if (stamp >= kEarliestHeaderTime && stamp <= receivedUnix + kHeaderLeadSeconds) {
    event->ts_unix = stamp;
    return;
  }
  event->ts_unix = receivedUnix;
  AppendHeaderTimeElement(senderText, &event->structured);
}

bool TagChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-' ||
         c == '/';
}

}  // namespace

int64_t CivilToUnix(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
  // Months out of range roll into the years first; the day count then
  // carries the days, hours, minutes and seconds as they are.
  int64_t m0 = month - 1;
  year += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
  m0 -= 12 * (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
  const int64_t m = m0 + 1;
  const int64_t y = m <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468 + (day - 1);
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t Rfc3339ToUnix(std::string_view text) {
  if (text.empty() || text == "-") return 0;
  Scan s{text, 0};
  int64_t f[6];
  if (!(s.Int(&f[0]) && s.Lit('-') && s.Int(&f[1]) && s.Lit('-') && s.Int(&f[2]) && s.Lit('T') && s.Int(&f[3]) &&
        s.Lit(':') && s.Int(&f[4]) && s.Lit(':') && s.Int(&f[5])))
    return 0;
  const int64_t t = CivilToUnix(f[0], f[1], f[2], f[3], f[4], f[5]);
  const size_t tpos = text.find('T');
  if (tpos == std::string_view::npos || text.find('Z', tpos) != std::string_view::npos) return t;
  const size_t sign = text.find_first_of("+-", tpos);
  if (sign == std::string_view::npos) return t;
  Scan z{text, sign + 1};
  int64_t hours = 0, minutes = 0;
  // The sign is the text's own: a number read after it has none of its own.
  if (sign + 1 >= text.size() || !IsDigit(text[sign + 1]) || !z.Int(&hours)) return t;
  if (z.Lit(':') && z.p < text.size() && IsDigit(text[z.p])) z.Int(&minutes);
  const int64_t offset = hours * 3600 + minutes * 60;
  return text[sign] == '-' ? t + offset : t - offset;
}

std::string NextToken(const std::string& text, size_t* pos) { return std::string(TokenView(text, pos)); }

// The fields are assigned in place (the texts as views into the line), so an
// event a listener fills again and again keeps its buffers.
void ParseRfc5424(const std::string& text, size_t pos, int64_t receivedUnix, TelemetryEvent* event) {
  TokenView(text, &pos);  // VERSION
  const std::string_view stamp = TokenView(text, &pos);
  const std::string_view host = TokenView(text, &pos);
  const std::string_view app = TokenView(text, &pos);
  const std::string_view procid = TokenView(text, &pos);
  const std::string_view msgid = TokenView(text, &pos);
  SkipBlanks(text, &pos);
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
  } else if (pos < text.size() && text[pos] == '[') {
    const size_t start = pos;
    size_t end = text.size();
    size_t i = pos;
    while (i < text.size() && text[i] == '[') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != ']') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) {
        end = text.size();
        i = end;
        break;
      }
      end = j + 1;
      i = end;
    }
    event->structured.assign(text, start, end - start);
    pos = end;
  }
  SkipBlanks(text, &pos);
  std::string_view message = pos < text.size() ? std::string_view(text).substr(pos) : std::string_view();
  if (message.size() > 2 && static_cast<unsigned char>(message[0]) == 0xEF &&
      static_cast<unsigned char>(message[1]) == 0xBB && static_cast<unsigned char>(message[2]) == 0xBF)
    message.remove_prefix(3);
  event->message.assign(message.data(), message.size());
  AssignField(host, &event->host);
  AssignField(msgid, &event->msgid);
  AssignField(app, &event->app);
  if (!procid.empty() && procid != "-" && !event->app.empty()) {
    event->app += '[';
    event->app.append(procid.data(), procid.size());
    event->app += ']';
  }
  const int64_t t = Rfc3339ToUnix(stamp);
  if (t != 0) TakeHeaderTime(t, stamp, receivedUnix, event);
}

void ParseRfc3164(const std::string& text, size_t pos, int64_t receivedUnix, TelemetryEvent* event) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t stamp = 0;
  std::string_view stampText;
  if (text.size() >= pos + 15) {
    int month = 0;
    for (int i = 0; i < 12 && month == 0; ++i)
      if (text.compare(pos, 3, kMonths[i]) == 0) month = i + 1;
    if (month != 0) {
      Scan s{text, pos + 3};
      int64_t day = 0, hour = 0, minute = 0, second = 0;
      s.Blanks();
      if (s.Int(&day) && s.Int(&hour) && s.Lit(':') && s.Int(&minute) && s.Lit(':') && s.Int(&second)) {
        const int year = YearOf(receivedUnix);
        stamp = CivilToUnix(year, month, day, hour, minute, second);
        // A device's clock runs a little ahead at most: a time more than a
        // day after receipt belongs to the year before.
        if (stamp > receivedUnix + 86400) stamp = CivilToUnix(year - 1, month, day, hour, minute, second);
        if (stamp > 0) {
          stampText = std::string_view(text).substr(pos, 15);
          pos += 15;
        }
      }
    }
  }
  const std::string_view host = TokenView(text, &pos);
  event->host.assign(host.data(), host.size());
  SkipBlanks(text, &pos);
  const std::string_view content = pos < text.size() ? std::string_view(text).substr(pos) : std::string_view();
  size_t n = 0;
  while (n < content.size() && TagChar(content[n])) ++n;
  if (n >= 1 && n < content.size()) {
    event->app.assign(content.data(), n);
    size_t at = n;
    if (content[at] == '[') {
      const size_t close = content.find(']', at + 1);
      if (close != std::string_view::npos) {
        event->app.append(content.data() + at, close - at + 1);
        at = close + 1;
      }
    }
    if (at < content.size() && content[at] == ':') ++at;
    SkipBlanks(content, &at);
    const std::string_view message = at < content.size() ? content.substr(at) : std::string_view();
    event->message.assign(message.data(), message.size());
  } else {
    event->message.assign(content.data(), content.size());
  }
  if (stamp > 0) TakeHeaderTime(stamp, stampText, receivedUnix, event);
}

std::string MessageSignature(const std::string& message) {
  std::string form;
  form.reserve(message.size());
  size_t i = 0;
  while (i < message.size()) {
    const char c = message[i];
    if (IsHex(c)) {
      size_t j = i;
      bool decimal = false;
      while (j < message.size() && IsHex(message[j])) decimal |= IsDigit(message[j++]);
      if (j - i > 3 && decimal) {
        form += '#';
        i = j;
      } else if (IsDigit(c)) {
        form += '#';
        while (i < message.size() && IsDigit(message[i])) ++i;
      } else {
        for (; i < j; ++i) form += Lower(message[i]);
      }
    } else if (IsSpace(c)) {
      while (i < message.size() && IsSpace(message[i])) ++i;
      if (!form.empty()) form += ' ';
    } else {
      form += Lower(c);
      ++i;
    }
  }
  while (!form.empty() && form.back() == ' ') form.pop_back();
  if (form.empty()) return std::string();
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", Fnv1a32(form));
  return hex;
}

void ParseSyslog(const uint8_t* bytes, int64_t length, const std::string& address, int64_t receivedUnix,
                 TelemetryEvent* event) {
  event->kind = 1;
  event->source_ip = address;
  event->ts_unix = receivedUnix;
  event->did = 0;
  event->severity = 5;
  event->facility = -1;
  event->host.clear();
  event->app.clear();
  event->msgid.clear();
  event->message.clear();
  event->structured.clear();
  // The line, in a buffer of the thread's kept from message to message.
  thread_local std::string text;
  text.clear();
  if (bytes != nullptr && length > 0) text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  size_t pos = 0;
  // PRI: one to three digits with a value up to 191 (facility 23, level 7).
  if (text.size() >= 3 && text[0] == '<') {
    size_t close = 1;
    while (close < text.size() && close <= 4 && IsDigit(text[close])) ++close;
    if (close >= 2 && close <= 4 && close < text.size() && text[close] == '>') {
      int pri = 0;
      for (size_t k = 1; k < close; ++k) pri = pri * 10 + (text[k] - '0');
      if (pri <= 191) {
        event->severity = pri & 7;
        event->facility = pri >> 3;
        pos = close + 1;
      }
    }
  }
  size_t run = pos;
  while (run < text.size() && IsDigit(text[run])) ++run;
  const bool rfc5424 = pos < text.size() && text[pos] >= '1' && text[pos] <= '9' && run - pos <= 2 &&
                       run < text.size() && text[run] == ' ';
  if (rfc5424)
    ParseRfc5424(text, pos, receivedUnix, event);
  else
    ParseRfc3164(text, pos, receivedUnix, event);
  if (event->msgid.empty()) event->msgid = MessageSignature(event->message);
  // A long line's buffer is given back.
  if (text.capacity() > 4096) std::string().swap(text);
}
