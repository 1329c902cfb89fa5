// The tickets page: reads, counts, the tab strip and the template fill.
#include "pages/tickets/tickets_page.h"

#include <cstdio>
#include <ctime>
#include <set>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "reports/helpers/inventory/device_group_names.h"
#include "storage/dbu/dbu.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"
#include "web/format/time_text.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_assets.h"

namespace {

constexpr char kColumns[] =
    "a.aid, a.did, COALESCE(d.display_name,''), COALESCE(d.primary_address,''), COALESCE(a.triggered_value,''), "
    "COALESCE(a.message,''), a.severity, a.state, a.raised_at, COALESCE(a.acknowledged_at,0), "
    "COALESCE(a.cleared_at,0), COALESCE(a.assigned_to,0), COALESCE(NULLIF(u.display_name,''), u.username, ''), "
    "COALESCE(a.cleared_by,0), COALESCE(NULLIF(cu.display_name,''), cu.username, ''), "
    "(SELECT COUNT(*) FROM nrvn_s_alert_comment cc WHERE cc.aid=a.aid), "
    "(SELECT COUNT(*) FROM nrvn_s_alert sa WHERE sa.state='suppressed' AND sa.suppressed_by=a.did), "
    "COALESCE(a.archived,0), COALESCE(pd.unit,''), COALESCE(a.held_at,0), ";

constexpr char kFrom[] =
    " FROM nrvn_s_alert a LEFT JOIN nrvn_s_device d ON d.did=a.did LEFT JOIN nrvn_s_user u ON u.uid=a.assigned_to "
    "LEFT JOIN nrvn_s_user cu ON cu.uid=a.cleared_by ";

constexpr char kOrder[] =
    "ORDER BY CASE WHEN a.state = 'cleared' THEN 1 ELSE 0 END ASC, CASE a.severity WHEN 'critical' THEN 0 WHEN "
    "'error' THEN 0 WHEN 'warning' THEN 1 WHEN 'info' THEN 2 ELSE 3 END ASC, a.raised_at DESC";

std::string SelectHead(const CDBU* db, int top) {
  return "SELECT " + CDBU::TopClause(db, top) + kColumns + IncidentSensorColumnsSql() + kFrom +
         IncidentSensorJoinsSql();
}

int64_t CountOf(CDBU* db, const char* sql) {
  int64_t n = 0;
  if (CDBU::SelectFirstInt64(db, sql, &n) < 0) return -1;
  return n;
}

const char* SeverityColour(std::string_view severity) {
  const std::string_view c = TicketSeverityClass(severity);
  if (c == "crit") return "#b50909";
  if (c == "warn") return "#e5a000";
  return "#0d5bb8";
}

// The word a screen reader says for a tab: the badge's word in lower case.
std::string SeverityWord(std::string_view severity) {
  std::string word = TicketSeverityLabel(severity);
  for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
  return word;
}

std::string NormalFilter(const std::string& filter) {
  for (const char* key : {"active", "unacked", "ack", "cleared24", "all", "archived"}) {
    if (filter == key) return filter;
  }
  return "active";
}

constexpr char kTabStyle[] =
    "<style>.nv-dtabs{display:flex;flex-wrap:wrap;align-items:flex-end;gap:2px;border-bottom:1px solid #8d9297;"
    "margin:0 0 .8rem}.nv-dtab{display:inline-flex;align-items:center;gap:.35rem;padding:.35rem .75rem;"
    "border:1px solid transparent;border-bottom:0;border-top:3px solid transparent;color:#3d4650;"
    "text-decoration:none;background:#f0f1f3;border-radius:4px 4px 0 0}.nv-dtab:hover{text-decoration:underline}"
    ".nv-dtab.mono,.mono{font-family:var(--nv-mono,monospace)}.nv-dtab.is-active{background:#fff;color:#020322;"
    "border-color:#8d9297;border-top:3px solid #554f03;margin-bottom:-1px;font-weight:600}"
    ".tksev{display:inline-block;width:8px;height:8px;border-radius:50%}.nv-dtab-grp{display:inline-flex;"
    "align-items:flex-end}.nv-dtab-grp .nv-dtab{border-radius:4px 0 0 0;padding-right:.4rem}"
    ".nv-dtab-x{display:inline-block;padding:.35rem .5rem;color:#565c65;text-decoration:none;background:#f0f1f3;"
    "border-top:3px solid transparent;border-radius:0 4px 0 0}.nv-dtab-x:hover,.nv-dtab-x:focus{color:#b50909}"
    ".nv-sr-only{position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;clip:rect(0,0,0,0);"
    "white-space:nowrap;border:0}</style>";

}  // namespace

std::string TicketQueueQuery(const CDBU* db, const std::string& archiveCondition, int64_t focusAid) {
  std::string sql = SelectHead(db, kTicketPageRows);
  sql += " WHERE (a.state <> 'suppressed'";
  sql += focusAid > 0 ? " OR a.aid = " + Int64ToText(focusAid) + ") " : std::string(") ");
  sql += archiveCondition;
  sql += kOrder;
  sql += CDBU::LimitClause(db, kTicketPageRows);
  return sql;
}

std::string TicketDetailQuery(const CDBU* db, int64_t aid) {
  return SelectHead(db, 1) + " WHERE a.aid = " + Int64ToText(aid) + " " + CDBU::LimitClause(db, 1);
}

int ReadTicketPageRow(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* out = static_cast<std::vector<nv_ticket_page_row_t>*>(user);
  nv_ticket_page_row_t r;
  r.aid = CDBU::ColumnInt64(row, 0);
  r.did = CDBU::ColumnInt64(row, 1);
  r.device = CDBU::ColumnText(row, lengths, 2);
  r.address = CDBU::ColumnText(row, lengths, 3);
  r.triggered_value = CDBU::ColumnText(row, lengths, 4);
  r.message = CDBU::ColumnText(row, lengths, 5);
  r.severity = CDBU::ColumnText(row, lengths, 6);
  r.state = CDBU::ColumnText(row, lengths, 7);
  r.raised_at = CDBU::ColumnInt64(row, 8);
  r.acknowledged_at = CDBU::ColumnInt64(row, 9);
  r.cleared_at = CDBU::ColumnInt64(row, 10);
  r.assigned_to = CDBU::ColumnInt64(row, 11);
  r.assignee = CDBU::ColumnText(row, lengths, 12);
  r.cleared_by = CDBU::ColumnInt64(row, 13);
  r.cleared_by_name = CDBU::ColumnText(row, lengths, 14);
  r.comment_count = CDBU::ColumnInt64(row, 15);
  r.suppressed_children = CDBU::ColumnInt64(row, 16);
  r.archived = CDBU::ColumnInt64(row, 17);
  r.unit = CDBU::ColumnText(row, lengths, 18);
  r.held_at = CDBU::ColumnInt64(row, 19);
  if (columns > 27) {
    r.sensor = IncidentSensorInit();
    ReadIncidentSensor(row, lengths, 20, &r.sensor);
    r.sensor_label = IncidentSensorLabel(r.sensor);
  }
  if (out) out->push_back(std::move(r));
  return 0;
}

std::string TicketTimeText(int64_t t) { return LocalTimeText(t, kTimeMinute); }

std::string TicketAgeText(int64_t from, int64_t to) {
  if (from <= 0 || to <= from) return std::string();
  return FormatDuration(static_cast<double>(to - from));
}

const char* TicketSeverityLabel(std::string_view severity) {
  return TicketSeverityClass(severity) == std::string_view("info") ? "INFO" : SeverityBadge(severity).label;
}

std::string TicketSeverityBadge(std::string_view severity) {
  return std::string("<span class=\"tk-sev tk-sev-") + TicketSeverityClass(severity) + "\">" +
         TicketSeverityLabel(severity) + "</span>";
}

std::string TicketStateBadge(std::string_view state) {
  if (state == "active") return "<span class=\"tk-st tk-st-open\">ACTIVE</span>";
  if (state == "acknowledged") return "<span class=\"tk-st tk-st-ack\">ACKNOWLEDGED</span>";
  return "<span class=\"tk-st tk-st-res\">CLEARED</span>";
}

const char* TicketSeverityClass(std::string_view severity) {
  if (severity == "critical" || severity == "error") return "crit";
  if (severity == "warning") return "warn";
  return "info";
}

bool TicketIsCleared(const nv_ticket_page_row_t& row) { return row.state == "cleared"; }

std::string TicketAlertText(const nv_ticket_page_row_t& row) {
  return IncidentFiredText(row.triggered_value, row.message, row.unit);
}

bool TicketIsHeld(const nv_ticket_page_row_t& row) {
  return row.held_at > 0 && (row.state == "active" || row.state == "acknowledged");
}

std::string TicketQueueLink(std::string_view filter, std::string_view tabs) {
  std::string first;
  if (!filter.empty() && filter != "active") first = "filter=" + std::string(filter);
  std::string second;
  if (!tabs.empty()) second = "tabs=" + std::string(tabs);
  return "/tickets" + JoinQueryParts(first, second);
}

std::string JoinQueryParts(std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return std::string();
  if (first.empty()) return "?" + std::string(second);
  if (second.empty()) return "?" + std::string(first);
  return "?" + std::string(first) + "&amp;" + std::string(second);
}

void RenderIncidentTabs(const std::vector<nv_ticket_tab_t>& tabs, std::string_view extra, int64_t focusAid,
                        std::string* out) {
  if (!out) return;
  std::vector<int64_t> ids;
  for (const nv_ticket_tab_t& t : tabs) ids.push_back(t.aid);
  const std::string all = JoinIds(ids);
  const std::string extraTail = extra.empty() ? std::string() : "&amp;" + std::string(extra);
  std::string& o = *out;
  o += kTabStyle;
  o += "<nav class=\"nv-dtabs\" aria-label=\"Open incidents\">";
  o += "<a class=\"nv-dtab";
  o += focusAid <= 0 ? " is-active\" aria-current=\"true\"" : "\"";
  o += " href=\"/tickets" + JoinQueryParts(all.empty() ? std::string() : "tabs=" + all, extra) + "\">All alerts</a>";
  for (const nv_ticket_tab_t& t : tabs) {
    const std::string id = Int64ToText(t.aid);
    std::vector<int64_t> others;
    for (int64_t v : ids) {
      if (v != t.aid) others.push_back(v);
    }
    const std::string rest = JoinIds(others);
    o += "<span class=\"nv-dtab-grp\"><a class=\"nv-dtab mono";
    o += t.aid == focusAid ? " is-active\" aria-current=\"true\"" : "\"";
    o += " href=\"/tickets?active=" + id + "&amp;tabs=" + all + extraTail + "\">";
    o += "<span class=\"tksev\" aria-hidden=\"true\" style=\"background:";
    o += SeverityColour(t.severity);
    o += "\"></span><span class=\"nv-sr-only\">";
    o += SeverityWord(t.severity);
    o += " — </span>";
    o += HtmlEscape("NV-" + id);
    o += "</a><a class=\"nv-dtab-x\" title=\"Close\" aria-label=\"Close incident NV-" + id + " tab\" href=\"";
    if (t.aid == focusAid || focusAid <= 0) {
      o += "/tickets" + JoinQueryParts(rest.empty() ? std::string() : "tabs=" + rest, extra);
    } else {
      o += "/tickets?active=" + Int64ToText(focusAid) + "&amp;tabs=" + (rest.empty() ? Int64ToText(focusAid) : rest) +
           extraTail;
    }
    o += "\">&#10005;</a></span>";
  }
  o += "</nav>";
}

int RenderTicketsPage(CDBU* db, const std::string& templ, const nv_ticket_page_t& page, std::string* out,
                      int64_t now) {
  if (!db || !out) return -1;
  const std::string filter = NormalFilter(page.filter);
  const int64_t focus = page.focus_aid;
  std::string archive;
  if (filter == "archived") {
    archive = "AND COALESCE(a.archived,0) = 1 ";
  } else if (focus <= 0) {
    archive = "AND COALESCE(a.archived,0) = 0 ";
  } else {
    archive = "AND (COALESCE(a.archived,0) = 0 OR a.aid = " + Int64ToText(focus) + ") ";
  }
  std::vector<nv_ticket_page_row_t> rows;
  // A read that failed shows as that, never as an empty queue or a missing
  // incident.
  CDbReadOutcome reads;
  {
    const std::string sql = TicketQueueQuery(db, archive, focus);
    if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadTicketPageRow, &rows) < 0) {
      reads.Fail(db);
      rows.clear();
    }
  }
  int64_t extraAid = 0;
  if (focus > 0) {
    bool listed = false;
    for (const nv_ticket_page_row_t& r : rows) listed = listed || r.aid == focus;
    if (!listed) {
      std::vector<nv_ticket_page_row_t> one;
      const std::string sql = TicketDetailQuery(db, focus);
      if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadTicketPageRow, &one) < 0) {
        reads.Fail(db);
      } else if (!one.empty()) {
        rows.push_back(std::move(one.front()));
        extraAid = focus;
      }
    }
  }
  std::vector<nv_ticket_page_row_t> workingSet;
  if (filter == "archived") {
    const std::string sql = TicketQueueQuery(db, "AND COALESCE(a.archived,0) = 0 ", 0);
    if (db->Select(sql.c_str(), static_cast<int32_t>(sql.size()), ReadTicketPageRow, &workingSet) < 0) {
      reads.Fail(db);
      workingSet.clear();
    }
  }
  const std::vector<nv_ticket_page_row_t>& counting = filter == "archived" ? workingSet : rows;
  int64_t archivedCount =
      CountOf(db, "SELECT COUNT(*) FROM nrvn_s_alert WHERE state <> 'suppressed' AND COALESCE(archived,0) = 1 ");
  if (archivedCount < 0) archivedCount = filter == "archived" ? static_cast<int64_t>(rows.size()) : 0;
  const int64_t working =
      CountOf(db, "SELECT COUNT(*) FROM nrvn_s_alert WHERE state <> 'suppressed' AND COALESCE(archived,0) = 0 ");
  const bool truncated = working > kTicketPageRows;
  std::map<int64_t, std::string> sites;
  if (LoadDeviceGroupNames(db, &sites) != 0) sites.clear();

  int64_t active = 0;
  nv_severity_counts_t bySeverity;
  for (const nv_ticket_page_row_t& r : counting) {
    if (TicketIsCleared(r) || r.archived != 0 || (extraAid > 0 && r.aid == extraAid) || r.state == "suppressed") {
      continue;
    }
    ++active;
    bySeverity.Add(r.severity);
  }
  // Every severity by the word its badges read, as the home page counts.
  std::string summary = Int64ToText(active) + " active — " + SeverityCountsText(bySeverity);
  if (truncated) {
    summary += " · " + Int64ToText(kTicketPageRows) + " of " + Int64ToText(working) +
               " incidents listed (most urgent first: active before cleared, then by severity) — these counts "
               "describe the listed rows, not the whole queue";
  }

  if (reads.Failed()) summary = "Counts not known: " + std::string(reads.Failure().reason);

  std::vector<int64_t> open = page.tabs;
  if (focus > 0) {
    bool there = false;
    for (int64_t v : open) there = there || v == focus;
    if (!there) open.push_back(focus);
  }
  std::map<int64_t, const nv_ticket_page_row_t*> byAid;
  for (const nv_ticket_page_row_t& r : rows) byAid.emplace(r.aid, &r);
  std::vector<nv_ticket_tab_t> tabs;
  std::vector<int64_t> kept;
  for (int64_t v : open) {
    auto it = byAid.find(v);
    if (it == byAid.end()) continue;
    tabs.push_back({v, it->second->severity});
    kept.push_back(v);
  }
  const std::string tabText = JoinIds(kept);
  std::string strip;
  if (!page.detail) {
    RenderIncidentTabs(tabs, filter == "active" ? std::string() : "filter=" + filter, focus, &strip);
  }

  std::string content;
  bool shown = false;
  if (reads.Failed()) {
    content = DbReadFailureBannerHtml(
        reads.Failure(), focus > 0 || page.detail
                             ? "Incident NV-" + Int64ToText(focus) +
                                   " could not be read, so it is not shown here; it was not removed. Reload the page "
                                   "once the database answers."
                             : std::string("The incidents could not be listed, so none are shown here: this is not an "
                                           "empty queue. Reload the page once the database answers."));
    shown = true;
  } else if (focus > 0 || page.detail) {
    auto it = byAid.find(focus);
    if (it != byAid.end()) {
      const nv_ticket_page_row_t& r = *it->second;
      auto site = sites.find(r.did);
      RenderTicketDetail(db, r, site == sites.end() ? std::string_view() : std::string_view(site->second), now,
                         page.detail, tabText, filter, &content, page.tier_rank, page.event_alert_max_age);
      shown = true;
    } else if (page.detail) {
      return -1;
    }
  }
  if (!shown) {
    RenderTicketQueue(rows, counting, archivedCount, sites, filter, tabText, kept, now, &content, page.tier_rank);
  }

  std::string html = templ;
  const std::string version = WebAssetsVersion();
  const std::string user = HtmlEscape(page.actor.empty() ? std::string("operator") : page.actor);
  const std::string summaryText = HtmlEscape(summary);
  TemplateFill(&html, {{"{{V}}", version},
                       {"{{USER}}", user},
                       {"{{SUMMARY}}", summaryText},
                       {"{{TABSTRIP}}", strip},
                       {"{{CONTENT}}", content}});
  *out = std::move(html);
  return 0;
}
