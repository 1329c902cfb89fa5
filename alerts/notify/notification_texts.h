// The texts of notifications: a sensor incident's transition, an event
// incident, a batch of devices found down in one pass, and the small helpers
// the reminder, digest and storm texts share. Pure functions of their
// arguments; every subject begins "[Norvane] ". Texts an event's sender
// controls reach subjects and one-line fields only through SingleLineText.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One event incident as its texts see it.
struct EventNotifyFacts {
  std::string severity;
  int syslog_level = -1;
  int ev_kind = -1;
  std::string source;  // shown as "Application"
  std::string kind;    // shown as "Message id"
  std::string device_address;
  std::string host;
  std::string source_address;
  std::string message;
  int64_t did = 0;
  int64_t occurrences = 1;
  int64_t raised_at = 0;
  int64_t last_seen = 0;
  std::string console_base_url;
};

void EventNotifyFactsInit(EventNotifyFacts* f);

// "SYSLOG", "TRAP", "WINEVENT", "STATE", "PROBE", "FLOW", else "EVENT".
const char* EventKindWord(int evKind);
// The severity, with " (collection failed)" when there is a reason.
std::string SeverityWithFailureNote(const std::string& severity, const std::string& reason);
// CR, LF and tab become blanks; other control bytes are dropped.
std::string SingleLineText(const std::string& text);
// For a sensor incident (dpid above 0) of severity "error": the message after
// its leading "error: ", on one line; otherwise empty.
std::string IncidentFailureReason(const std::string& severity, int64_t dpid, const std::string& message);
// The console's time with seconds, "28 Dec 12:04:05" (web/format/time_text.h);
// "-" for 0 or less.
std::string FormatLocalTimestamp(int64_t t);

// A sensor notice. A "cleared" one names the state it is in now, ok, with
// the severity it had ("ok (was error, collection failed)") and its old
// reason as what it had failed with, never as the failure itself.
std::string NotificationSubject(const std::string& eventWord, const std::string& severity, const std::string& device,
                                const std::string& reason);
std::string NotificationBody(const std::string& eventWord, const std::string& severity, const std::string& device,
                             const std::string& parameter, const std::string& value, const std::string& unit,
                             const std::string& reason, const std::string& sensorLabel);

std::string EventNotificationSubject(const EventNotifyFacts& f);
std::string EventNotificationBody(const EventNotifyFacts& f);
std::string EventSourceLabel(const EventNotifyFacts& f);
std::string DeviceDownBatchSubject(const std::vector<EventNotifyFacts>& list);
std::string DeviceDownBatchBody(const std::vector<EventNotifyFacts>& list);
