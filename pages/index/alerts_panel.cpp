// The alerts panel: its query, row reader and HTML.
#include "pages/index/alerts_panel.h"

#include <ctime>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "alerts/labels/incident_sensor_label.h"
#include "inventory/status/observe_status.h"
#include "pages/frame/page_escape.h"
#include "pages/frame/page_routines.h"
#include "storage/dbu/dbu.h"
#include "web/format/value_format.h"

namespace {

constexpr int kBaseColumns = 7;
constexpr int kSensorColumns = 8;

bool IsOpenState(const std::string& state) { return state == "active" || state == "acknowledged"; }

const char* ChipClass(int order) {
  if (order == 0) return "st st-down";
  return order == 1 ? "st st-warn" : "st st-dsc";
}

std::string LocalHourMinute(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm parts {};
  if (!localtime_r(&tt, &parts)) return "--:--";
  char buf[16];
  strftime(buf, sizeof buf, "%H:%M", &parts);
  return buf;
}

// The observe word of the banner: "store" while observing (only the event
// store is missing), else "blind", "frozen" or "starting".
const char* ObserveWord(const ObserveState& s) {
  if (s.observing) return "store";
  if (s.last_beat > 0) return s.blind ? "blind" : "frozen";
  return "starting";
}

const char* EmptyOpenWord(const ObserveState& s) {
  if (s.observing) return "event store unavailable";
  if (s.last_beat > 0) return s.blind ? "network-blind" : "paused";
  return "starting up";
}

const char kSelectAll[] =
    "<label class=\"alert-selall\"><input type=\"checkbox\" data-alert-selall> Select all</label>"
    "<span class=\"alert-selcount\" data-alert-selcount role=\"status\"></span>";

}  // namespace

int SeverityOrder(const std::string& severity) {
  if (severity == "critical" || severity == "error") return 0;
  return severity == "warning" ? 1 : 2;
}

std::string RelativeAgeText(int64_t raisedAt, int64_t now) {
  const int64_t d = now - raisedAt;
  if (d < 5) return "now";
  return FormatDuration(static_cast<double>(d));
}

std::string ObserveBannerText(const ObserveState& s) {
  if (s.observing) return std::string();
  if (s.last_beat > 0) {
    return "Monitoring paused since " + LocalHourMinute(s.since) +
           (s.blind ? " \u2014 Norvane is network-blind (its own link is down); no device alert can be raised meanwhile"
                    : " \u2014 Norvane is not observing (stopped or paused); no device alert can be raised meanwhile");
  }
  return "Norvane is starting up \u2014 no poll cycle has run yet, so no alert could have been raised in this run";
}

int AlertsPanelRowRead(void* user, void* row, const unsigned long* lengths, int columns) {
  auto* rows = static_cast<std::vector<nv_alert_row_t>*>(user);
  if (!rows || columns < kBaseColumns) return 0;
  nv_alert_row_t a;
  a.aid = CDBU::ColumnInt64(row, 0);
  a.did = CDBU::ColumnInt64(row, 1);
  a.device = CDBU::ColumnText(row, lengths, 2);
  a.severity = CDBU::ColumnText(row, lengths, 3);
  a.state = CDBU::ColumnText(row, lengths, 4);
  a.message = IncidentMessageText(CDBU::ColumnText(row, lengths, 5));
  a.raised_at = CDBU::ColumnInt64(row, 6);
  if (columns >= kBaseColumns + kSensorColumns) {
    nv_incident_sensor_t s = IncidentSensorInit();
    ReadIncidentSensor(row, lengths, kBaseColumns, &s);
    a.message = PrefixWithLabel(IncidentSensorLabel(s), a.message);
  }
  rows->push_back(std::move(a));
  return 0;
}

int AlertsPanelLoad(CDBU* db, nv_alerts_panel_t* model, int64_t now) {
  if (!db || !model) return -1;
  model->observe_loaded = 1;
  LoadObserveState(db, &model->observe, now);
  model->rows.clear();
  // The 24 rows are chosen first, so the joins and the sensor block's count
  // run for them only, not for every incident the sort passes over.
  static const char kOrder[] =
      " ORDER BY CASE WHEN a.state IN ('active','acknowledged') THEN 0 ELSE 1 END ASC, a.raised_at DESC";
  const std::string sql =
      "SELECT a.aid, a.did, COALESCE(d.display_name,''), a.severity, a.state, COALESCE(a.message,''), a.raised_at, " +
      std::string(IncidentSensorColumnsSql()) + " FROM (SELECT " + CDBU::TopClause(db, kAlertsPanelRows) +
      "a.aid FROM nrvn_s_alert a WHERE COALESCE(a.archived,0) = 0" + kOrder +
      CDBU::LimitClause(db, kAlertsPanelRows) +
      ") top24 JOIN nrvn_s_alert a ON a.aid = top24.aid LEFT JOIN nrvn_s_device d ON d.did = a.did " +
      IncidentSensorJoinsSql() + kOrder;
  if (db->Select(sql.c_str(), -1, AlertsPanelRowRead, &model->rows) < 0) {
    model->read.Fail(db);
    model->rows.clear();
  }
  return 0;
}

std::string AlertRowHtml(const nv_alert_row_t& r, int64_t now, bool open) {
  const std::string aid = std::to_string(r.aid);
  const std::string label = r.device.empty() ? std::string("\u2014") : r.device;
  const bool cleared = !open && r.state == "cleared";
  const int order = SeverityOrder(r.severity);
  std::string out = std::string("<li class=\"") + (open ? "alert-open" : "alert-cleared") + "\" data-aid=\"" + aid +
                    "\" data-sevrank=\"" + std::to_string(order) + "\" data-raised=\"" + std::to_string(r.raised_at) +
                    "\" data-device=\"" + HtmlEscape(label) + "\">";
  if (open || cleared) {
    out += "<input type=\"checkbox\" class=\"alert-check\" data-alert-check=\"" + aid + "\" aria-label=\"Select alert " +
           aid + "\">";
  }
  out += std::string("<span class=\"") + ChipClass(order) + "\">" + SeverityBadge(r.severity).label + "</span>";
  if (r.did > 0 && !r.device.empty()) {
    out += "<a class=\"alert-dev\" href=\"/device?did=" + std::to_string(r.did) + "\">" + HtmlEscape(label) + "</a>";
  } else {
    out += "<span class=\"alert-dev\">\u2014</span>";
  }
  out += "<span class=\"alert-msg\">" + HtmlEscape(r.message) + "</span><span class=\"alert-time\">" +
         RelativeAgeText(r.raised_at, now) + "</span>";
  out += "<a class=\"alert-tk\" href=\"/ticket?aid=" + aid + "\">NV-" + aid + "</a>";
  if (open) {
    out += "<span class=\"alert-actions\">";
    if (r.state == "active") {
      out += "<form class=\"alert-actform\" method=\"post\" action=\"/api/alert/ack\"><input type=\"hidden\" "
             "name=\"aid\" value=\"" + aid + "\"><input type=\"hidden\" name=\"nojs\" value=\"1\"><input type=\"hidden\" "
             "name=\"back\" value=\"/alerts\"><button type=\"submit\" class=\"alert-btn\" data-alert-action=\"ack\" "
             "data-aid=\"" + aid + "\">Acknowledge</button></form>";
    } else if (r.state == "acknowledged") {
      out += "<span class=\"alert-ackd\" title=\"Acknowledged\">ack&rsquo;d</span>";
    }
    out += "<button type=\"button\" class=\"alert-btn alert-btn-clear\" data-alert-action=\"clear\" data-aid=\"" + aid +
           "\">Clear</button></span>";
  } else {
    out += "<span class=\"alert-ackd\">" + HtmlEscape(r.state) + "</span>";
    if (cleared) {
      out += "<span class=\"alert-actions\"><button type=\"button\" class=\"alert-btn\" data-alert-archnow=\"" + aid +
             "\" title=\"File this incident and its ticket away\">Archive</button></span>";
    }
  }
  return out + "</li>";
}

std::string AlertsPanelHtml(const nv_alerts_panel_t& model, int64_t now) {
  ObserveState live;
  if (!model.observe_loaded) LoadObserveState(nullptr, &live, now);
  const ObserveState& s = model.observe_loaded ? model.observe : live;
  std::vector<const nv_alert_row_t*> open, history;
  bool anyCleared = false;
  for (const nv_alert_row_t& r : model.rows) {
    if (IsOpenState(r.state)) {
      open.push_back(&r);
    } else {
      history.push_back(&r);
      anyCleared = anyCleared || r.state == "cleared";
    }
  }
  std::string out = "<div class=\"alert-panel\" data-alert-panel>";
  // Not read is never "nothing active": the panes say they are not known.
  const bool unread = model.read.Failed();
  if (unread) {
    out += DbReadFailureBannerHtml(model.read.Failure(),
                                   "The incidents could not be listed, so none are shown here: this is not an empty "
                                   "list. Reload the page once the database answers.");
  }
  if (!s.observing || model.event_store == 0) {
    std::string reason = ObserveBannerText(s);
    if (model.event_store == 0) {
      if (!reason.empty()) reason += "; ";
      reason += "the event store is unavailable, so syslog, trap and Windows-event rules cannot fire";
    }
    out += std::string("<div class=\"nv-banner nv-banner-warn nv-observe\" role=\"status\" data-observe=\"") +
           ObserveWord(s) +
           "\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Monitoring not fully observing</strong>"
           " &#8212; " +
           HtmlEscape(reason) + ".</div>";
  }
  out += "<div class=\"alert-toolbar\"><div class=\"viewtoggle\" role=\"group\" aria-label=\"Alert view\">"
         "<button type=\"button\" class=\"vt-btn is-active\" data-alert-view=\"open\" aria-pressed=\"true\">Open "
         "<span class=\"count-pill\">" + (unread ? std::string("\u2014") : std::to_string(open.size())) +
         "</span></button><button type=\"button\" class=\"vt-btn\" data-alert-view=\"history\" aria-pressed=\"false\">"
         "History <span class=\"count-pill\">" + (unread ? std::string("\u2014") : std::to_string(history.size())) +
         "</span></button><button type=\"button\" class=\"vt-btn\" data-alert-view=\"archive\" aria-pressed=\"false\">"
         "Archive</button></div><div class=\"alert-arrange\" role=\"group\" aria-label=\"Sort and group alerts\">"
         "<button type=\"button\" class=\"alert-btn is-active\" data-alert-sort=\"newest\" aria-pressed=\"true\">Newest"
         "</button><button type=\"button\" class=\"alert-btn\" data-alert-sort=\"severity\" aria-pressed=\"false\">"
         "Worst first</button><button type=\"button\" class=\"alert-btn\" data-alert-group=\"device\" "
         "aria-pressed=\"false\">Group by device</button></div></div>";
  out += "<div class=\"alert-pane\" data-alert-pane=\"open\">";
  if (unread) {
    out += "<div class=\"empty-muted\" role=\"status\">Not known: the open incidents could not be read.</div>";
  } else if (open.empty()) {
    if (s.observing && model.event_store != 0) {
      out += "<div class=\"empty-ok\">Nothing active \u2014 no alert is waiting on you.</div>";
    } else {
      out += std::string("<div class=\"empty-muted\" role=\"status\">Nothing active \u2014 no alert is waiting on you, "
                         "but monitoring is not fully observing (") +
             HtmlEscape(EmptyOpenWord(s)) + "): an alert that would have been raised meanwhile is not here.</div>";
    }
  } else {
    out += std::string("<div class=\"alert-selbar\">") + kSelectAll +
           "<span class=\"alert-selcount alert-err\" data-alert-openerr role=\"alert\"></span>"
           "<span class=\"alert-bulkbar\" data-alert-bulkbar hidden><button type=\"button\" class=\"alert-btn\" "
           "data-alert-bulk=\"ack\">Bulk acknowledge</button><button type=\"button\" class=\"alert-btn "
           "alert-btn-clear\" data-alert-bulk=\"clear\">Bulk clear</button></span></div>"
           "<ul class=\"alert-list\" data-alert-rows=\"open\">";
    for (const nv_alert_row_t* r : open) out += AlertRowHtml(*r, now, true);
    out += "</ul>";
  }
  out += "</div><div class=\"alert-pane\" data-alert-pane=\"history\" hidden>";
  if (unread) {
    out += "<div class=\"empty-muted\" role=\"status\">Not known: the cleared and suppressed incidents could not "
           "be read.</div>";
  } else if (history.empty()) {
    out += "<div class=\"empty-muted\">No cleared or suppressed alerts in the recent window.</div>";
  } else {
    if (anyCleared) {
      out += std::string("<div class=\"alert-selbar\">") + kSelectAll +
             "<span class=\"alert-selcount\" data-alert-archmsg role=\"status\"></span><span class=\"alert-selcount "
             "alert-err\" data-alert-archerr role=\"alert\"></span><span class=\"alert-bulkbar\" data-alert-bulkbar "
             "hidden><button type=\"button\" class=\"alert-btn\" data-alert-bulk=\"archive\">Archive selected</button>"
             "</span></div>";
    }
    out += "<ul class=\"alert-list\" data-alert-rows=\"history\">";
    for (const nv_alert_row_t* r : history) out += AlertRowHtml(*r, now, false);
    out += "</ul>";
  }
  out += "</div><div class=\"alert-pane\" data-alert-pane=\"archive\" hidden><div class=\"alert-selbar\">" +
         std::string(kSelectAll) +
         "<span class=\"alert-selcount\" data-alert-archcount role=\"status\">Opening this view loads the archive.</span>"
         "<span class=\"alert-bulkbar\"><button type=\"button\" class=\"alert-btn alert-btn-clear\" "
         "data-alert-archdel=\"selected\">Delete selected</button><button type=\"button\" class=\"alert-btn "
         "alert-btn-clear\" data-alert-archdel=\"all\">Empty archive</button></span></div>"
         "<ul class=\"alert-list\" data-alert-rows=\"archive\"></ul><p class=\"empty-muted\" data-alert-archnote>"
         "Deleting an archived alert removes the row from the database for good \u2014 there is no undo and no second "
         "copy.</p></div></div>";
  return out;
}
