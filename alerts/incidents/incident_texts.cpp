// The cause, all-clear and time texts of incidents.
#include "alerts/incidents/incident_texts.h"

#include <cstdint>

#include "web/format/time_text.h"
#include "web/format/value_format.h"

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int64_t ParseDigits(std::string_view s) {
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The console's time text; empty when the clock cannot say.
std::string IncidentLocalTime(int64_t t) {
  const std::string text = LocalTimeText(t, kTimeMinute);
  return text == "\xE2\x80\x94" ? std::string() : text;
}

}  // namespace

bool IncidentIsCollectionFailure(std::string_view message) {
  return message == "error" || message.substr(0, 7) == "error: ";
}

std::string IncidentCauseText(const std::string& message) {
  if (!IncidentIsCollectionFailure(message)) return message;
  const std::string reason = message.size() > 7 ? message.substr(7) : std::string();
  return reason.empty() ? std::string("collection failed (no reason was recorded)") : "collection failed: " + reason;
}

bool IsAllClearIncident(std::string_view triggeredValue) { return triggeredValue == "norvane:monitor.online"; }

std::string IncidentMessageForReading(const std::string& message) {
  static constexpr std::string_view kFrom = "(from ", kTo = " to ", kEnd = ", unix)";
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t open = message.find(kFrom, at);
    if (open == std::string::npos) break;
    const size_t a = open + kFrom.size();
    const size_t to = message.find(kTo, a);
    const size_t end = to == std::string::npos ? std::string::npos : message.find(kEnd, to + kTo.size());
    if (end == std::string::npos) break;
    const std::string_view first(message.data() + a, to - a);
    const std::string_view second(message.data() + to + kTo.size(), end - to - kTo.size());
    const std::string from = AllDigits(first) ? IncidentLocalTime(ParseDigits(first)) : std::string();
    const std::string until = AllDigits(second) ? IncidentLocalTime(ParseDigits(second)) : std::string();
    if (from.empty() || until.empty()) {
      out.append(message, at, a - at);
      at = a;
      continue;
    }
    out.append(message, at, open - at);
    out += "(from " + from + " to " + until + ")";
    at = end + kEnd.size();
  }
  out.append(message, at, std::string::npos);
  // The stored texts part their clauses with " -- "; read, it is a dash.
  // The dash's last blank may begin the next " -- " ("a -- -- b").
  for (size_t dash = out.find(" -- "); dash != std::string::npos; dash = out.find(" -- ", dash + 4))
    out.replace(dash, 4, " \xE2\x80\x94 ");
  return out;
}

std::string IncidentMessageText(const std::string& message) {
  return IncidentMessageForReading(IncidentCauseText(message));
}

bool IncidentValueIsKey(std::string_view v) {
  const size_t colon = v.find(':');
  if (colon == std::string_view::npos || colon == 0 || v.find(' ') != std::string_view::npos) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = v[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
  }
  return true;
}

std::string IncidentEventText(std::string_view source, std::string_view kind) {
  static const struct {
    const char* kind;
    const char* text;
  } kOwn[] = {{"device.down", "device down"},
              {"monitor.offline", "monitoring host network offline"},
              {"monitor.online", "monitoring host network back"},
              {"monitor.not_judging", "sensors not being judged"},
              {"probe.offline", "remote probe offline"},
              {"flow.silent", "flow silent"},
              {"sensor.interval_short", "sensor interval too short"}};
  if (source == "norvane")
    for (const auto& own : kOwn)
      if (kind == own.kind) return own.text;
  if (source.empty()) return kind.empty() ? std::string("event") : std::string(kind) + " event";
  if (kind.empty()) return "event from " + std::string(source);
  return std::string(kind) + " event from " + std::string(source);
}

std::string IncidentKeyText(std::string_view key) {
  const size_t at = key.find('@');
  const std::string_view bare = key.substr(0, at);
  const size_t colon = bare.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  std::string text = IncidentEventText(bare.substr(0, colon), bare.substr(colon + 1));
  if (at != std::string_view::npos) text += " at " + std::string(key.substr(at + 1));
  return text;
}

std::string IncidentReadingText(const std::string& triggeredValue, const std::string& unit) {
  if (triggeredValue.empty() || IncidentValueIsKey(triggeredValue)) return std::string();
  return FormatValueText(triggeredValue, unit);
}

std::string IncidentFiredText(const std::string& triggeredValue, const std::string& message, const std::string& unit) {
  const std::string reading = IncidentReadingText(triggeredValue, unit);
  if (!reading.empty()) return reading;
  if (!message.empty()) return IncidentMessageText(message);
  if (!triggeredValue.empty()) return IncidentKeyText(triggeredValue);
  return "condition breached";
}
