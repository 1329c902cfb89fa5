// The sensor page's Readings card: its header links and tabs, the count
// line, the rows of raw readings or of buckets, and the focus of a reading
// asked for.
#include "pages/sensors/page/readings_card.h"

#include <algorithm>
#include <cmath>

#include "alerts/incidents/incident_texts.h"
#include "history/coverage/time_interval.h"
#include "pages/sensors/page/page_markup.h"
#include "pages/sensors/page/sensor_page.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"
#include "web/server/web_assets.h"

using sensorpage::Asset;
using sensorpage::Esc;
using sensorpage::WindowSuffix;

namespace {

constexpr char kHint[] = "style=\"padding:10px 20px 0;margin:0\"";

// The readings' resolution choices: raw, 5 min and 1 h for a window of up
// to two days, else raw, 1 h and 1 d.
std::string ResolutionLinks(const SensorView& v, const std::string& tabs, int64_t from, int64_t to) {
  const bool shortWindow = to - from <= 172800;
  const struct {
    const char *key, *label;
  } choices[] = {{"raw", "Raw"}, {shortWindow ? "5m" : "1h", shortWindow ? "5 min" : "1 h"},
                 {shortWindow ? "1h" : "1d", shortWindow ? "1 h" : "1 d"}};
  std::string out = "<span class=\"dd-range\" style=\"margin-left:0\" role=\"group\" aria-label=\"Table resolution\">";
  for (const auto& c : choices) {
    const bool current = v.res == c.key;
    out += std::string("<a") + (current ? " aria-current=\"true\"" : "") + " aria-label=\"Show readings at " +
           c.label + " resolution" + (current ? " (showing now)" : "") + "\" href=\"/sensor?" + SensorLinkBase(v, true) +
           "&amp;range=" + Esc(v.range) + "&amp;res=" + c.key + WindowSuffix(v, from, to) + tabs + "\">" + c.label +
           "</a>";
  }
  return out + "</span>";
}

// The tab list of the readings (the headline, then every instance of up to
// 12, else the selected one) and the opening of its panel; empty for a
// sensor of one instance.
std::string ReadingsTabsOpen(const SensorView& v, const std::string& tabs, int64_t to) {
  if (v.instances.size() <= 1) return std::string();
  const std::string base = "/sensor?" + SensorLinkBase(v, false) + "&amp;range=" + Esc(v.range) + "&amp;res=" +
                           Esc(v.res) +
                           (v.custom_window ? "&amp;from=" + Int64ToText(v.from) + "&amp;to=" + Int64ToText(v.to)
                                            : "&amp;anchor=" + Int64ToText(to)) +
                           tabs;
  std::vector<int64_t> entries = {-1};
  if (v.instances.size() <= 12) {
    for (size_t i = 0; i < v.instances.size(); ++i) entries.push_back(static_cast<int64_t>(i));
  } else if (v.selected_index >= 0) {
    entries.push_back(v.selected_index);
  }
  std::string out = "<div class=\"sd-tabs\" role=\"tablist\" aria-label=\"Readings of\" data-sd-tabs>";
  std::string selectedId = v.selected_index == -2 ? "sd-inst-miss" : "sd-tab-h";
  for (int64_t e : entries) {
    const bool selected = e == v.selected_index;
    const bool focusable = selected || (e == -1 && v.selected_index == -2);
    const std::string id = e < 0 ? std::string("sd-tab-h") : "sd-tab-" + Int64ToText(e);
    if (selected) selectedId = id;
    const std::string label = e < 0 ? std::string(v.polarity_kind == 1 ? "Total" : "Headline")
                                    : Esc(v.instances[static_cast<size_t>(e)]);
    const std::string href =
        base + (e < 0 ? std::string() : "&amp;inst=" + Esc(PercentEncode(v.instances[static_cast<size_t>(e)]))) +
        "#readings";
    out += "<a class=\"sd-tab\" role=\"tab\" id=\"" + id + "\" href=\"" + href +
           "\" aria-controls=\"sd-readings-panel\" aria-selected=\"" + (selected ? "true" : "false") +
           "\" tabindex=\"" + (focusable ? "0" : "-1") + "\">" + label + "</a>";
  }
  out += "</div><script>" + Asset("nv-sensor-tabs.js") + "</script><div role=\"tabpanel\" id=\"sd-readings-panel\" "
         "aria-labelledby=\"" + selectedId + "\">";
  if (v.selected_index == -2)
    out += "<p class=\"st-hint\" id=\"sd-inst-miss\" " + std::string(kHint) + ">No instance named \xE2\x80\x9C" +
           Esc(v.selected_instance) + "\xE2\x80\x9D has readings in this range; showing none. Pick a tab above.</p>";
  return out;
}

// The not-observing and the waited spans of the chart, as normalised lists
// for the readings' overlap clauses.
struct SpanLists {
  TimeIntervalList not_observing, waited;
  std::string waited_for;
};

SpanLists GapSpanLists(const ChartGaps& gaps) {
  SpanLists lists;
  for (const GapSpan& span : gaps.spans) {
    const GapKind kind = GapSpanKind(span);
    if (kind == GapKind::kNotObserving) lists.not_observing.push_back({span.from, span.to});
    if (kind == GapKind::kWaited) lists.waited.push_back({span.from, span.to});
  }
  NormalizeIntervals(&lists.not_observing);
  NormalizeIntervals(&lists.waited);
  lists.waited_for = gaps.first_waited_for;
  return lists;
}

// " — Norvane was not observing for 5 m of that time" and the waited
// clause over [from, to); lead and tail word the two forms of the rows.
std::string OverlapClauses(const SpanLists& lists, int64_t from, int64_t to, const char* lead, const char* tail) {
  std::string text;
  if (to <= from) return text;
  const int64_t notObserving = IntervalOverlapSeconds({from, to}, lists.not_observing);
  if (notObserving > 0)
    text += std::string(lead) + "Norvane was not observing for " + SustainText(notObserving) + tail;
  const int64_t waited = IntervalOverlapSeconds({from, to}, lists.waited);
  if (waited > 0)
    text += std::string(lead) + "waited for " + Esc(SlowerSensorText(lists.waited_for)) + " for " + SustainText(waited) +
            tail;
  return text;
}

// Newer and Older inside their group, disabled at either end.
std::string ReadingsPagerLinks(const ReadingsPage& page, const std::string& base, const std::string& tabs,
                               const char* label) {
  std::string out = std::string("<span class=\"dd-range\" style=\"margin-left:0\" role=\"group\" aria-label=\"") +
                    label + "\">";
  if (page.page <= 1)
    out += "<a class=\"dis\" role=\"link\" aria-disabled=\"true\" aria-label=\"Show newer readings (none newer)\">Newer</a>";
  else
    out += "<a aria-label=\"Show newer readings\" href=\"" + base + Int64ToText(page.page - 1) + tabs +
           "#readings\">Newer</a>";
  if (page.page >= page.pages)
    out += "<a class=\"dis\" role=\"link\" aria-disabled=\"true\" aria-label=\"Show older readings (none older)\">Older</a>";
  else
    out += "<a aria-label=\"Show older readings\" href=\"" + base + Int64ToText(page.page + 1) + tabs +
           "#readings\">Older</a>";
  return out + "</span>";
}

// "Readings 1 to 100 of 1,234 in this range, newest first" and what each
// reading is of.
std::string CountLine(const SensorView& v, const ReadingsPage& page, int64_t to) {
  std::string describe;
  if (v.selected_index >= 0 && static_cast<size_t>(v.selected_index) < v.instances.size()) {
    const size_t i = static_cast<size_t>(v.selected_index);
    describe = " \xC2\xB7 instance " + Esc(v.instances[i]) +
               (i < v.instance_own_thresholds.size() && v.instance_own_thresholds[i] ? " (its own thresholds)" : "");
  } else {
    for (const char* lead : {"sum of ", "lowest of ", "highest of ", "most severe of "}) {
      if (v.aggregate_caption.rfind(lead, 0) != 0) continue;
      describe = " \xC2\xB7 each reading is the " + Esc(v.aggregate_caption) +
                 (v.polarity_kind == 1 && v.instances.size() > 1 ? "; each chip is the worst instance's status" : "");
      break;
    }
  }
  return "<p class=\"st-hint\" id=\"readings-count\" tabindex=\"-1\" " + std::string(kHint) + ">Readings " +
         GroupThousands(Int64ToText(page.row_first)) + " to " + GroupThousands(Int64ToText(page.row_last)) + " of " +
         GroupThousands(Int64ToText(page.rows_total)) +
         (v.anchored ? " in the range ending " + FormatLocalTime("%d %b %H:%M:%S", to) : std::string(" in this range")) +
         ", newest first" + describe + "</p>";
}

std::string Chip(const std::string& word) {
  return "<td class=\"num\"><span class=\"sd-tchip " + BadgeClass(word) + "\">" + word + "</span></td></tr>";
}

// The cells of a row without a reading: its text over the three value
// columns and its chip.
std::string NoReadingCells(const std::string& text, const std::string& word) {
  return "<td class=\"num sd-nsrow\" colspan=\"3\">" + text + "</td>" + Chip(word);
}

// Why the newest rows have no reading when the sensor is failing now (the
// window ends now): its collection fails, with the reason and since when;
// empty otherwise. Escaped.
std::string FailingNowText(const SensorView& v) {
  if (v.anchored || v.custom_window || v.last_status != "error" || v.last_polled_at <= 0) return std::string();
  const SensorAlertRow* failure = sensorpage::OpenFailure(v);
  if (!failure) return "no reading \xE2\x80\x94 the collection is failing";
  return "no reading \xE2\x80\x94 " + Esc(IncidentCauseText(failure->message)) + ", failing since " +
         FormatLocalTime("%d %b %H:%M:%S", failure->raised_at);
}

// What every row of the card reads.
struct CardRows {
  const SensorView& v;
  const SensorPageReadings& r;
  int64_t from, to;
  SpanLists lists;
  std::string failing;
  int64_t skip;
};

// The raw readings of the page, newest first; page 1 says so first when
// the newest reading is more than three intervals old. False without a row.
bool RawTableRows(const CardRows& c, std::string* out) {
  const SensorView& v = c.v;
  const ReadingsPage& page = *c.r.page;
  const auto& times = *c.r.plot->times;
  const auto& values = *c.r.plot->values;
  const int64_t n = static_cast<int64_t>(std::min(times.size(), values.size()));
  bool anyRow = false;
  const int64_t interval = v.interval_s > 0 ? v.interval_s : 60;
  if (page.page == 1 && (n == 0 || c.to - times[static_cast<size_t>(n - 1)] > 3 * interval)) {
    const int64_t since = n == 0 ? c.from : times[static_cast<size_t>(n - 1)];
    const std::string why = !c.failing.empty() ? c.failing
                            : n == 0           ? std::string("no sample in this window")
                                               : "no sample since " + FormatLocalTime("%d %b %H:%M:%S", since);
    *out += "<tr><td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M:%S", c.to) + "</td>" +
            NoReadingCells(why + OverlapClauses(c.lists, since, c.to, " \xE2\x80\x94 ", " of that time"),
                           c.failing.empty() ? "NO DATA" : "ERROR");
    anyRow = true;
  }
  const auto* grades = c.r.plot->grades;
  const bool graded = grades && !grades->empty();
  for (int64_t k = n - 1 - c.skip; k >= 0 && k > n - 1 - c.skip - kReadingsPerPage; --k) {
    const int64_t t = times[static_cast<size_t>(k)];
    const double x = values[static_cast<size_t>(k)];
    const size_t col = static_cast<size_t>(k);
    std::string word, text;
    if (std::isnan(x)) {
      word = "NO DATA";
      text = NoReadingForColumn(v, k);
    } else {
      if (graded && col < grades->size())
        word = (*grades)[col] == 2 ? "CRITICAL" : (*grades)[col] == 1 ? "WARNING" : "OK";
      else
        word = ValueBadge(v, x);
      text = FormatValueWithUnit(v.unit, x);
      if (v.instances.size() > 1 && v.selected_index < 0 && graded) {
        if (v.polarity_kind == 1) {
          text += " (Total)";
        } else if (col < v.chosen_instance.size() && v.chosen_instance[col] >= 0 &&
                   static_cast<size_t>(v.chosen_instance[col]) < v.instances.size()) {
          text += " (" + v.instances[static_cast<size_t>(v.chosen_instance[col])] + ")";
        }
        if (v.polarity_kind == 2 && col < v.reporting.size() && v.reporting[col] > 1) {
          std::string lead = Int64ToText(col < v.in_alarm.size() ? v.in_alarm[col] : 0) + " of " +
                             Int64ToText(v.reporting[col]) + " failing";
          if (col < v.failing_quiet.size() && v.failing_quiet[col] > 0)
            lead += ", " + Int64ToText(v.failing_quiet[col]) + " unread";
          text = lead + " \xC2\xB7 " + text;
        }
      }
    }
    *out += ReadingRowOpenTag(page.at_found_at > 0 && page.at_found_at == t, t) + "<td class=\"st-mono\">" +
            FormatLocalTime("%d %b %H:%M:%S", t) + "</td><td class=\"num\">\xE2\x80\x94</td><td class=\"num\">" +
            Esc(text) + "</td><td class=\"num\">\xE2\x80\x94</td>" + Chip(word);
    anyRow = true;
  }
  return anyRow;
}

// The buckets of the page with the empty stretches between them as rows;
// page 1 begins with the empty buckets since the newest one.
bool BucketTableRows(const CardRows& c, std::string* out) {
  const SensorView& v = c.v;
  const ReadingsPage& page = *c.r.page;
  const int64_t n = static_cast<int64_t>(c.r.rows->size());
  const int64_t bucket = ResolutionSeconds(v.res);
  const char* unitWord = v.res == "1d" ? "day" : v.res == "1h" ? "hour" : "5 min bucket";
  auto empties = [&](int64_t k) {
    return "no samples \xE2\x80\x94 " + Int64ToText(k) + " empty " + unitWord + (k == 1 ? "" : "s");
  };
  auto span = [](int64_t a, int64_t b) {
    return "<td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M", a) + " \xE2\x80\x93 " +
           FormatLocalTime("%d %b %H:%M", b) + "</td>";
  };
  bool anyRow = false;
  if (page.page == 1 && page.gap_buckets > 0 && bucket > 0) {
    const std::string since = empties(page.gap_buckets) + " since the last one";
    *out += ReadingRowOpenTag(page.at_in_gap, page.gap_start) + span(page.gap_start, c.to) +
            NoReadingCells((c.failing.empty() ? since : c.failing + " \xE2\x80\x94 " + since) +
                               OverlapClauses(c.lists, page.gap_start, c.to, ", ", " of them"),
                           c.failing.empty() ? "NO DATA" : "ERROR");
    anyRow = true;
  }
  for (int64_t i = c.skip; i < n && i < c.skip + kReadingsPerPage; ++i) {
    const ReadingRow& row = (*c.r.rows)[static_cast<size_t>(i)];
    if (row.kind == 2) {
      const int64_t k = bucket > 0 ? (row.end - row.start) / bucket : 0;
      *out += ReadingRowOpenTag(!page.at_in_gap && page.at_found_at > 0 && page.at_found_at == row.start, row.start) +
              span(row.start, row.end) +
              NoReadingCells(empties(k) + OverlapClauses(c.lists, row.start, row.end, ", ", " of them"), "NO DATA");
      anyRow = true;
      continue;
    }
    if (row.bucket < 0 || static_cast<size_t>(row.bucket) >= c.r.buckets->size()) continue;
    const ReadingBucket& b = (*c.r.buckets)[static_cast<size_t>(row.bucket)];
    const std::string word = b.worst >= 0 ? std::string(b.worst >= 2 ? "CRITICAL" : b.worst == 1 ? "WARNING" : "OK")
                                          : ValueBadge(v, v.op == "<" ? b.min : b.max);
    *out += ReadingRowOpenTag(!page.at_in_gap && page.at_found_at > 0 && page.at_found_at == b.start, b.start) +
            "<td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M", b.start) +
            (v.res == "1d" ? " \xE2\x80\x93 " + FormatLocalTime("%d %b %H:%M", b.start + bucket) : std::string()) +
            "</td>";
    if (b.count > 0 || b.missing == -1) {
      *out += "<td class=\"num\">" + Esc(FormatValueWithUnit(v.unit, b.min)) + "</td><td class=\"num\">" +
              Esc(FormatValueWithUnit(v.unit, b.avg)) + "</td><td class=\"num\">" +
              Esc(FormatValueWithUnit(v.unit, b.max)) + "</td>" + Chip(word);
    } else {
      *out += "<td class=\"num\">\xE2\x80\x94</td><td class=\"num\">" + Esc(BucketNoReadingText(v, b)) +
              "</td><td class=\"num\">\xE2\x80\x94</td>" + Chip(word);
    }
    anyRow = true;
  }
  return anyRow;
}

// The focus: the reading asked for, else the note that it is missing, else
// the count line when a pager link led here.
std::string FocusScript(const ReadingsPage& page, bool paged) {
  std::string focus;
  bool onlyFromPager = false;
  if (page.at_found_at > 0) {
    focus = "reading-" + Int64ToText(page.at_found_at);
  } else if (page.at_not_found) {
    focus = "readings-miss";
  } else if (paged && page.rows_total > 0) {
    focus = "readings-count";
    onlyFromPager = true;
  }
  if (focus.empty()) return std::string();
  return std::string("<script>(function(){\"use strict\";function f(){") +
         (onlyFromPager ? "if(location.hash!==\"#readings\"){return;}" : "") + "var r=document.getElementById(\"" +
         focus + "\");if(r&&r.focus){try{r.focus();}catch(e){}}}if(document.readyState===\"loading\"){"
         "document.addEventListener(\"DOMContentLoaded\",f);}else{f();}})();</script>";
}

}  // namespace

void AppendReadingsCard(std::string* out, const SensorView& v, const SensorPageReadings& r, const std::string& tabs,
                        int64_t from, int64_t to, const ChartGaps& gaps) {
  const std::string panel = ReadingsTabsOpen(v, tabs, to);
  const std::string panelEnd = panel.empty() ? std::string() : std::string("</div>");
  const bool ready = r.buckets && r.rows && r.page && r.plot && r.plot->times && r.plot->values;
  const bool paged = ready && r.page->pages >= 2;
  const std::string pagerBase = "/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + Esc(v.range) + "&amp;res=" +
                                Esc(v.res) +
                                (v.custom_window ? WindowSuffix(v, from, to) : "&amp;anchor=" + Int64ToText(to)) +
                                "&amp;page=";
  *out += "<section class=\"st-card\" id=\"readings\" aria-label=\"Readings\"><div class=\"dd-ch\"><h2>Readings</h2>"
          "<span style=\"display:flex;flex-wrap:wrap;gap:8px;align-items:center;margin-left:auto\"><span class=\"hint\" "
          "style=\"font-weight:600;font-size:1rem\">Resolution</span>" +
          ResolutionLinks(v, tabs, from, to);
  if (paged) *out += ReadingsPagerLinks(*r.page, pagerBase, tabs, "Readings pages");
  *out += "</span></div>" + panel;
  if (v.instances.size() == 1 && v.selected_index == -2)
    *out += "<p class=\"st-hint\" " + std::string(kHint) + ">This sensor has no instance named \xE2\x80\x9C" +
            Esc(v.selected_instance) + "\xE2\x80\x9D in this range; showing its readings.</p>";
  if (!ready) {
    *out += "<p class=\"st-hint\" style=\"padding:10px 20px\">No samples in this range.</p>" + panelEnd + "</section>";
    return;
  }
  if (r.page->rows_total > 0) *out += CountLine(v, *r.page, to);
  if (r.page->at_not_found)
    *out += "<p class=\"st-hint\" id=\"readings-miss\" tabindex=\"-1\" " + std::string(kHint) +
            ">There is no reading at or before " + FormatLocalTime("%d %b %H:%M:%S", v.at) +
            " in this range; showing page " + GroupThousands(Int64ToText(r.page->page)) + ".</p>";
  *out += "<div class=\"nv-tablescroll\" role=\"region\" tabindex=\"0\" aria-label=\"Sample history\"><table "
          "class=\"st-table\"><thead><tr><th scope=\"col\">Time</th><th scope=\"col\" class=\"num\">Minimum</th><th "
          "scope=\"col\" class=\"num\">Average</th><th scope=\"col\" class=\"num\">Maximum</th><th scope=\"col\" "
          "class=\"num\">Status</th></tr></thead><tbody>";
  const CardRows rows{v, r, from, to, GapSpanLists(gaps), FailingNowText(v), (r.page->page - 1) * kReadingsPerPage};
  const bool anyRow = r.page->raw ? RawTableRows(rows, out) : BucketTableRows(rows, out);
  if (!anyRow) *out += "<tr><td colspan=\"5\">No samples in this range.</td></tr>";
  *out += "</tbody></table></div>";
  if (paged)
    *out += "<div style=\"display:flex;justify-content:flex-end;padding:0.625rem 1.25rem 0\">" +
            ReadingsPagerLinks(*r.page, pagerBase, tabs, "Readings pages, below the table") + "</div>";
  *out += panelEnd + FocusScript(*r.page, paged);
  *out += r.page->raw
              ? "<p class=\"st-hint\" style=\"padding:10px 20px\">every reading in this range is listed, newest first; "
                "Export CSV saves the same readings as a file</p></section>"
              : "<p class=\"st-hint\" style=\"padding:10px 20px\">bucketed views summarize the " +
                    Int64ToText(v.interval_s > 0 ? v.interval_s : 60) +
                    " s polls \xE2\x80\x94 Raw, or Export CSV, has each reading</p></section>";
}
