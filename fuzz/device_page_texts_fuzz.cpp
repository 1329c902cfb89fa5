// The device page's formatting rules over arbitrary input: two 64-bit
// numbers (a duration or time and a now) and a text taken as a stored
// status or a device's name. Aborts when a promised shape breaks: a
// duration ends in its unit, an age says "ago" (or is the dash), the status
// word and colour come from their tables, the HTML escape leaves no
// markup character and unescapes to the input, and the URL encoding keeps
// only unreserved bytes and "%XX" and decodes to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pages/device/data/device_page_format.h"
#include "pages/frame/page_escape.h"

namespace {

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

int64_t Take64(const uint8_t* data, size_t size, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && at + i < size; ++i) v |= static_cast<uint64_t>(data[at + i]) << (8 * i);
  return static_cast<int64_t>(v);
}

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& html) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '&') {
      out += html[i++];
      continue;
    }
    bool matched = false;
    for (const auto& e : kEntities) {
      const size_t n = strlen(e.entity);
      if (html.compare(i, n, e.entity) == 0) {
        out += e.c;
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) abort();  // a bare ampersand escaped nothing
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t a = Take64(data, size, 0);
  const int64_t b = Take64(data, size, 8);
  const std::string text = size > 16 ? std::string(reinterpret_cast<const char*>(data) + 16, size - 16) : "";

  const std::string duration = devicepage::FormatDurationDhm(a);
  if (a <= 0 && duration != "0 s") abort();
  if (!EndsWith(duration, " s") && !EndsWith(duration, " m") && !EndsWith(duration, " h") && !EndsWith(duration, " d"))
    abort();

  const std::string ago = devicepage::FormatAgo(a, b);
  if (a <= 0) {
    if (ago != "\xE2\x80\x94") abort();
  } else if (a >= b) {
    if (ago != "0 s ago") abort();
  } else if (!EndsWith(ago, " ago")) {
    abort();
  }
  if (devicepage::FormatClockTime(a).empty() || devicepage::FormatDayDate(b).empty()) abort();

  std::string colour;
  const std::string word = devicepage::DeviceStatusChip(text, &colour);
  const bool knownWord = word == "DOWN" || word == "DEGRADED" || word == "UNREACHABLE" || word == "WARNING" ||
                         word == "UP" || word == "DISCOVERED";
  const bool knownColour = colour == "#b50909" || colour == "#e5a000" || colour == "#008817" || colour == "#71767a";
  if (!knownWord || !knownColour) abort();

  std::string html = "stale";
  HtmlEscapeInto(text, &html);
  if (html.find_first_of("<>\"'") != std::string::npos) abort();
  if (Unescape(html) != text) abort();

  const std::string url = PercentEncode(text);
  std::string decoded;
  for (size_t i = 0; i < url.size(); ++i) {
    if (Unreserved(url[i])) {
      decoded += url[i];
      continue;
    }
    if (url[i] != '%' || i + 2 >= url.size() || HexValue(url[i + 1]) < 0 || HexValue(url[i + 2]) < 0) abort();
    decoded += static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
    i += 2;
  }
  if (decoded != text) abort();
  return 0;
}
