// The tickets page: every incident row of nrvn_s_alert is a ticket
// ("NV-" + aid). The page request, the incident row as the page reads it
// with its two queries, the open-incident tab strip, the time, age and
// badge texts and the link builders the queue and the detail view share,
// and RenderTicketsPage, which reads, counts and fills "tickets.tmpl.html".
// Not here: the queue table (ticket_queue.cpp), the detail view
// (ticket_detail.cpp), the JSON and CSV reads (tickets_api.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/labels/incident_sensor_label.h"
#include "pages/tickets/tab_ids.h"

class CDBU;

struct nv_ticket_page_t {
  std::vector<int64_t> tabs;  // open incident tabs (queue only)
  int64_t focus_aid = 0;
  std::string filter;
  std::string actor;
  bool detail = false;
  // The caller's tier rank (1 junior, 2 mid, 3 senior): the buttons of
  // actions the caller may not take are left out.
  int tier_rank = 3;
  // The age at which the poll cycle closes an event incident such as the
  // network all-clear (eventalertmaxage; 0: never).
  int64_t event_alert_max_age = 3600;
};

struct nv_ticket_page_row_t {
  int64_t aid = 0;
  int64_t did = 0;
  std::string device;
  std::string address;
  std::string triggered_value;
  std::string message;
  std::string severity;
  std::string state;
  int64_t raised_at = 0;
  int64_t acknowledged_at = 0;
  int64_t cleared_at = 0;
  int64_t assigned_to = 0;
  std::string assignee;
  int64_t cleared_by = 0;
  std::string cleared_by_name;
  int64_t comment_count = 0;
  int64_t suppressed_children = 0;
  int64_t archived = 0;
  std::string unit;
  int64_t held_at = 0;
  nv_incident_sensor_t sensor;
  std::string sensor_label;
};

struct nv_ticket_tab_t {
  int64_t aid = 0;
  std::string severity;
};

// The most rows the page reads.
constexpr int kTicketPageRows = 500;

// 0, or -1 without a database or output, or in detail mode when the
// focused incident cannot be loaded.
int RenderTicketsPage(CDBU* db, const std::string& templ, const nv_ticket_page_t& page, std::string* out,
                      int64_t now);
std::string TicketQueueQuery(const CDBU* db, const std::string& archiveCondition, int64_t focusAid);
std::string TicketDetailQuery(const CDBU* db, int64_t aid);
int ReadTicketPageRow(void* user, void* row, const unsigned long* lengths, int columns);

// "%d %b %H:%M" local time, "—" for 0 or less.
std::string TicketTimeText(int64_t t);
// the one duration text of every page (FormatDuration): "55 s", "2 m", "1 h 30 m", "2 d 3 h" of to - from;
// empty unless from > 0 and to > from.
std::string TicketAgeText(int64_t from, int64_t to);
// The badge word: the one mapping of every page (SeverityBadge), so an
// incident stored as error reads ERROR, never CRITICAL; a severity that
// ranks as info (an unknown word among them) reads INFO.
const char* TicketSeverityLabel(std::string_view severity);
std::string TicketSeverityBadge(std::string_view severity);
std::string TicketStateBadge(std::string_view state);
// "crit", "warn" or "info".
const char* TicketSeverityClass(std::string_view severity);
bool TicketIsCleared(const nv_ticket_page_row_t& row);
// What fired, as the queue and the facts panel name it: IncidentFiredText
// (the reading with its unit; for an event incident, whose value is its
// key, the message or what the key names; "collection failed: <reason>"
// for a failed collection; else "condition breached").
std::string TicketAlertText(const nv_ticket_page_row_t& row);
bool TicketIsHeld(const nv_ticket_page_row_t& row);
// "/tickets" with the filter (unless "active" or empty) and the tabs.
std::string TicketQueueLink(std::string_view filter, std::string_view tabs);
// "?" + first + "&amp;" + second, leaving out empty parts; empty for none.
std::string JoinQueryParts(std::string_view first, std::string_view second);
void RenderIncidentTabs(const std::vector<nv_ticket_tab_t>& tabs, std::string_view extra, int64_t focusAid,
                        std::string* out);

// The queue content (ticket_queue.cpp).
bool TicketMatchesFilter(const nv_ticket_page_row_t& row, std::string_view filter, int64_t now);
void RenderTicketQueue(const std::vector<nv_ticket_page_row_t>& rows, const std::vector<nv_ticket_page_row_t>& counting,
                       int64_t archivedCount, const std::map<int64_t, std::string>& sites, std::string_view filter,
                       std::string_view tabText, const std::vector<int64_t>& tabIds, int64_t now, std::string* out,
                       int tierRank = 3);

// The detail content (ticket_detail.cpp).
struct nv_ticket_timeline_entry_t {
  int64_t time = 0;
  std::string kind;  // NOTE, ACK, CLEARED, SYSTEM, NOTIFY, ALERT
  std::string author;
  std::string body;
  std::string extra;  // the delivery status of NOTIFY entries
};
// the one duration text of every page (FormatDuration): "55 s", "2 m", "1 h 30 m", "2 d 3 h".
std::string TicketDurationText(int64_t seconds);
int ReadNotificationLogEntry(void* user, void* row, const unsigned long* lengths, int columns);
// The merged timeline of the row, newest first (stable).
std::vector<nv_ticket_timeline_entry_t> TicketTimeline(CDBU* db, const nv_ticket_page_row_t& row, int64_t now);
// "2 sent · <span class="tk-nfail">1 failed</span> · 1 queued", or "none attempted".
std::string TicketDeliverySummary(const std::vector<nv_ticket_timeline_entry_t>& entries);
// eventAlertMaxAge: eventalertmaxage, which closes an all-clear (0: never).
void RenderTicketDetail(CDBU* db, const nv_ticket_page_row_t& row, std::string_view site, int64_t now, bool detail,
                        std::string_view tabText, std::string_view filter, std::string* out, int tierRank = 3,
                        int64_t eventAlertMaxAge = 3600);
