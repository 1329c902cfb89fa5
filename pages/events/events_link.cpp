// The links of the Events page.
#include "pages/events/events_link.h"

namespace {

void LinkValue(std::string* out, const std::string& v) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : v) {
    if (c == ' ') {
      *out += '+';
    } else if (c == '"' || c == '#' || c == '%' || c == '&' || c == '+' || c == '=' || c == '?' || c < 0x20 ||
               c == '<' || c == '>' || c == '\'' || c == 0x7f) {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    } else {
      *out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string EventsPageLink(const EventFilter& filter, const std::string& type, const std::string& src, bool hide) {
  std::string out = "/events";
  bool first = true;
  auto add = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    out += first ? "?" : "&amp;";
    first = false;
    out += name;
    out += '=';
    LinkValue(&out, value);
  };
  add("type", type == "all" ? std::string() : type);
  add("src", src == "all" ? std::string() : src);
  add("hide", hide ? "1" : "");
  add("range", filter.range <= 0 || filter.range == kTimelineDefaultRange ? std::string() : std::to_string(filter.range));
  add("did", filter.did <= 0 ? std::string() : std::to_string(filter.did));
  add("q", filter.q);
  return out;
}
