// The detail view of one incident: header with its actions, facts, the
// note form, the merged activity timeline, and the rail of fields.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "alerts/incidents/incident_store.h"
#include "alerts/incidents/incident_texts.h"
#include "pages/events/observation.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "pages/tickets/tickets_page.h"
#include "storage/dbu/dbu.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"

namespace {

struct NotePrefix {
  const char* rowKind;  // the kind stored with the row
  const char* prefix;   // the text the automatic entry begins with
  const char* kind;     // the timeline's word
};

constexpr NotePrefix kPrefixes[] = {{kNoteKindAck, "[ack] ", "ACK"},
                                    {kNoteKindCleared, "[cleared] ", "CLEARED"},
                                    {kNoteKindReopened, "[reopened] ", "SYSTEM"},
                                    {kNoteKindAssigned, "[assigned] ", "SYSTEM"},
                                    {"system", "[system] ", "SYSTEM"}};

bool StartsWith(const std::string& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return text.size() > n && text.compare(0, n, prefix) == 0;
}

// The row kind of a note: the stored one; a row stored before kinds were
// kept is known by the prefix every automatic entry was written with.
std::string RowKind(const IncidentComment& n) {
  if (!n.kind.empty()) return n.kind;
  for (const NotePrefix& p : kPrefixes)
    if (StartsWith(n.body, p.prefix)) return p.rowKind;
  return kNoteKindNote;
}

// The note's timeline kind and body (an automatic entry without its
// prefix). An operator's note is a NOTE whatever its text begins with.
void ClassifyNote(const IncidentComment& n, nv_ticket_timeline_entry_t* e) {
  e->kind = "NOTE";
  e->body = n.body;
  const std::string kind = RowKind(n);
  for (const NotePrefix& p : kPrefixes) {
    if (kind != p.rowKind) continue;
    e->kind = p.kind;
    if (StartsWith(n.body, p.prefix)) e->body = n.body.substr(strlen(p.prefix));
    return;
  }
}

// The reading that fired; an event incident keeps its key there, which is
// no value.
std::string ValueText(const nv_ticket_page_row_t& r) { return IncidentReadingText(r.triggered_value, r.unit); }

// What fired: the alert text; without a value, the failed collection's
// reason, else "condition breached".
std::string FiredText(const nv_ticket_page_row_t& r) {
  if (!r.triggered_value.empty()) return TicketAlertText(r);
  return IncidentIsCollectionFailure(r.message) ? IncidentCauseText(r.message) : std::string("condition breached");
}

std::string DeviceText(const nv_ticket_page_row_t& r) {
  return r.device.empty() ? "device " + Int64ToText(r.did) : HtmlEscape(r.device);
}

void Field(std::string* o, const char* label, const std::string& valueHtml, const char* bAttr = "") {
  *o += "<div class=\"rp-kv\"><span>";
  *o += label;
  *o += "</span><b";
  *o += bAttr;
  *o += ">" + valueHtml + "</b></div>";
}

}  // namespace

std::string TicketDurationText(int64_t seconds) { return FormatDuration(static_cast<double>(seconds < 0 ? 0 : seconds)); }

int ReadNotificationLogEntry(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<std::vector<nv_ticket_timeline_entry_t>*>(user);
  if (!out || columns < 4) return 0;
  nv_ticket_timeline_entry_t e;
  e.time = CDBU::ColumnInt64(row, 0);
  e.kind = "NOTIFY";
  const std::string channel = CDBU::ColumnText(row, lengths, 1);
  e.extra = CDBU::ColumnText(row, lengths, 2);
  const std::string detail = CDBU::ColumnText(row, lengths, 3);
  e.body = e.extra == "sent" ? std::string("Notification delivered") : "Notification " + e.extra;
  if (!channel.empty()) e.body += " · " + channel;
  if (!detail.empty()) e.body += " · " + detail;
  out->push_back(std::move(e));
  return 0;
}

std::vector<nv_ticket_timeline_entry_t> TicketTimeline(CDBU* db, const nv_ticket_page_row_t& r, int64_t now) {
  std::vector<nv_ticket_timeline_entry_t> entries;
  std::vector<IncidentComment> notes;
  if (LoadAlertComments(db, &notes, r.aid) != 0) notes.clear();
  // A clear by hand since the last reopening has its own note.
  bool reopened = false;
  int64_t lastReopen = 0;
  for (const IncidentComment& n : notes) {
    if (RowKind(n) == kNoteKindReopened && (!reopened || n.created_at >= lastReopen)) {
      reopened = true;
      lastReopen = n.created_at;
    }
  }
  bool clearedByHand = false;
  // Newest first, so that notes of one second read newest first as well
  // after the stable sort by time.
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    const IncidentComment& n = *it;
    nv_ticket_timeline_entry_t e;
    e.time = n.created_at;
    e.author = n.author.empty() ? std::string("Operator") : n.author;
    ClassifyNote(n, &e);
    if (e.kind == "CLEARED" && (!reopened || n.created_at >= lastReopen)) clearedByHand = true;
    entries.push_back(std::move(e));
  }
  if (db) {
    const std::string sql =
        "SELECT l.sent_at, COALESCE(c.ncname,''), COALESCE(l.nstatus,''), COALESCE(l.ndetail,'') FROM "
        "nrvn_s_notification_log l LEFT JOIN nrvn_s_notification_channel c ON c.ncid=l.ncid WHERE l.aid=" +
        Int64ToText(r.aid);
    std::vector<nv_ticket_timeline_entry_t> sent;
    if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadNotificationLogEntry, &sent) >= 0) {
      for (nv_ticket_timeline_entry_t& e : sent) entries.push_back(std::move(e));
    }
  }
  {
    nv_ticket_timeline_entry_t e;
    e.time = r.raised_at;
    e.kind = "ALERT";
    e.body = "Alert fired — " + FiredText(r);
    if (r.suppressed_children > 0) {
      e.body += " · " + Int64ToText(r.suppressed_children) + " downstream alerts suppressed";
    }
    entries.push_back(std::move(e));
  }
  if (r.cleared_at > 0 && !clearedByHand) {
    nv_ticket_timeline_entry_t e;
    e.time = r.cleared_at;
    e.kind = "CLEARED";
    const std::string span = TicketDurationText(r.cleared_at - r.raised_at);
    if (r.cleared_by > 0)
      e.body = "Cleared by hand after " + span;
    else if (IsAllClearIncident(r.triggered_value))
      e.body = "Closed automatically after " + span + " — an all-clear is kept open for a set time only";
    else
      e.body = "Condition recovered — cleared automatically after " + span;
    Observation observation;
    if (LoadObservation(db, &observation, now) == 0) {
      const int64_t unobserved = observation.UnobservedSeconds(r.raised_at, r.cleared_at);
      if (unobserved >= 30) e.body += " (unobserved for " + TicketDurationText(unobserved) + " of that)";
    }
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const nv_ticket_timeline_entry_t& a, const nv_ticket_timeline_entry_t& b) {
                     return a.time > b.time;
                   });
  return entries;
}

std::string TicketDeliverySummary(const std::vector<nv_ticket_timeline_entry_t>& entries) {
  int64_t sent = 0, failed = 0, any = 0;
  std::map<std::string, int64_t> others;
  for (const nv_ticket_timeline_entry_t& e : entries) {
    if (e.kind != "NOTIFY") continue;
    ++any;
    if (e.extra == "sent") {
      ++sent;
    } else if (e.extra == "failed") {
      ++failed;
    } else {
      ++others[e.extra.empty() ? std::string("unknown") : e.extra];
    }
  }
  if (any == 0) return "none attempted";
  std::string s = Int64ToText(sent) + " sent";
  if (failed > 0) s += " · <span class=\"tk-nfail\">" + Int64ToText(failed) + " failed</span>";
  for (const auto& [status, n] : others) s += " · " + Int64ToText(n) + " " + HtmlEscape(status);
  return s;
}

void RenderTicketDetail(CDBU* db, const nv_ticket_page_row_t& r, std::string_view site, int64_t now, bool detail,
                        std::string_view tabText, std::string_view filter, std::string* out, int tierRank,
                        int64_t eventAlertMaxAge) {
  if (!out) return;
  std::string& o = *out;
  const std::string id = Int64ToText(r.aid);
  const std::string device = DeviceText(r);
  const std::string value = ValueText(r);
  const bool cleared = TicketIsCleared(r);
  const char* sevClass = TicketSeverityClass(r.severity);
  if (detail) {
    o += "<nav class=\"tk-crumb\" aria-label=\"Breadcrumb\"><a href=\"" + TicketQueueLink(filter, tabText) +
         "\">Ticket queue</a> › <span class=\"st-mono\">NV-" + id + "</span></nav>";
  }
  o += "<div class=\"tk-grid\"><div class=\"tk-main\">";
  // Header.
  o += "<div class=\"tk-head\"><div class=\"tk-head-l\"><h2 class=\"tk-id\">NV-" + id +
       "<span class=\"nv-sr-only\"> incident</span></h2>";
  o += TicketSeverityBadge(r.severity) + TicketStateBadge(r.state);
  if (TicketIsHeld(r)) {
    o += "<span class=\"tk-suppill tk-heldpill\">Held since " + TicketTimeText(r.held_at) + "</span>";
  }
  std::string line = device;
  if (!site.empty()) line += " · " + HtmlEscape(site);
  line += " · raised " + TicketTimeText(r.raised_at);
  const std::string span = TicketAgeText(r.raised_at, cleared ? r.cleared_at : now);
  if (!span.empty()) line += cleared ? " · open for " + span : " · " + span + " ago";
  o += "<div class=\"tk-headsub\">" + line + "</div></div><div class=\"tk-head-r\">";
  if (r.state == "active") {
    o += "<button type=\"button\" class=\"st-btn st-btn-primary\" data-tk-ack=\"" + id +
         "\">Acknowledge — assign to me</button>";
  }
  // Clearing and reopening need the mid tier.
  if (cleared) {
    if (tierRank >= 2) o += "<button type=\"button\" class=\"st-btn\" data-tk-reopen=\"" + id + "\">Reopen</button>";
  } else {
    o += "<button type=\"button\" class=\"st-btn\" data-tk-assign=\"" + id + "\">Assign to me</button>";
    if (tierRank >= 2) {
      o += "<button type=\"button\" class=\"st-btn\" data-tk-clear=\"" + id + "\">Clear incident</button>";
    }
  }
  o += "</div></div>";
  // Facts.
  o += "<section aria-label=\"Incident details\" class=\"tk-facts tk-facts-" + std::string(sevClass) + "\">";
  o += "<div class=\"tk-facts-msg\">" +
       HtmlEscape(PrefixWithLabel(r.sensor_label, FiredText(r))) +
       "</div>";
  std::string observed =
      r.message.empty() ? std::string("condition breached") : IncidentMessageText(r.message);
  if (!value.empty()) observed += " · value " + value;
  observed += " · fired " + TicketTimeText(r.raised_at);
  o += "<div class=\"tk-facts-body\"><span><strong>Observed:</strong> " + HtmlEscape(observed) + "</span>";
  o += "<span><strong>Impact:</strong> ";
  if (r.triggered_value == "norvane:monitor.offline") {
    o += "remote device polling is paused fleet-wide until the monitoring host's network returns · sensor states and "
         "open incidents are held as they were, and resume automatically";
  } else if (r.suppressed_children <= 0) {
    o += "no downstream suppression recorded for this device";
  } else {
    o += Int64ToText(r.suppressed_children) + " downstream alert" + (r.suppressed_children == 1 ? "" : "s") +
         " suppressed and attached here (<a href=\"/map\">view on map</a>)";
  }
  o += "</span></div></section>";
  // Note form.
  o += "<section class=\"st-card tk-compose\" aria-label=\"Add note\"><label class=\"st-lbl\" for=\"tk-note\">Add "
       "note</label><textarea id=\"tk-note\" class=\"st-ta\" data-tk-note rows=\"3\" placeholder=\"What changed, what "
       "you did, what happens next…\"></textarea><div class=\"tk-compose-row\"><span class=\"st-hint\">Visible to the "
       "whole team · kept with the incident until an administrator deletes it from the archive</span><button "
       "type=\"button\" class=\"st-btn st-btn-primary\" data-tk-send=\"" +
       id + "\">Add note</button></div><p class=\"st-result\" data-tk-msg role=\"status\"></p></section>";
  // Timeline.
  const std::vector<nv_ticket_timeline_entry_t> entries = TicketTimeline(db, r, now);
  o += "<section class=\"st-card\" aria-label=\"Incident timeline\"><div class=\"tk-tl-head\"><h3>Activity</h3>"
       "<span>newest first</span></div><div class=\"tk-tl\" data-tk-timeline>";
  if (entries.empty()) o += "<p class=\"st-hint\" style=\"padding:12px 20px\">Nothing yet.</p>";
  int64_t noteCount = 0;
  for (const nv_ticket_timeline_entry_t& e : entries) {
    if (e.kind == "NOTE") ++noteCount;
    o += "<div class=\"tk-tle\"><span class=\"tk-tl-time\">" + TicketTimeText(e.time) +
         "</span><span class=\"tk-kind tk-kind-" + e.kind + "\">" + e.kind + "</span><span class=\"tk-tl-body\">";
    if (!e.author.empty()) o += "<b>" + HtmlEscape(e.author) + "</b> — ";
    o += HtmlEscape(e.body) + "</span></div>";
  }
  o += "</div></section>";
  o += "</div><div class=\"tk-rail\">";
  // Rail: fields.
  o += "<section class=\"st-card st-card-pad\" aria-label=\"Incident fields\"><h3 class=\"tk-rail-h\">Incident</h3>";
  Field(&o, "Status", TicketStateBadge(r.state));
  Field(&o, "Assignee", r.assignee.empty() ? std::string("— unassigned") : HtmlEscape(r.assignee));
  Field(&o, "Device", "<a class=\"st-mono\" href=\"/device?did=" + Int64ToText(r.did) + "\">" + device + "</a>");
  Field(&o, "Site", site.empty() ? std::string("—") : HtmlEscape(site));
  Field(&o, "Raised", TicketTimeText(r.raised_at));
  if (r.acknowledged_at > 0) Field(&o, "Acknowledged", TicketTimeText(r.acknowledged_at));
  if (r.cleared_at > 0) {
    Field(&o, "Cleared", TicketTimeText(r.cleared_at));
    Field(&o, "Cleared by", r.cleared_by_name.empty() ? std::string("automatically") : HtmlEscape(r.cleared_by_name));
  }
  Field(&o, "Notifications", TicketDeliverySummary(entries));
  Field(&o, "Notes", Int64ToText(noteCount), " data-tk-notecount");
  if (!detail) {
    o += "<p style=\"margin:12px 0 0\"><a class=\"rp-xlink\" href=\"/ticket?aid=" + id +
         "\">Open full page ↗</a></p>";
  }
  o += "</section>";
  // Rail: resolution.
  o += "<section class=\"st-card st-card-pad\" aria-label=\"Resolution semantics\"><h3 class=\"tk-rail-h\">How this "
       "resolves</h3><p class=\"tk-rail-p\">";
  if (IsAllClearIncident(r.triggered_value)) {
    // Nothing of an all-clear recovers: it tells that an outage ended.
    o += "This is an all-clear, not a problem: it tells that the monitoring host’s network came back and that "
         "monitoring resumed, so there is no condition left to recover. Acknowledge it once you have read it. ";
    o += eventAlertMaxAge > 0
             ? "Norvane closes it by itself once it is " + FormatDurationHm(eventAlertMaxAge) +
                   " old, or you can clear it by hand."
             : std::string("It stays open until someone clears it: this server keeps event alerts open without a "
                           "time limit (eventalertmaxage 0).");
  } else {
    o += std::string_view(sevClass) == "info"
             ? "Informational incidents don’t always recover on their own — clear this one by hand once it’s been "
               "read."
             : "The alert engine clears this incident automatically the moment the condition recovers — even after "
               "it’s acknowledged. Acknowledging stops repeat notifications and puts your name on it.";
  }
  o += "</p><p class=\"tk-rail-p\">Cleared incidents are not aged out: their timeline and notes stay until an "
       "administrator deletes the incident from the archive, and they feed Reports → Alert history.</p></section>";
  o += "</div></div>";
}
