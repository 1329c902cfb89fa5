// Notification subjects and bodies.
#include "alerts/notify/notification_texts.h"

#include <cstdio>
#include <ctime>

#include "alerts/incidents/incident_store.h"
#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "alerts/incidents/text_units.h"
#include "inventory/catalog/operator_texts.h"
#include "service/text/utf8_cut.h"
#include "web/format/time_text.h"
#include "web/format/value_format.h"

namespace {

constexpr size_t kMessageBytes = 2000;
constexpr size_t kBatchListBytes = 2000;

}  // namespace

void EventNotifyFactsInit(EventNotifyFacts* f) { *f = EventNotifyFacts(); }

const char* EventKindWord(int evKind) {
  switch (evKind) {
    case 1: return "SYSLOG";
    case 2: return "TRAP";
    case 3: return "WINEVENT";
    case 4: return "STATE";
    case 5: return "PROBE";
    case 6: return "FLOW";
    default: return "EVENT";
  }
}

std::string SeverityWithFailureNote(const std::string& severity, const std::string& reason) {
  return reason.empty() ? severity : severity + " (collection failed)";
}

std::string SingleLineText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '\t')
      out += ' ';
    else if (c >= 0x20 && c != 0x7F)
      out += static_cast<char>(c);
  }
  return out;
}

std::string IncidentFailureReason(const std::string& severity, int64_t dpid, const std::string& message) {
  if (dpid <= 0 || severity != "error") return std::string();
  return SingleLineText(ErrorTextAfterPrefix(message));
}

std::string FormatLocalTimestamp(int64_t t) { return t <= 0 ? std::string("-") : LocalTimeText(t, kTimeSecond); }

namespace {

// The severity a notice names: a cleared one is ok now, and says what it
// was ("ok (was error, collection failed)"), so that a recovery never reads
// as the failure it ends.
std::string NoticeSeverity(const std::string& eventWord, const std::string& severity, const std::string& reason) {
  if (eventWord != "cleared") return SeverityWithFailureNote(severity, reason);
  return "ok (was " + severity + (reason.empty() ? "" : ", collection failed") + ")";
}

}  // namespace

std::string NotificationSubject(const std::string& eventWord, const std::string& severity, const std::string& device,
                                const std::string& reason) {
  std::string word = eventWord;
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return "[Norvane] " + word + " " + NoticeSeverity(eventWord, severity, reason) + " - " + device;
}

std::string NotificationBody(const std::string& eventWord, const std::string& severity, const std::string& device,
                             const std::string& parameter, const std::string& value, const std::string& unit,
                             const std::string& reason, const std::string& sensorLabel) {
  std::string b = "Event: " + eventWord;
  b += "\nSeverity: " + NoticeSeverity(eventWord, severity, reason);
  b += "\nDevice: " + device;
  b += "\nParameter: " + parameter;
  if (!value.empty()) b += "\nValue: " + (unit.empty() ? value : FormatValueText(value, unit));
  if (!reason.empty()) b += (eventWord == "cleared" ? "\nHad failed with: " : "\nFailure reason: ") + reason;
  if (!sensorLabel.empty()) b += "\nSensor: " + sensorLabel;
  return b;
}

std::string EventNotificationSubject(const EventNotifyFacts& f) {
  // The subject keeps the event's key as it came (mail filters match on
  // it); the body and the console name the incident in words.
  std::string label = f.source + ":" + f.kind;
  if (label == ":") label = "event";
  const std::string& place = !f.device_address.empty() ? f.device_address
                             : !f.host.empty()         ? f.host
                             : !f.source_address.empty() ? f.source_address
                                                         : std::string("unknown source");
  return SingleLineText("[Norvane] " + std::string(EventKindWord(f.ev_kind)) + " " + f.severity + " - " + place +
                        " - " + label);
}

std::string EventNotificationBody(const EventNotifyFacts& f) {
  std::string b = "Event kind: " + std::string(EventKindWord(f.ev_kind)) + "\n";
  b += "Severity: " + SingleLineText(f.severity);
  if (f.syslog_level >= 0) b += " (level " + std::to_string(f.syslog_level) + ")";
  b += "\n";
  if (!f.device_address.empty())
    b += "Device: " + SingleLineText(f.device_address) + "\n";
  else if (!f.source_address.empty())
    b += "Device: unknown source (" + SingleLineText(f.source_address) + ")\n";
  else
    b += "Device: unknown source\n";
  if (!f.device_address.empty() && !f.source_address.empty())
    b += "Source address: " + SingleLineText(f.source_address) + "\n";
  if (!f.host.empty()) b += "Host: " + SingleLineText(f.host) + "\n";
  if (!f.source.empty()) b += "Application: " + SingleLineText(f.source) + "\n";
  if (!f.kind.empty()) b += "Message id: " + SingleLineText(f.kind) + "\n";
  b += "First seen: " + FormatLocalTimestamp(f.raised_at) + "\n";
  b += "Last seen: " + FormatLocalTimestamp(f.last_seen) + "\n";
  b += "Occurrences: " + std::to_string(static_cast<long long>(f.occurrences)) + "\n";
  if (!f.message.empty()) {
    // The message as the console shows it (the all-clear's times as times).
    const std::string message = IncidentMessageText(f.message);
    const std::string text =
        message.size() > kMessageBytes ? CutUtf8(message, kMessageBytes) + " ...[truncated]" : message;
    b += "\nMessage:\n" + text + "\n";
  }
  if (!f.console_base_url.empty()) {
    b += "\n";
    b += f.did <= 0 ? f.console_base_url + "/events\n"
                    : f.console_base_url + "/events?did=" + std::to_string(static_cast<long long>(f.did)) + "\n";
  }
  return b;
}

std::string EventSourceLabel(const EventNotifyFacts& f) {
  const std::string addr = SingleLineText(!f.device_address.empty() ? f.device_address : f.source_address);
  const std::string host = SingleLineText(f.host);
  if (!host.empty()) return !addr.empty() && addr != host ? host + " (" + addr + ")" : host;
  return !addr.empty() ? addr : "unknown source";
}

std::string DeviceDownBatchSubject(const std::vector<EventNotifyFacts>& list) {
  std::string worst;
  int rank = -1;
  for (const EventNotifyFacts& f : list)
    if (!f.severity.empty() && SeverityRank(f.severity) > rank) {
      rank = SeverityRank(f.severity);
      worst = f.severity;
    }
  if (worst.empty()) worst = "error";
  return SingleLineText("[Norvane] STATE " + worst + " - " +
                        FormatCountNoun(static_cast<long long>(list.size()), "device", "devices") + " down");
}

std::string DeviceDownBatchBody(const std::vector<EventNotifyFacts>& list) {
  const long long n = static_cast<long long>(list.size());
  std::string b = FormatCountNoun(n, "device", "devices") + (n == 1 ? " is down.\n\n" : " are down.\n\n");
  b += "Each is its own outage in the console; they are reported together because\nNorvane found them all in one "
       "notification pass -- which usually means one\ncause (a switch, an uplink, a power feed, a hypervisor) took "
       "them all.\n\n";
  std::string lines;
  long long written = 0;
  for (const EventNotifyFacts& f : list) {
    const std::string line = "  " + EventSourceLabel(f) + " - detected " + FormatLocalTimestamp(f.raised_at) + "\n";
    if (!lines.empty() && lines.size() + line.size() > kBatchListBytes) break;
    lines += line;
    ++written;
  }
  b += lines;
  if (written < n) b += "  ...and " + std::to_string(n - written) + " more.\n";
  if (!list.empty() && !list.front().console_base_url.empty()) b += "\n" + list.front().console_base_url + "/devices\n";
  return b;
}
