// Event XML searches.
#include "telemetry/listeners/winevent_xml.h"

#include "service/text/utf8_cut.h"
#include "telemetry/listeners/syslog_parse.h"

namespace {

constexpr size_t kEventDataMax = 1000;
constexpr uint64_t kAuditFailure = 0x0010000000000000ull;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of "#123" or "#x1F" (the text between & and ;); 0 when it
// is no number.
uint32_t CharacterReference(const std::string& name) {
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const size_t start = hex ? 2 : 1;
  if (start >= name.size()) return 0;
  uint64_t v = 0;
  for (size_t i = start; i < name.size(); ++i) {
    const int d = hex ? HexValue(name[i]) : (IsDigit(name[i]) ? name[i] - '0' : -1);
    if (d < 0) return 0;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > 0x10FFFF) return 0;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return 0;
  return static_cast<uint32_t>(v);
}

// The opening tag of the name from its "<" to its ">" (to the end when
// unclosed); empty when there is none.
std::string OpeningTag(const std::string& xml, const std::string& name) {
  const size_t at = FindXmlTag(xml, name, 0);
  if (at == std::string::npos) return std::string();
  const size_t gt = xml.find('>', at);
  return xml.substr(at, gt == std::string::npos ? std::string::npos : gt - at);
}

std::string AttributeIn(const std::string& tag, const std::string& attribute) {
  if (tag.empty() || attribute.empty()) return std::string();
  for (size_t at = tag.find(attribute); at != std::string::npos; at = tag.find(attribute, at + 1)) {
    // A whole attribute name: a blank before it, "=" and a quote after.
    const char before = at > 0 ? tag[at - 1] : '\0';
    if (before != ' ' && before != '\t' && before != '\r' && before != '\n') continue;
    const size_t eq = at + attribute.size();
    if (eq + 1 >= tag.size() || tag[eq] != '=' || (tag[eq + 1] != '"' && tag[eq + 1] != '\'')) continue;
    const char quote = tag[eq + 1];
    const size_t end = tag.find(quote, eq + 2);
    if (end == std::string::npos) return std::string();
    return tag.substr(eq + 2, end - eq - 2);
  }
  return std::string();
}

}  // namespace

size_t FindXmlTag(const std::string& xml, const std::string& name, size_t from) {
  if (name.empty()) return std::string::npos;
  const std::string open = "<" + name;
  for (size_t at = xml.find(open, from); at != std::string::npos; at = xml.find(open, at + 1)) {
    const size_t next = at + open.size();
    if (next >= xml.size()) return std::string::npos;
    const char c = xml[next];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>') return at;
  }
  return std::string::npos;
}

std::string XmlElementText(const std::string& xml, const std::string& name) {
  const size_t at = FindXmlTag(xml, name, 0);
  if (at == std::string::npos) return std::string();
  const size_t gt = xml.find('>', at);
  if (gt == std::string::npos || xml[gt - 1] == '/') return std::string();
  const size_t close = xml.find("</" + name + ">", gt + 1);
  if (close == std::string::npos) return std::string();
  return xml.substr(gt + 1, close - gt - 1);
}

std::string XmlAttribute(const std::string& xml, const std::string& tag, const std::string& attribute) {
  return AttributeIn(OpeningTag(xml, tag), attribute);
}

std::string XmlUnescape(const std::string& text) {
  if (text.find('&') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const size_t semi = text.find(';', i + 1);
    if (semi == std::string::npos || semi - i > 10) {
      out += text[i++];
      continue;
    }
    const std::string name = text.substr(i + 1, semi - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (const uint32_t cp = CharacterReference(name); cp > 0) {
      AppendUtf8(&out, cp);
    } else {
      out += text[i++];
      continue;
    }
    i = semi + 1;
  }
  return out;
}

int64_t ParseIsoTime(const std::string& text) {
  // year-month-dayThour:minute:second, each an optional sign and digits.
  int64_t f[6] = {0};
  const char seps[6] = {'-', '-', 'T', ':', ':', '\0'};
  size_t p = 0;
  for (int k = 0; k < 6; ++k) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r')) ++p;
    bool neg = false;
    if (p < text.size() && (text[p] == '-' || text[p] == '+')) neg = text[p++] == '-';
    if (p >= text.size() || !IsDigit(text[p])) return 0;
    int n = 0;
    for (; p < text.size() && IsDigit(text[p]); ++p)
      if (n++ < 9) f[k] = f[k] * 10 + (text[p] - '0');
    if (neg) f[k] = -f[k];
    if (seps[k] != '\0') {
      if (p >= text.size() || text[p] != seps[k]) return 0;
      ++p;
    }
  }
  if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31) return 0;
  return CivilToUnix(f[0], f[1], f[2], f[3], f[4], f[5]);
}

uint64_t ParseHexKeywords(const std::string& text) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p + 1 >= text.size() || text[p] != '0' || (text[p + 1] != 'x' && text[p + 1] != 'X')) return 0;
  uint64_t v = 0;
  for (p += 2; p < text.size(); ++p) {
    const int d = HexValue(text[p]);
    if (d < 0 || v > (UINT64_MAX >> 4)) break;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

std::string EventDataText(const std::string& xml) {
  const size_t start = xml.find("<EventData");
  if (start == std::string::npos) return std::string();
  const size_t end = xml.find("</EventData>", start);
  const std::string part = xml.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string text;
  size_t pos = 0;
  while (true) {
    const size_t at = FindXmlTag(part, "Data", pos);
    if (at == std::string::npos) break;
    const size_t gt = part.find('>', at);
    if (gt == std::string::npos) break;
    if (part[gt - 1] == '/') {
      pos = gt + 1;
      continue;
    }
    const size_t close = part.find("</Data>", gt + 1);
    if (close == std::string::npos) break;
    const std::string value = XmlUnescape(part.substr(gt + 1, close - gt - 1));
    const std::string name = AttributeIn(part.substr(at, gt - at), "Name");
    pos = close + 7;
    if (value.empty()) continue;
    if (!text.empty()) text += "; ";
    text += name.empty() ? value : name + "=" + value;
    if (text.size() > kEventDataMax) {
      text = CutUtf8(text, kEventDataMax);
      break;
    }
  }
  return text;
}

bool EventXmlToTelemetry(const std::string& xml, int64_t receivedUnix, TelemetryEvent* event) {
  if (FindXmlTag(xml, "Event", 0) == std::string::npos) return false;
  event->kind = 3;
  event->facility = -1;
  event->structured = xml;
  event->app = XmlUnescape(XmlAttribute(xml, "Provider", "Name"));
  event->msgid = Trim(XmlElementText(xml, "EventID"));
  const std::string level = Trim(XmlElementText(xml, "Level"));
  int64_t value = -1;
  if (!level.empty() && level.size() <= 9 && level.find_first_not_of("0123456789") == std::string::npos)
    value = std::stoll(level);
  int severity = 6;
  if (value == 1)
    severity = 2;
  else if (value == 2)
    severity = 3;
  else if (value == 3)
    severity = 4;
  else if (value == 5)
    severity = 7;
  if ((ParseHexKeywords(Trim(XmlElementText(xml, "Keywords"))) & kAuditFailure) != 0 && severity > 4) severity = 4;
  event->severity = severity;
  event->host = XmlUnescape(Trim(XmlElementText(xml, "Computer")));
  const int64_t t = ParseIsoTime(XmlAttribute(xml, "TimeCreated", "SystemTime"));
  event->ts_unix = t > 0 ? t : receivedUnix;
  event->message = EventDataText(xml);
  return true;
}
