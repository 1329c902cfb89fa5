// The shared page texts: label prefix, observation sentence, durations.
#include "pages/frame/page_routines.h"

#include <cmath>
#include <cstdio>

#include "inventory/status/device_status.h"
#include "web/server/web_request.h"
#include "web/format/value_format.h"

std::string PrefixWithLabel(std::string_view label, std::string_view message) {
  if (label.empty()) return std::string(message);
  if (message.size() >= label.size() && message.substr(0, label.size()) == label) {
    if (message.size() == label.size()) return std::string(message);
    const char next = message[label.size()];
    if (next == ' ' || next == ':') return std::string(message);
  }
  std::string out(label);
  out += ": ";
  out += message;
  return out;
}

std::string ObserveStatusLine(const ObserveState& state) {
  if (state.observing) return std::string();
  if (state.last_beat > 0) {
    std::string out = "Not observing since " + FormatHourMinute(state.since);
    out += state.blind
               ? " \xE2\x80\x94 Norvane is network-blind (its own link is down); this is the last known state, not the current one"
               : " \xE2\x80\x94 Norvane is stopped or paused; this is the last known state, not the current one";
    return out;
  }
  return "Norvane is starting up \xE2\x80\x94 no poll cycle has run yet; this is the last recorded state, not yet "
         "re-observed";
}

std::string FormatElapsed(int64_t seconds) { return FormatDuration(static_cast<double>(seconds < 0 ? 0 : seconds)); }

std::string FormatAgo(int64_t time, int64_t now) {
  if (now - time > 0) return FormatElapsed(now - time) + " ago";
  return std::string();
}

std::string FormatDurationHm(int64_t seconds) { return FormatDuration(static_cast<double>(seconds < 0 ? 0 : seconds)); }

std::string FormatNumberCompact(double value) {
  char buf[64];
  if (std::isfinite(value) && value > -1e15 && value < 1e15 &&
      value == static_cast<double>(static_cast<long long>(value))) {
    snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
  } else {
    snprintf(buf, sizeof buf, "%.2f", value);
  }
  return buf;
}

std::string QueryParamString(const CWebRequest* request, const char* name) {
  if (!request || !name) return std::string();
  const char* value = request->QueryVar(name);
  return value ? std::string(value) : std::string();
}

std::string AsciiLowerCopy(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
