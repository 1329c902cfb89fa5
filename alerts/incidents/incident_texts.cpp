// The cause, all-clear and time texts of incidents.
#include "alerts/incidents/incident_texts.h"

#include <cstdint>
#include <ctime>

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

// "%d %b %H:%M" in local time; empty when the clock cannot say.
std::string IncidentLocalTime(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm local;
  if (!localtime_r(&tt, &local)) return std::string();
  char buf[40];
  if (strftime(buf, sizeof buf, "%d %b %H:%M", &local) == 0) return std::string();
  return buf;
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
  return out;
}

std::string IncidentMessageText(const std::string& message) {
  return IncidentMessageForReading(IncidentCauseText(message));
}
