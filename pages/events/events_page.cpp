// The Events page.
#include "pages/events/events_page.h"

#include <ctime>
#include <map>

#include "alerts/incidents/severity_words.h"
#include "pages/events/receiver_status.h"
#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "storage/dbu/dbu.h"
#include "telemetry/event_store.h"
#include "web/server/web_assets.h"
#include "web/server/db_read_failure.h"

namespace {

struct nv_range_t {
  int64_t seconds;
  const char* option;
  const char* label;
};
constexpr nv_range_t kRanges[] = {{21600, "Last 6 h", "6 h"},
                                  {86400, "Last 24 h", "24 h"},
                                  {172800, "Last 48 h", "48 h"},
                                  {604800, "Last 7 days", "7 days"}};

struct nv_key_label_t {
  const char* key;
  const char* label;
};
constexpr nv_key_label_t kSources[] = {
    {"all", "All sources"}, {"recv", "Received from devices"}, {"sys", "System-generated"}};
constexpr nv_key_label_t kTypes[] = {{"all", "All"},
                                     {"alerts", "Alerts &amp; recoveries"},
                                     {"state", "State &amp; suppression"},
                                     {"traps", "Traps &amp; syslog"},
                                     {"config", "Config &amp; audit"},
                                     {"disc", "Discovery"},
                                     {"system", "System"}};

int ReadDeviceOption(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 2) return 0;
  static_cast<std::vector<std::pair<int64_t, std::string>>*>(user)->push_back(
      {CDBU::ColumnInt64(row, 0), CDBU::ColumnText(row, lengths, 1)});
  return 0;
}

void ResetDeviceOptions(void* user) { static_cast<std::vector<std::pair<int64_t, std::string>>*>(user)->clear(); }

void DayHeading(std::string* html, int64_t t, int64_t* lastDay, int64_t today) {
  const int64_t day = LocalMidnight(t);
  if (day != *lastDay) {
    *html += "<tr class=\"ev-sep\"><td colspan=\"5\">" + DayHeadingText(day, today) + "</td></tr>";
    *lastDay = day;
  }
}

std::string Upper(const char* s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

EventFilter NormalizeEventFilter(const EventFilter& in) {
  EventFilter f = in;
  bool typeOk = false;
  for (const auto& t : kTypes) typeOk = typeOk || f.type == t.key;
  if (!typeOk) f.type = "all";
  bool srcOk = false;
  for (const auto& s : kSources) srcOk = srcOk || f.src == s.key;
  if (!srcOk) f.src = "all";
  bool rangeOk = false;
  for (const auto& r : kRanges) rangeOk = rangeOk || f.range == r.seconds;
  if (!rangeOk) f.range = kTimelineDefaultRange;
  return f;
}

std::string EventRangeLabel(int64_t range) {
  for (const auto& r : kRanges) {
    if (r.seconds == range) return r.label;
  }
  return "48 h";
}

void RenderGapRow(std::string* html, const TimelineGap& gap, int64_t* lastDay, int64_t today) {
  DayHeading(html, gap.end, lastDay, today);
  *html += "<tr class=\"ev-sep ev-gap\"><td colspan=\"5\"><span class=\"ev-hatch\" aria-hidden=\"true\"></span><span "
           "class=\"ev-chip ev-chip-MONITOR\">MONITOR</span> Norvane was not observing " +
           ClockMinuteText(gap.start) + "–" + ClockMinuteText(gap.end) + " (" + DurationText(gap.end - gap.start) +
           ")" + (gap.blind ? " — network-blind: its own link was down" : " — stopped or paused") +
           " · no event could be recorded in this stretch</td></tr>";
}

int RenderEventsPage(CDBU* db, CEventStore* store, const std::string& templ, const EventFilter& in,
                     const nv_events_page_options_t& options, std::string* html) {
  if (!db || !html) return -1;
  const EventFilter f = NormalizeEventFilter(in);
  const int64_t now = options.now > 0 ? options.now : static_cast<int64_t>(time(nullptr));
  std::vector<EventStreamRow> rows;
  EventTimelineSummary summary;
  if (BuildEventTimeline(db, store, f, now, &rows, &summary) < 0) return -1;

  std::vector<ListenerEntry> registry;
  ListRunningListeners(&registry);
  const nv_receiver_status_t receivers = ReceiverStatus(db, registry, summary.from, now);

  std::map<std::string, int64_t> typeCount;
  std::map<std::string, int64_t> srcCount;
  int64_t shown = 0;
  for (const EventStreamRow& r : rows) {
    if (!RowPassesHide(r, f.hide)) continue;
    for (const auto& t : kTypes) {
      if (RowMatchesSource(r, f.src) && RowMatchesType(r, t.key)) ++typeCount[t.key];
    }
    for (const auto& s : kSources) {
      if (RowMatchesType(r, f.type) && RowMatchesSource(r, s.key)) ++srcCount[s.key];
    }
    if (RowMatchesType(r, f.type) && RowMatchesSource(r, f.src)) ++shown;
  }

  const int64_t kept = summary.HistoryKeptSince();
  const bool historyLate = summary.historyStart > 0 && kept > summary.from;
  std::string text = std::to_string(shown) + " shown · " + std::to_string(rows.size()) + " events in the last " +
                     EventRangeLabel(f.range) + " · newest first";
  if (summary.unobservedSeconds >= kTimelineGapShownSeconds) {
    text += " · Norvane was not observing for " + DurationText(summary.unobservedSeconds) + " of this range";
    if (summary.blindSeconds >= kTimelineGapShownSeconds) text += " (network-blind for " + DurationText(summary.blindSeconds) + " of it)";
  }
  if (summary.truncated) {
    text += " · store rows capped at " + std::to_string(kTimelineEventCap) +
            " (newest first) — older received/state rows in this range are not loaded; narrow the range";
  }
  if (historyLate) {
    text += " · run history begins " + ClockDayText(kept) + " — the earlier part of this range cannot be checked for "
            "observation gaps";
    if (kept > summary.historyStart) text += " (older run history has been purged)";
  }
  if (summary.storeState < 1) text += " · event store unavailable — received rows are missing";

  // The device list is the page's own read of the product database: when it
  // fails, so did the timeline's part of it (incidents, notifications,
  // maintenance, device names), and the page says so.
  std::vector<std::pair<int64_t, std::string>> options2;
  static const std::string kDeviceOptions =
      "SELECT did, COALESCE(display_name,'') FROM nrvn_s_device WHERE COALESCE(node_kind,'device')='device' ORDER BY "
      "display_name";
  CDbReadOutcome product;
  if (CDBU::SelectWithRetry(db, kDeviceOptions.data(), static_cast<int32_t>(kDeviceOptions.size()), ReadDeviceOption,
                            &options2, ResetDeviceOptions) < 0) {
    product.Fail(db);
    options2.clear();
    text += " · product database not read — incidents, notifications and maintenance are missing";
  }

  std::string c;
  c.reserve(8192 + rows.size() * 400);
  if (product.Failed()) {
    c += DbReadFailureBannerHtml(product.Failure(),
                                 "The incidents, notifications, maintenance windows and device names could not be "
                                 "read, so only received events are listed: a count of 0 alerts here does not mean "
                                 "none were raised. Reload the page once the database answers.");
  }
  if (summary.storeState < 1) {
    c += "<div class=\"ev-banner ev-banner-err\" role=\"alert\"><strong>Event store unavailable.</strong> ";
    c += summary.storeState < 0
             ? "this render was not connected to the event store, so received events (TRAP / SYSLOG / WINEVENT / "
               "FLOW), state changes and probe notices cannot be shown — the counts below cover engine-generated rows "
               "only."
             : "events.db could not be opened, so received events (TRAP / SYSLOG / WINEVENT / FLOW), state changes "
               "and probe notices cannot be shown — the counts below cover engine-generated rows only, and an empty "
               "received count is not evidence that devices are quiet.";
    c += "</div>";
  }
  if (!summary.storeNotes.empty()) {
    // What the store said of its files at start or since: a file out of the
    // rotation, missing, damaged or unreadable, each by name.
    c += "<div class=\"ev-banner ev-banner-warn\" role=\"status\"><strong>Event files need attention.</strong>"
         "<ul class=\"ev-notes\">";
    for (const std::string& note : summary.storeNotes) c += "<li>" + HtmlEscape(note) + "</li>";
    c += "</ul></div>";
  }
  if (!summary.storeLosses.empty()) {
    // Received lines this run did not keep: how many and when, so that a
    // quiet stretch of the list is not read as a quiet network.
    c += "<div class=\"ev-banner ev-banner-err\" role=\"alert\" data-ev-losses><strong>Event lines were lost.</strong>"
         "<ul class=\"ev-notes\">";
    for (const std::string& sentence : summary.storeLosses) c += "<li>" + HtmlEscape(sentence) + "</li>";
    c += "</ul></div>";
  }
  c += "<form class=\"ev-controls\" method=\"get\" action=\"/events\" data-ev-form>";
  if (f.type != "all") c += "<input type=\"hidden\" name=\"type\" value=\"" + HtmlEscape(f.type) + "\">";
  if (f.src != "all") c += "<input type=\"hidden\" name=\"src\" value=\"" + HtmlEscape(f.src) + "\">";
  c += "<div class=\"ev-crow\"><input class=\"st-in ev-q\" type=\"search\" name=\"q\" value=\"" + HtmlEscape(f.q) +
       "\" placeholder=\"Search message, device, type…\" aria-label=\"Search events\">";
  c += "<select class=\"st-sel\" name=\"did\" aria-label=\"Device scope\"><option value=\"\">All devices</option>";
  for (const auto& [did, name] : options2) {
    c += "<option value=\"" + std::to_string(did) + "\"" + (did == f.did ? " selected" : "") + ">" + HtmlEscape(name) +
         "</option>";
  }
  c += "</select><select class=\"st-sel\" name=\"range\" aria-label=\"Time range\">";
  for (const auto& r : kRanges) {
    c += "<option value=\"" + std::to_string(r.seconds) + "\"" + (r.seconds == f.range ? " selected" : "") + ">" +
         r.option + "</option>";
  }
  c += "</select><button type=\"submit\" class=\"st-btn ev-apply\">Apply</button>";
  c += "<span class=\"ev-src\" role=\"group\" aria-label=\"Event source\">";
  for (const auto& s : kSources) {
    const bool on = f.src == s.key;
    c += std::string("<a class=\"ev-seg") + (on ? " on" : "") + "\"" + (on ? " aria-current=\"true\"" : "") +
         " href=\"" + EventsPageLink(f, f.type, s.key, f.hide) + "\">" + s.label + " " +
         std::to_string(srcCount[s.key]) + (std::string(s.key) == "recv" ? receivers.warningHtml : "") + "</a>";
  }
  c += "</span></div><div class=\"ev-crow ev-crow2\"><span class=\"ev-pills\" role=\"group\" aria-label=\"Event "
       "type\">";
  for (const auto& t : kTypes) {
    const bool on = f.type == t.key;
    c += std::string("<a class=\"tk-pill") + (on ? " on" : "") + "\"" + (on ? " aria-current=\"true\"" : "") +
         " href=\"" + EventsPageLink(f, t.key, f.src, f.hide) + "\">" + t.label + " " +
         std::to_string(typeCount[t.key]) + (std::string(t.key) == "traps" ? receivers.warningHtml : "") + "</a>";
  }
  c += "</span><label class=\"ev-hide\"><input type=\"checkbox\" name=\"hide\" value=\"1\"";
  if (f.hide) c += " checked";
  c += "> Hide alerts raised by the monitoring engine <span>— they live in the Alerts tab; changing this reloads the "
       "list</span></label></div>";
  c += receivers.rowHtml;
  c += "</form>";

  c += "<section class=\"st-card\" aria-label=\"Event stream\"><div class=\"nv-tablescroll\" role=\"region\" "
       "tabindex=\"0\" aria-label=\"Event stream table\"><table class=\"st-table ev-t\"><thead><tr><th "
       "scope=\"col\">Time</th><th scope=\"col\">Type</th><th scope=\"col\">Event</th><th scope=\"col\">Device</th><th "
       "scope=\"col\" class=\"num\">Ticket</th></tr></thead><tbody>";
  const int64_t today = LocalMidnight(now);
  int64_t lastDay = -1;
  size_t gapsLeft = summary.gaps.size();
  int64_t rowsShown = 0;
  for (const EventStreamRow& r : rows) {
    if (!RowPassesHide(r, f.hide) || !RowMatchesType(r, f.type) || !RowMatchesSource(r, f.src)) continue;
    while (gapsLeft > 0 && summary.gaps[gapsLeft - 1].end > r.time) {
      RenderGapRow(&c, summary.gaps[gapsLeft - 1], &lastDay, today);
      --gapsLeft;
    }
    DayHeading(&c, r.time, &lastDay, today);
    ++rowsShown;
    // The tag is one of the builder's fixed words.
    c += "<tr class=\"ev-r\"><td class=\"ev-time st-mono\">" + ClockTimeText(r.time) +
         "</td><td class=\"ev-type\"><span class=\"ev-chip ev-chip-" + r.tag + "\">" + r.tag + "</span>";
    if (r.severity >= 0) {
      c += std::string("<span class=\"ev-sev ev-sev-") + SyslogSeverityWord(r.severity) + "\" title=\"" +
           SyslogSeverityName(r.severity) + "\">" + Upper(SyslogSeverityWord(r.severity)) + "</span>";
    }
    c += "</td><td class=\"ev-msg\"><span class=\"ev-msg-t\">" + HtmlEscape(r.title) + "</span>";
    if (!r.source.empty()) c += "<span class=\"ev-recv\">" + HtmlEscape(r.source) + "</span>";
    c += "</td><td class=\"ev-dev\">";
    if (r.did <= 0) {
      c += "<span class=\"st-mono ev-devplain\">" + HtmlEscape(r.device.empty() ? std::string("—") : r.device) +
           "</span>";
    } else {
      c += "<a class=\"st-mono\" href=\"/device?did=" + std::to_string(r.did) + "\">" + HtmlEscape(r.device) + "</a>";
    }
    c += "<span class=\"tk-site\">" + (r.site.empty() ? std::string("—") : HtmlEscape(r.site)) +
         "</span></td><td class=\"ev-tk num\">";
    if (r.aid <= 0) {
      c += "<span class=\"ev-dash\" aria-hidden=\"true\">—</span>";
    } else {
      c += "<a class=\"st-mono ev-tklink\" href=\"/ticket?aid=" + std::to_string(r.aid) + "\">NV-" +
           std::to_string(r.aid) + "</a>";
    }
    c += "</td></tr>";
  }
  while (gapsLeft > 0) {
    RenderGapRow(&c, summary.gaps[gapsLeft - 1], &lastDay, today);
    --gapsLeft;
  }
  if (rowsShown == 0) {
    c += "<tr><td colspan=\"5\" class=\"st-empty\">";
    const int64_t checkedFrom = historyLate ? kept : summary.from;
    if (summary.unobservedSeconds > 0 && now > checkedFrom && summary.unobservedSeconds >= now - checkedFrom) {
      c += "<span class=\"ev-hatch\" aria-hidden=\"true\"></span>Norvane was not observing for this range — nothing "
           "could be recorded, so an empty list here is not evidence of a quiet network.";
    } else {
      c += "Nothing here — no events match these filters in this range.";
      if (summary.unobservedSeconds >= kTimelineGapShownSeconds) {
        c += " Norvane was not observing for " + DurationText(summary.unobservedSeconds) +
             " of it (see the MONITOR rows).";
      }
    }
    if (historyLate) {
      c += " Norvane’s run history begins " + ClockDayText(kept) +
           " — whether anything was being recorded before that cannot be checked.";
    }
    if (summary.storeState < 1) {
      c += " Received rows (TRAP / SYSLOG / WINEVENT / FLOW) cannot be shown: the event store is unavailable.";
    }
    c += "</td></tr>";
  }
  c += "</tbody></table></div></section><p class=\"st-hint ev-foot\">Events are the immutable record the Alerts queue "
       "is curated from — rows are read-only pointers, never actions. Received rows (TRAP / SYSLOG / WINEVENT) are "
       "pushed by the devices themselves, and FLOW rows are notices about flow data a device sent; everything else is "
       "generated by the monitoring engine. " +
       (options.keptDays > 0 ? "Kept for " + std::to_string(options.keptDays) + " days"
                             : std::string("Kept without a time limit")) +
       "; feeds the device pages and Reports → Alert history.</p>";

  std::string page = templ;
  const std::string version = WebAssetsVersion();
  const std::string user = HtmlEscape(f.user.empty() ? std::string("operator") : f.user);
  // The tier is one of the account words, escaped all the same.
  const std::string tier = HtmlEscape(f.tier);
  const std::string summaryText = HtmlEscape(text);
  std::string csvq = EventsPageLink(f, f.type, f.src, f.hide).substr(7);
  TemplateFill(&page, {{"{{BRAND_INITIAL}}", "N"},
                       {"{{V}}", version},
                       {"{{BRAND_NAME}}", "Norvane"},
                       {"{{BRAND_TAG}}", "PROD"},
                       {"{{USER}}", user},
                       {"{{TIER}}", tier},
                       {"{{SUMMARY}}", summaryText},
                       {"{{CSVQ}}", csvq},
                       {"{{CONTENT}}", c}});
  *html = std::move(page);
  return 0;
}
