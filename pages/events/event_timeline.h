// The events timeline: one newest-first list of what happened in a window,
// merged from the received events of the event store, incidents raised,
// suppressed and cleared, notification deliveries, devices added by
// discovery and maintenance windows, with a summary of what the list cannot
// show (store missing, rows capped, stretches the service was not watching).
// Not the page or the CSV that show it (events_page.h, events_csv.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/events/observation.h"

class CDBU;
class CEventStore;

// The request's filter; type, src, hide, user and tier are the page's.
struct EventFilter {
  std::string type;
  std::string src;
  bool hide = false;
  int64_t range = 0;
  std::string q;
  int64_t did = 0;
  std::string user;
  std::string tier;
};

struct EventStreamRow {
  int64_t time = 0;
  std::string tag;
  std::string title;
  int64_t did = 0;
  std::string device;
  std::string site;
  int64_t aid = 0;
  std::string source;
  int severity = -1;
};

struct EventTimelineSummary {
  int storeState = -1;  // -1 no store given, 0 not open, 1 open
  // The event store's sentences about its files (one out of the rotation,
  // missing, damaged, unreadable): the page's storage status.
  std::vector<std::string> storeNotes;
  // What the store lost in this run, one sentence a kind (EventLossSentences).
  std::vector<std::string> storeLosses;
  bool truncated = false;
  int64_t eventCount = 0;
  int64_t historyStart = 0;
  int64_t unobservedSeconds = 0;
  int64_t blindSeconds = 0;
  std::vector<TimelineGap> gaps;
  int64_t from = 0;
  int64_t historyFloor = 0;
  int64_t HistoryKeptSince() const { return historyStart > historyFloor ? historyStart : historyFloor; }
};

// Received events kept per build; one more is asked for to tell whether
// older ones were left out.
constexpr int kTimelineEventCap = 2000;
constexpr int64_t kTimelineDefaultRange = 172800;
// The shortest unobserved stretch the page and the CSV name.
constexpr int64_t kTimelineGapShownSeconds = 30;

// 0, or -1 (nothing written) without a database or rows.
int BuildEventTimeline(CDBU* db, CEventStore* store, const EventFilter& filter, int64_t now,
                       std::vector<EventStreamRow>* rows, EventTimelineSummary* summary);
int BuildEventTimelineRows(CDBU* db, CEventStore* store, const EventFilter& filter, int64_t now,
                           std::vector<EventStreamRow>* rows);

// "alerts", "state", "traps", "config", "disc" or "system".
const char* EventRowCategory(const std::string& tag);
bool RowMatchesType(const EventStreamRow& row, const std::string& type);
bool RowMatchesSource(const EventStreamRow& row, const std::string& src);
bool RowPassesHide(const EventStreamRow& row, bool hide);
inline bool EventRowNewer(const EventStreamRow& a, const EventStreamRow& b) { return a.time > b.time; }
// The badge word of SeverityBadge: "CRITICAL", "ERROR", "WARNING", else "INFO".
const char* AlertSeverityTag(const std::string& word);
