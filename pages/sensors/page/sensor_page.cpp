// The sensor detail page's document: head, console header, breadcrumb,
// title bar, history card (range links, stat strip, chart), readings card.
// Every text from the view passes through HtmlEscapeFull before it reaches
// HTML or an attribute.
#include "pages/sensors/page/sensor_page.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <algorithm>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "history/coverage/time_interval.h"
#include "pages/sensors/view/chart_fold.h"
#include "pages/sensors/view/gap_spans.h"
#include "pages/sensors/view/readings_table.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "pages/tabs/device_tabs.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_assets.h"

namespace {

std::string Esc(const std::string& text) { return HtmlEscapeFull(text); }

std::string Fmt(const char* format, double a) {
  char buf[64];
  snprintf(buf, sizeof buf, format, a);
  return buf;
}

std::string Asset(const char* name) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!WebAssetGet(name, &data, &size) || !data) return std::string();
  return std::string(reinterpret_cast<const char*>(data), size);
}


const char* const kInstancePalette[8] = {"#2a78d6", "#eb6834", "#1baf7a", "#4a3aa7",
                                         "#e87ba4", "#008300", "#b3389a", "#8c510a"};

// The readings a line is drawn through: every one up to 239 of them; past
// that, in each of about 240 runs of readings, the lowest and the highest in
// time order (the run's first when it has no number), so that thinning never
// drops a spike and at most two points fall in one run.
std::vector<size_t> ThinnedIndices(const std::vector<double>& values, size_t n) {
  n = std::min(n, values.size());
  const size_t k = n / 240 + 1;
  std::vector<size_t> out;
  out.reserve(2 * (n / k + 1));
  for (size_t b = 0; b < n; b += k) {
    const size_t e = std::min(n, b + k);
    size_t lo = e, hi = e;
    for (size_t j = b; j < e; ++j) {
      if (std::isnan(values[j])) continue;
      if (lo == e || values[j] < values[lo]) lo = j;
      if (hi == e || values[j] > values[hi]) hi = j;
    }
    if (lo == e) {
      out.push_back(b);
      continue;
    }
    out.push_back(std::min(lo, hi));
    if (hi != lo) out.push_back(std::max(lo, hi));
  }
  return out;
}

struct PlotPoint {
  int64_t t = 0;
  double value = 0;
  std::string text;
};

// What the headline reading of a column says besides its number.
ChartFoldMark MarkOfColumn(const SensorView& v, size_t c) {
  ChartFoldMark m;
  m.chosen = c < v.chosen_instance.size() ? v.chosen_instance[c] : -1;
  m.in_alarm = c < v.in_alarm.size() ? v.in_alarm[c] : 0;
  m.reporting = c < v.reporting.size() ? v.reporting[c] : 0;
  m.failing_quiet = c < v.failing_quiet.size() ? v.failing_quiet[c] : 0;
  return m;
}

// The drawn headline point's text: the value, which instance or total it
// is, and how many instances fail (mark null: a point of another series);
// ";" and ":" become blanks.
std::string PointText(const SensorView& v, double value, const ChartFoldMark* mark) {
  std::string text = FormatValueWithUnit(v.unit, value);
  if (v.instances.size() > 1) {
    if (v.polarity_kind == 1) {
      text += " (Total)";
    } else if (mark && mark->chosen >= 0 && static_cast<size_t>(mark->chosen) < v.instances.size()) {
      text += " (" + v.instances[static_cast<size_t>(mark->chosen)] + ")";
    }
    if (v.polarity_kind == 2 && mark && mark->reporting > 1) {
      text += ", " + Int64ToText(mark->in_alarm) + " of " + Int64ToText(mark->reporting) + " failing";
      if (mark->failing_quiet > 0) text += ", " + Int64ToText(mark->failing_quiet) + " unread";
    }
  }
  for (char& ch : text)
    if (ch == ';' || ch == ':') ch = ' ';
  return text;
}

// Whether the chart's gap analysis found a gap after a reading in [from, to).
bool GapStartsIn(const ChartGaps& gaps, int64_t from, int64_t to) {
  const auto it = std::lower_bound(gaps.gap_starts.begin(), gaps.gap_starts.end(), from);
  return it != gaps.gap_starts.end() && *it < to;
}

const char* HeadlineColour(const std::string& word) {
  return word == "CRITICAL" || word == "ERROR" ? "#b50909" : word == "WARNING" ? "#e5a000" : "#2e6ea6";
}

// The open alert of a failed collection, newest first: its reason and time.
const SensorAlertRow* OpenFailure(const SensorView& v) {
  for (const SensorAlertRow& a : v.alerts)
    if (a.cleared_at <= 0 && IncidentIsCollectionFailure(a.message)) return &a;
  return nullptr;
}

int64_t WindowFrom(const SensorView& v, int64_t now) { return v.from > 0 ? v.from : now - v.span_s; }
int64_t WindowTo(const SensorView& v, int64_t now) { return v.to > 0 ? v.to : now; }

std::string Heading(const SensorView& v) {
  std::string h = v.pname.empty() ? v.code : v.pname;
  if (v.primary_dpid > 0 && !v.place_label.empty()) h += " from " + v.place_label;
  return Esc(h);
}

std::string DevicesLink(const std::string& tabsSuffix) {
  // the suffix is "&amp;tabs=..."; the link takes it without its "&amp;"
  if (tabsSuffix.size() <= 5) return "/devices";
  return "/devices?" + tabsSuffix.substr(5);
}

std::string WindowSuffix(const SensorView& v, int64_t from, int64_t to) {
  if (!v.custom_window) return std::string();
  return "&amp;from=" + Int64ToText(from) + "&amp;to=" + Int64ToText(to);
}

std::string LevelText(const ThresholdLevel& level, const std::string& unit) {
  return level.set ? Esc(FormatValueWithUnit(unit, level.value)) : std::string("—");
}

void Stat(std::string* out, const char* label, bool red, const std::string& value) {
  *out += "<span class=\"sd-stat\"><b>";
  *out += label;
  *out += red ? "</b><i class=\"red\">" : "</b><i>";
  *out += value;
  *out += "</i></span>";
}

void AppendHeader(std::string* out, const std::string& userName, const std::string& version) {
  *out += "<header class=\"nv-hdr\"><span class=\"nv-brand\"><img class=\"nv-bnr\" src=\"/nv-bnr.png?v=" + Esc(version) +
          "\" alt=\"Norvane\" width=\"157\" height=\"36\"></span><nav class=\"nv-nav\" aria-label=\"Primary\">"
          "<a href=\"/\">Dashboard</a><a href=\"/devices\" aria-current=\"page\">Devices</a>"
          "<a href=\"/alerts\">Alerts</a><a href=\"/events\">Events</a><a href=\"/flows\">Flows</a>"
          "<a href=\"/reports\">Reports</a></nav><div class=\"nv-hdr-right\"><a class=\"nv-hset\" href=\"/settings\">"
          "&#9881; Settings</a><div class=\"nv-textsize\" role=\"group\" aria-label=\"Text size\"><span>Text</span>"
          "<button type=\"button\" data-textsize=\"normal\" title=\"Normal text size\" aria-pressed=\"true\">A</button>"
          "<button type=\"button\" data-textsize=\"large\" title=\"Large text size\" aria-pressed=\"false\">A</button>"
          "<button type=\"button\" data-textsize=\"xlarge\" title=\"Extra large text size\" aria-pressed=\"false\">A"
          "</button></div><div class=\"nv-user\">" +
          Esc(userName) +
          "</div><a class=\"nv-hset\" href=\"/logout\" title=\"Sign out of the console\">Sign out</a></div></header>";
}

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
    out += "<p class=\"st-hint\" id=\"sd-inst-miss\" style=\"padding:10px 20px 0;margin:0\">No instance named \xE2\x80\x9C" + Esc(v.selected_instance) +
           "\xE2\x80\x9D has readings in this range; showing none. Pick a tab above.</p>";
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

// " — Norvane was not observing for 5 min of that time" and the waited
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
    *out += "<p class=\"st-hint\" style=\"padding:10px 20px 0;margin:0\">This sensor has no instance named \xE2\x80\x9C" +
            Esc(v.selected_instance) + "\xE2\x80\x9D in this range; showing its readings.</p>";
  if (!ready) {
    *out += "<p class=\"st-hint\" style=\"padding:10px 20px\">No samples in this range.</p>" + panelEnd + "</section>";
    return;
  }
  const bool raw = r.page->raw;
  const SpanLists lists = GapSpanLists(gaps);
  // the count line, and the note of a reading asked for that is not there
  if (r.page->rows_total > 0) {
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
    *out += "<p class=\"st-hint\" id=\"readings-count\" tabindex=\"-1\" style=\"padding:10px 20px 0;margin:0\">Readings " +
            GroupThousands(Int64ToText(r.page->row_first)) + " to " + GroupThousands(Int64ToText(r.page->row_last)) +
            " of " + GroupThousands(Int64ToText(r.page->rows_total)) +
            (v.anchored ? " in the range ending " + FormatLocalTime("%d %b %H:%M:%S", to) : std::string(" in this range")) +
            ", newest first" + describe + "</p>";
  }
  if (r.page->at_not_found)
    *out += "<p class=\"st-hint\" id=\"readings-miss\" tabindex=\"-1\" style=\"padding:10px 20px 0;margin:0\">There is "
            "no reading at or before " +
            FormatLocalTime("%d %b %H:%M:%S", v.at) + " in this range; showing page " +
            GroupThousands(Int64ToText(r.page->page)) + ".</p>";
  *out += "<div class=\"nv-tablescroll\" role=\"region\" tabindex=\"0\" aria-label=\"Sample history\"><table "
          "class=\"st-table\"><thead><tr><th scope=\"col\">Time</th><th scope=\"col\" class=\"num\">Minimum</th><th "
          "scope=\"col\" class=\"num\">Average</th><th scope=\"col\" class=\"num\">Maximum</th><th scope=\"col\" "
          "class=\"num\">Status</th></tr></thead><tbody>";
  auto chip = [](const std::string& word) {
    return "<td class=\"num\"><span class=\"sd-tchip " + BadgeClass(word) + "\">" + word + "</span></td></tr>";
  };
  auto noData = [&](const std::string& text) {
    return "<td class=\"num sd-nsrow\" colspan=\"3\">" + text + "</td>" + chip("NO DATA");
  };
  const int64_t skip = (r.page->page - 1) * kReadingsPerPage;
  bool anyRow = false;
  if (raw) {
    const auto& times = *r.plot->times;
    const auto& values = *r.plot->values;
    const int64_t n = static_cast<int64_t>(std::min(times.size(), values.size()));
    // page 1 says so first when the newest reading is more than three
    // intervals old
    const int64_t interval = v.interval_s > 0 ? v.interval_s : 60;
    if (r.page->page == 1 && (n == 0 || to - times[static_cast<size_t>(n - 1)] > 3 * interval)) {
      const int64_t since = n == 0 ? from : times[static_cast<size_t>(n - 1)];
      *out += "<tr><td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M:%S", to) + "</td>" +
              noData((n == 0 ? std::string("no sample in this window")
                             : "no sample since " + FormatLocalTime("%d %b %H:%M:%S", since)) +
                     OverlapClauses(lists, since, to, " \xE2\x80\x94 ", " of that time"));
      anyRow = true;
    }
    const auto* grades = r.plot->grades;
    const bool graded = grades && !grades->empty();
    for (int64_t k = n - 1 - skip; k >= 0 && k > n - 1 - skip - kReadingsPerPage; --k) {
      const int64_t t = times[static_cast<size_t>(k)];
      const double x = values[static_cast<size_t>(k)];
      const size_t c = static_cast<size_t>(k);
      std::string word, text;
      if (std::isnan(x)) {
        word = "NO DATA";
        text = NoReadingForColumn(v, k);
      } else {
        if (graded && c < grades->size())
          word = (*grades)[c] == 2 ? "CRIT" : (*grades)[c] == 1 ? "WARN" : "OK";
        else
          word = ValueBadge(v, x);
        text = FormatValueWithUnit(v.unit, x);
        if (v.instances.size() > 1 && v.selected_index < 0 && graded) {
          if (v.polarity_kind == 1) {
            text += " (Total)";
          } else if (c < v.chosen_instance.size() && v.chosen_instance[c] >= 0 &&
                     static_cast<size_t>(v.chosen_instance[c]) < v.instances.size()) {
            text += " (" + v.instances[static_cast<size_t>(v.chosen_instance[c])] + ")";
          }
          if (v.polarity_kind == 2 && c < v.reporting.size() && v.reporting[c] > 1) {
            std::string lead = Int64ToText(c < v.in_alarm.size() ? v.in_alarm[c] : 0) + " of " +
                               Int64ToText(v.reporting[c]) + " failing";
            if (c < v.failing_quiet.size() && v.failing_quiet[c] > 0)
              lead += ", " + Int64ToText(v.failing_quiet[c]) + " unread";
            text = lead + " \xC2\xB7 " + text;
          }
        }
      }
      *out += ReadingRowOpenTag(r.page->at_found_at > 0 && r.page->at_found_at == t, t) + "<td class=\"st-mono\">" +
              FormatLocalTime("%d %b %H:%M:%S", t) + "</td><td class=\"num\">\xE2\x80\x94</td><td class=\"num\">" +
              Esc(text) + "</td><td class=\"num\">\xE2\x80\x94</td>" + chip(word);
      anyRow = true;
    }
  } else {
    const int64_t n = static_cast<int64_t>(r.rows->size());
    const int64_t bucket = ResolutionSeconds(v.res);
    const char* unitWord = v.res == "1d" ? "day" : v.res == "1h" ? "hour" : "5 min bucket";
    auto empties = [&](int64_t k) {
      return "no samples \xE2\x80\x94 " + Int64ToText(k) + " empty " + unitWord + (k == 1 ? "" : "s");
    };
    auto span = [](int64_t a, int64_t b) {
      return "<td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M", a) + " \xE2\x80\x93 " +
             FormatLocalTime("%d %b %H:%M", b) + "</td>";
    };
    // page 1 begins with the empty buckets since the newest one
    if (r.page->page == 1 && r.page->gap_buckets > 0 && bucket > 0) {
      *out += ReadingRowOpenTag(r.page->at_in_gap, r.page->gap_start) + span(r.page->gap_start, to) +
              noData(empties(r.page->gap_buckets) + " since the last one" +
                     OverlapClauses(lists, r.page->gap_start, to, ", ", " of them"));
      anyRow = true;
    }
    for (int64_t i = skip; i < n && i < skip + kReadingsPerPage; ++i) {
      const ReadingRow& row = (*r.rows)[static_cast<size_t>(i)];
      if (row.kind == 2) {
        const int64_t k = bucket > 0 ? (row.end - row.start) / bucket : 0;
        *out += ReadingRowOpenTag(!r.page->at_in_gap && r.page->at_found_at > 0 && r.page->at_found_at == row.start,
                                  row.start) +
                span(row.start, row.end) + noData(empties(k) + OverlapClauses(lists, row.start, row.end, ", ", " of them"));
        anyRow = true;
        continue;
      }
      if (row.bucket < 0 || static_cast<size_t>(row.bucket) >= r.buckets->size()) continue;
      const ReadingBucket& b = (*r.buckets)[static_cast<size_t>(row.bucket)];
      const std::string word = b.worst >= 0 ? std::string(b.worst >= 2 ? "CRIT" : b.worst == 1 ? "WARN" : "OK")
                                            : ValueBadge(v, v.op == "<" ? b.min : b.max);
      *out += ReadingRowOpenTag(!r.page->at_in_gap && r.page->at_found_at > 0 && r.page->at_found_at == b.start,
                                b.start) +
              "<td class=\"st-mono\">" + FormatLocalTime("%d %b %H:%M", b.start) +
              (v.res == "1d" ? " \xE2\x80\x93 " + FormatLocalTime("%d %b %H:%M", b.start + bucket) : std::string()) +
              "</td>";
      if (b.count > 0 || b.missing == -1) {
        *out += "<td class=\"num\">" + Esc(FormatValueWithUnit(v.unit, b.min)) + "</td><td class=\"num\">" +
                Esc(FormatValueWithUnit(v.unit, b.avg)) + "</td><td class=\"num\">" +
                Esc(FormatValueWithUnit(v.unit, b.max)) + "</td>" + chip(word);
      } else {
        *out += "<td class=\"num\">\xE2\x80\x94</td><td class=\"num\">" + Esc(BucketNoReadingText(v, b)) +
                "</td><td class=\"num\">\xE2\x80\x94</td>" + chip(word);
      }
      anyRow = true;
    }
  }
  if (!anyRow) *out += "<tr><td colspan=\"5\">No samples in this range.</td></tr>";
  *out += "</tbody></table></div>";
  if (paged)
    *out += "<div style=\"display:flex;justify-content:flex-end;padding:0.625rem 1.25rem 0\">" +
            ReadingsPagerLinks(*r.page, pagerBase, tabs, "Readings pages, below the table") + "</div>";
  *out += panelEnd;
  // focus: the reading asked for, else the note that it is missing, else
  // the count line when a pager link led here
  std::string focus;
  bool onlyFromPager = false;
  if (r.page->at_found_at > 0) {
    focus = "reading-" + Int64ToText(r.page->at_found_at);
  } else if (r.page->at_not_found) {
    focus = "readings-miss";
  } else if (paged && r.page->rows_total > 0) {
    focus = "readings-count";
    onlyFromPager = true;
  }
  if (!focus.empty())
    *out += std::string("<script>(function(){\"use strict\";function f(){") +
            (onlyFromPager ? "if(location.hash!==\"#readings\"){return;}" : "") + "var r=document.getElementById(\"" +
            focus + "\");if(r&&r.focus){try{r.focus();}catch(e){}}}if(document.readyState===\"loading\"){"
            "document.addEventListener(\"DOMContentLoaded\",f);}else{f();}})();</script>";
  *out += raw ? "<p class=\"st-hint\" style=\"padding:10px 20px\">every reading in this range is listed, newest first; "
                "Export CSV saves the same readings as a file</p></section>"
              : "<p class=\"st-hint\" style=\"padding:10px 20px\">bucketed views summarize the " +
                    Int64ToText(v.interval_s > 0 ? v.interval_s : 60) +
                    " s polls \xE2\x80\x94 Raw, or Export CSV, has each reading</p></section>";
}

std::string LevelValue(const ThresholdLevel& level) { return level.set ? NumberToText(level.value) : std::string(); }

}  // namespace

int64_t SensorTimeStep(int64_t from, int64_t to) { return TimeAxisStep(to > from ? to - from : 1); }

const char* SensorTimeLabelPattern(int64_t step) {
  return step >= 2592000 ? "%b %Y" : step >= 86400 ? "%d %b" : "%d %b %H:%M";
}

std::vector<int64_t> SensorTimeTicks(int64_t from, int64_t to) {
  std::vector<int64_t> ticks;
  const int64_t step = SensorTimeStep(from, to);
  if (step >= 86400) {
    // local midnights: the one after from's day, then each a step later,
    // found again from noon so that a clock change does not shift them
    for (int64_t t = LocalMidnight(LocalMidnight(from) + 129600); t < to; t = LocalMidnight(t + step + 43200))
      ticks.push_back(t);
  } else {
    for (int64_t t = from > 0 ? (from + step - 1) / step * step : 0; t < to; t += step) ticks.push_back(t);
  }
  return ticks;
}

std::vector<size_t> DrawnInstances(const SensorView& v) {
  std::vector<size_t> drawn;
  if (v.instances.size() <= 1) return drawn;
  if (v.instances.size() <= 12) {
    for (size_t i = 0; i < v.instances.size(); ++i) drawn.push_back(i);
  } else if (v.selected_index >= 0 && static_cast<size_t>(v.selected_index) < v.instances.size()) {
    drawn.push_back(static_cast<size_t>(v.selected_index));
  }
  return drawn;
}

void FlushInstanceLine(int* count, double lastY, const char* colour, bool dashed, std::string* group,
                       std::string* points, double lastX) {
  if (*count >= 2) {
    std::string p = *points;
    if (!p.empty() && p.back() == ' ') p.pop_back();
    *group += "<polyline points=\"" + p + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.25\"" +
              (dashed ? " stroke-dasharray=\"4 3\"" : "") + " opacity=\"0.9\"></polyline>";
  } else if (*count == 1) {
    *group += "<line x1=\"" + Fmt("%.1f", lastX - 1) + "\" y1=\"" + Fmt("%.1f", lastY) + "\" x2=\"" +
              Fmt("%.1f", lastX + 1) + "\" y2=\"" + Fmt("%.1f", lastY) + "\" stroke=\"" + colour +
              "\" stroke-width=\"1.5\"></line>";
  }
  *count = 0;
  points->clear();
}

std::string InstanceLegendHtml(const SensorView& v, const std::vector<size_t>& drawn, const std::string& headline,
                               const std::string& tabsSuffix, int64_t from, int64_t to) {
  if (v.instances.size() <= 1) return std::string();
  std::string out = "<div class=\"sd-ilegend\" role=\"group\" aria-label=\"Instance lines\" data-sd-ilegend "
                    "data-sd-dpid=\"" +
                    Int64ToText(v.dpid) + "\"><span class=\"sd-ihead\"><span class=\"sd-hsw" +
                    (v.polarity_kind == 1 ? " sd-hsw-total" : "") + "\" style=\"border-top-color:" + headline +
                    "\" aria-hidden=\"true\"></span>Headline (heavier line): " + Esc(AggregateLegendText(v)) +
                    "</span>";
  for (size_t i : drawn) {
    const std::string name = Esc(v.instances[i]);
    const std::string index = Int64ToText(static_cast<int64_t>(i));
    const bool own = i < v.instance_own_thresholds.size() && v.instance_own_thresholds[i] != 0;
    out += "<span class=\"sd-iitem\"><button type=\"button\" class=\"sd-ibtn\" aria-pressed=\"true\" "
           "data-sd-inst-toggle=\"" +
           index + "\" data-sd-inst-name=\"" + name + "\"><span class=\"sd-isw" + (i >= 8 ? " sd-isw-dash" : "") +
           "\" style=\"border-top-color:" + kInstancePalette[i % 8] + "\" aria-hidden=\"true\"></span>" + name +
           (own ? " <small>(own thresholds)</small>" : "") +
           "</button><button type=\"button\" class=\"sd-ionly\" data-sd-inst-only=\"" + index +
           "\" aria-label=\"Show only " + name + "\">only</button></span>";
  }
  if (!drawn.empty()) out += "<button type=\"button\" class=\"sd-ionly\" data-sd-inst-all>Show all</button>";
  if (v.instances.size() >= 13) {
    out += "<form class=\"sd-isel\" method=\"get\" action=\"/sensor#readings\"><label for=\"sd-isel\">" +
           Int64ToText(static_cast<int64_t>(v.instances.size() - drawn.size())) +
           " more instances; show one</label><select id=\"sd-isel\" name=\"inst\" class=\"st-sel\">";
    for (size_t i = 0; i < v.instances.size(); ++i) {
      const int64_t errors = InstanceErrorsBetween(v, static_cast<int64_t>(i), from, to);
      out += "<option value=\"" + Esc(v.instances[i]) + "\"" +
             (static_cast<int64_t>(i) == v.selected_index ? " selected" : "") + ">" + Esc(v.instances[i]) +
             (errors > 0 ? " (no reading " + Int64ToText(errors) + (errors == 1 ? " time)" : " times)")
                         : std::string()) +
             "</option>";
    }
    out += "</select><input type=\"hidden\" name=\"dpid\" value=\"" + Int64ToText(v.dpid) +
           "\"><input type=\"hidden\" name=\"did\" value=\"" + Int64ToText(v.did) +
           "\"><input type=\"hidden\" name=\"range\" value=\"" + Esc(v.range) +
           "\"><input type=\"hidden\" name=\"res\" value=\"" + Esc(v.res) + "\">";
    if (v.custom_window)
      out += "<input type=\"hidden\" name=\"from\" value=\"" + Int64ToText(from) +
             "\"><input type=\"hidden\" name=\"to\" value=\"" + Int64ToText(to) + "\">";
    else
      out += "<input type=\"hidden\" name=\"anchor\" value=\"" + Int64ToText(to) + "\">";
    static const std::string kTabs = "&amp;tabs=";
    if (tabsSuffix.compare(0, kTabs.size(), kTabs) == 0)
      out += "<input type=\"hidden\" name=\"tabs\" value=\"" + tabsSuffix.substr(kTabs.size()) + "\">";
    out += "<button type=\"submit\" class=\"st-btn\">Show</button></form>";
  }
  return out + "</div><script>" + Asset("nv-sensor-legend.js") + "</script>";
}

namespace {

// The five sustain choices of a level; the stored seconds mark theirs.
std::string SustainOptions(int64_t sustain) {
  static const struct {
    int64_t seconds;
    const char* label;
  } kChoices[] = {{0, "one poll"}, {60, "1 minute"}, {300, "5 minutes"}, {900, "15 minutes"}, {3600, "1 hour"}};
  std::string out;
  for (const auto& c : kChoices)
    out += "<option value=\"" + Int64ToText(c.seconds) + "\"" + (c.seconds == sustain ? " selected" : "") + ">" +
           c.label + "</option>";
  return out;
}

// One level's block: its dot, the value input with its unit and echo, and
// the sustain select.
std::string LevelBlock(const SensorView& v, const ThresholdLevel& level, const char* key, const char* label,
                       const char* colour) {
  const std::string k = key;
  const std::string unitLabel = UnitLabel(v.unit).empty() ? std::string("value") : UnitLabel(v.unit);
  return std::string("<div class=\"sd-thr\"><span class=\"dot\" style=\"background:") + colour +
         "\" aria-hidden=\"true\"></span><div class=\"sd-fld\"><label for=\"sd-" + k + "\">" + label +
         "</label><span class=\"sd-unitin\"><input id=\"sd-" + k + "\" data-sd-" + k +
         " type=\"number\" step=\"any\" aria-describedby=\"sd-" + k + "-echo\" value=\"" + Esc(LevelValue(level)) +
         "\"><span>" + Esc(unitLabel) + "</span></span><span class=\"thr-echo\" id=\"sd-" + k +
         "-echo\" data-thr-echo=\"" + k + "\" data-thr-unit=\"" + Esc(v.unit) + "\">" +
         (level.set ? "= " + Esc(FormatValueWithUnit(v.unit, level.value)) : std::string()) +
         "</span></div><div class=\"sd-fld\"><label for=\"sd-" + k + "-dur\">sustained for</label><select id=\"sd-" + k +
         "-dur\" class=\"st-sel\" data-sd-" + k + "-dur>" + SustainOptions(level.sustain_s) + "</select></div></div>";
}

// The instance's level from the per-instance lists, else the sensor's.
const ThresholdLevel& InstanceLevel(const std::vector<ThresholdLevel>& list, size_t i, const ThresholdLevel& sensor) {
  return i < list.size() ? list[i] : sensor;
}

}  // namespace

std::string SensorThresholdDialog(const SensorView& v, const std::string& heading) {
  const bool below = v.op == "<";
  std::string out =
      "<div class=\"sd-dlg-wrap\" data-sd-dlg role=\"dialog\" aria-modal=\"true\" aria-labelledby=\"sd-dlg-h\">"
      "<div class=\"sd-dlg\"><header><h2 id=\"sd-dlg-h\">Edit thresholds — " +
      heading +
      "</h2><button type=\"button\" data-sd-close aria-label=\"Close\">&#10005;</button></header><div class=\"bd\">";
  if (v.instances.size() > 1) {
    out += "<div class=\"sd-fld\"><label for=\"sd-inst\">Applies to</label><select id=\"sd-inst\" class=\"st-sel\" "
           "data-sd-inst aria-describedby=\"sd-inst-note\"><option value=\"\" data-w=\"" +
           Esc(LevelValue(v.warning)) + "\" data-c=\"" + Esc(LevelValue(v.critical)) +
           "\">every instance (this sensor's thresholds)</option>";
    for (size_t i = 0; i < v.instances.size(); ++i) {
      const bool own = i < v.instance_own_thresholds.size() && v.instance_own_thresholds[i] != 0;
      // The page's chosen instance is the dialog's first choice too.
      const bool chosen = static_cast<int64_t>(i) == v.selected_index && v.selected_instance == v.instances[i];
      out += "<option value=\"" + Esc(v.instances[i]) + "\" data-w=\"" +
             Esc(LevelValue(InstanceLevel(v.instance_warning, i, v.warning))) + "\" data-c=\"" +
             Esc(LevelValue(InstanceLevel(v.instance_critical, i, v.critical))) + "\"" +
             (chosen ? " selected" : "") + ">" + Esc(v.instances[i]) +
             (own ? " only (its own thresholds now)" : " only") + "</option>";
    }
    out += "</select><span class=\"st-hint\" id=\"sd-inst-note\">One instance's own values override the sensor's for "
           "it; its direction and sustain times stay the sensor's. Leave a value empty to turn that level off for the "
           "instance. Unusual values are always the sensor's.</span></div>";
  }
  out += std::string("<div class=\"sd-fld\"><label for=\"sd-dir\">Trigger condition</label><select id=\"sd-dir\" "
                     "class=\"st-sel\" data-sd-dir><option value=\"gt\"") +
         (below ? "" : " selected") + ">value rises above the threshold</option><option value=\"lt\"" +
         (below ? " selected" : "") + ">value falls below the threshold</option></select></div>";
  out += LevelBlock(v, v.warning, "warn", "Warning at", "#e5a000");
  out += LevelBlock(v, v.critical, "crit", "Critical at", "#b50909");
  if ((v.value_type == "gauge" || v.value_type == "counter") && NormalizeUnitName(v.unit) != "bool" &&
      v.method != "flow") {
    out += "<div class=\"sd-unus\" role=\"group\" aria-labelledby=\"sd-unus-h\" data-sd-unusual><p class=\"sd-unus-h\" "
           "id=\"sd-unus-h\">Unusual values</p><div class=\"sd-fld\"><label for=\"sd-unw\">Warning when the value is "
           "unusual by</label><span class=\"sd-unitin\"><input id=\"sd-unw\" data-sd-unw type=\"number\" step=\"any\" "
           "min=\"0\" aria-describedby=\"sd-unus-hint\" value=\"" +
           Esc(LevelValue(v.warn_unusual)) +
           "\"><span>sigma</span></span></div><div class=\"sd-fld\"><label for=\"sd-unc\">Critical when the value is "
           "unusual by</label><span class=\"sd-unitin\"><input id=\"sd-unc\" data-sd-unc type=\"number\" step=\"any\" "
           "min=\"0\" aria-describedby=\"sd-unus-hint\" value=\"" +
           Esc(LevelValue(v.crit_unusual)) +
           "\"><span>sigma</span></span></div><p class=\"st-hint\" id=\"sd-unus-hint\" style=\"margin:0\">Judged "
           "against this sensor's own recent readings (" +
           Esc(BaselineLearningText(v.rate_state)) +
           "). Learning starts again when the instance selection changes or an instance was missing from a poll. "
           "Leave both empty to judge only the fixed thresholds.</p></div>";
  }
  if (!v.other_thresholds.empty()) {
    std::string carried;
    for (const SensorThresholdRow& row : v.other_thresholds) {
      if (!carried.empty()) carried += "; ";
      carried += SeverityTitle(row) + " when " + ThresholdConditionText(row, v.unit);
    }
    out += "<p class=\"st-hint\" id=\"sd-carried-note\" style=\"margin:0\">Also judged, and kept when you save: " +
           Esc(carried) + ".</p>";
  }
  out += std::string("<div class=\"sd-info\">Applies to this sensor only, from the next poll. History is unchanged. "
                     "The warning value must be ") +
         (below ? "above" : "below") +
         " the critical value.</div><p class=\"st-result\" data-sd-msg role=\"status\"></p></div><footer><button "
         "type=\"button\" class=\"st-act\" data-sd-reset>Reset to type defaults</button><span "
         "style=\"margin-left:auto\"></span><button type=\"button\" class=\"st-btn\" data-sd-close>Cancel</button>"
         "<button type=\"button\" class=\"st-btn st-btn-primary\" data-sd-save=\"" +
         Int64ToText(v.dpid) + "\">Save thresholds</button></footer></div></div>";
  return out;
}

std::string SensorLinkBase(const SensorView& v, bool withInstance) {
  std::string s = "dpid=" + Int64ToText(v.dpid) + "&amp;did=" + Int64ToText(v.did);
  if (withInstance && !v.selected_instance.empty()) s += "&amp;inst=" + Esc(PercentEncode(v.selected_instance));
  return s;
}

std::string PageStatusWord(const SensorView& v, int64_t now) {
  const int64_t interval = v.interval_s > 0 ? v.interval_s : 60;
  const bool stale = v.last_polled_at > 0 && now - v.last_polled_at > 3 * interval;
  if (stale) return "NO DATA";
  // A failing sensor has no value to show: it is failing, not without data.
  if (v.last_status == "error" && v.last_polled_at > 0) return SeverityBadge("error").label;
  if (HeadlineCount(v) == 0) return "NO DATA";
  if (v.last_status == "critical" || v.last_status == "error" || v.last_status == "warning")
    return SeverityBadge(v.last_status).label;
  return "OK";
}

const char* PageStatusColour(const std::string& word) {
  if (word == "CRITICAL" || word == "ERROR") return "#b50909";
  if (word == "WARNING") return "#e5a000";
  if (word == "NO DATA") return "#8d9297";
  return "#008817";
}

std::string SensorStatStrip(const SensorView& v, const std::string& coverageNote) {
  std::string out = "<div class=\"sd-stats\">";
  auto stat = [&](double x) { return v.has_stats ? Esc(FormatValueWithUnit(v.unit, x)) : std::string("—"); };
  if (v.op == "<") {
    std::string current = "—";
    const bool folded = v.headline_folded;
    if (folded ? v.headline.count > 0 : !v.values.empty()) {
      const double last = folded ? v.headline.last_value : v.values.back();
      if (std::isnan(last)) {
        current = Esc(folded ? NoReadingForInstance(v, v.headline.last_mark.chosen)
                             : NoReadingForColumn(v, static_cast<int64_t>(v.values.size()) - 1));
      } else {
        current = Esc(FormatValueWithUnit(v.unit, last));
        if (UnitLabel(v.unit) == "d" && last > 0 && HeadlineCount(v) > 0) {
          const int64_t expires = (folded ? v.headline.last_at : v.times.back()) + static_cast<int64_t>(last * 86400);
          current += " <small>expires " + FormatLocalTime("%d %b %Y", expires) + "</small>";
        }
      }
    }
    Stat(&out, "Current", false, current + coverageNote);
    Stat(&out, "Minimum", true, stat(v.min));
  } else {
    Stat(&out, "Average", false, stat(v.avg) + coverageNote);
    Stat(&out, "Maximum", true, stat(v.max));
  }
  Stat(&out, "Alerts raised", false, Int64ToText(v.alerts_in_window));
  std::string levels;
  if (!v.warning.set && !v.critical.set &&
      (v.warn_unusual.set || v.crit_unusual.set || !v.other_thresholds.empty())) {
    levels = Esc(SeverityThresholdText(v, false)) + " <small>/</small> " + Esc(SeverityThresholdText(v, true));
  } else {
    levels = LevelText(v.warning, v.unit) + " <small>/</small> " + LevelText(v.critical, v.unit);
  }
  Stat(&out, "Thresholds", false, levels);
  out += "</div>";
  return out;
}

std::string SensorRangeLinks(const SensorView& v, const std::string& tabsSuffix) {
  static const struct {
    const char* key;
    const char* label;
  } kRanges[] = {{"24h", "24 h"}, {"7d", "7 d"}, {"30d", "30 d"}, {"90d", "90 d"}, {"1y", "1 y"}};
  std::string out = "<div class=\"dd-range\" role=\"group\" aria-label=\"History range\" style=\"margin-left:12px\">";
  for (const auto& r : kRanges) {
    const bool current = !v.custom_window && v.range == r.key;
    out += "<a";
    if (current) out += " aria-current=\"true\"";
    out += " aria-label=\"Show " + std::string(r.label) + " of history" + (current ? " (showing now)" : "") +
           "\" href=\"/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + r.key + tabsSuffix + "\">" + r.label + "</a>";
  }
  out += "</div>";
  return out;
}

ChartScale SensorChartScale(double lo, double hi, const SensorView& v) {
  (void)lo;
  (void)hi;
  double low = 0, high = 1;
  if (v.has_stats) {
    low = std::min(v.min, 0.0);
    high = v.max;
  }
  if (v.instances.size() > 1 && v.has_instance_range) {
    if (v.has_stats) {
      low = std::min(v.instance_min, low);
      high = std::max(v.instance_max, high);
    } else {
      low = std::min(v.instance_min, 0.0);
      high = v.instance_max;
    }
  }
  if (v.critical.set) high = std::max(high, v.critical.value);
  if (v.warning.set) high = std::max(high, v.warning.value);
  if (!(low < high)) high = low + 1;
  ChartScale s;
  s.bottom = low;
  s.top = high * 1.06;
  s.step = NiceStep(s.top - s.bottom);
  return s;
}

std::string SensorHistorySvg(const SensorView& v, const PlotSeries* plot, int64_t from, int64_t to, ChartGaps* gaps,
                             const std::string& tabsSuffix, const std::string& headline) {
  const ChartScale s = SensorChartScale(0, 0, v);
  const double span = s.top - s.bottom;
  const double window = to > from ? static_cast<double>(to - from) : 1.0;
  std::string labels = "<div class=\"sd-yax\" aria-hidden=\"true\">";
  std::string body = GapPatternDefs();
  for (double y = s.bottom; y <= s.top + 0.01 * s.step; y += s.step) {
    const double frac = (y - s.bottom) / span;
    if (frac > 1) break;
    if (y > s.bottom)
      body += "<line x1=\"0\" y1=\"" + Fmt("%.1f", 200 - frac * 200) + "\" x2=\"600\" y2=\"" + Fmt("%.1f", 200 - frac * 200) +
              "\" stroke=\"#eef0f3\" stroke-width=\"1\"></line>";
    labels += "<span style=\"top:" + Fmt("%.2f", (1 - frac) * 100) + "%\">" +
              Esc(FormatValueOnScale(true, s.top, s.step, v.unit, y)) + "</span>";
  }
  labels += "</div>";
  std::string xlabels = "<div class=\"sd-xax\" aria-hidden=\"true\">";
  const int64_t step = SensorTimeStep(from, to);
  const char* pattern = SensorTimeLabelPattern(step);
  for (int64_t tick : SensorTimeTicks(from, to)) {
    const double frac = (tick - from) / window;
    if (frac <= 0.005 || frac >= 0.995) continue;
    body += "<line x1=\"" + Fmt("%.1f", frac * 600) + "\" y1=\"0\" x2=\"" + Fmt("%.1f", frac * 600) +
            "\" y2=\"200\" stroke=\"#eef0f3\" stroke-width=\"1\"></line>";
    xlabels += "<span style=\"left:" + Fmt("%.2f", frac * 100) + "%\">" + FormatLocalTime(pattern, tick) + "</span>";
  }
  xlabels += "</div>";
  body += GapSpanRectsHtml(v, *gaps);
  const ThresholdLevel* levels[2] = {&v.warning, &v.critical};
  for (int i = 0; i < 2; ++i) {
    if (!levels[i]->set) continue;
    const std::string y = Fmt("%.1f", 200 - (levels[i]->value - s.bottom) / span * 200);
    // to where the data ends, over a dark underlay that keeps it visible on
    // the hatching
    const std::string end = Fmt("%.1f", gaps->data_end_x);
    body += "<line x1=\"0\" y1=\"" + y + "\" x2=\"" + end + "\" y2=\"" + y +
            "\" stroke=\"#1b1b1b\" stroke-width=\"3.5\" stroke-dasharray=\"5 4\" opacity=\"0.55\"></line>";
    body += "<line x1=\"0\" y1=\"" + y + "\" x2=\"" + end + "\" y2=\"" + y + "\" stroke=\"" + (i ? "#b50909" : "#e5a000") +
            "\" stroke-width=\"1.5\" stroke-dasharray=\"5 4\" opacity=\"0.9\" data-sd-level=\"" +
            (i ? "critical" : "warning") + "\"></line>";
  }
  const bool multi = v.instances.size() > 1;
  auto yOf = [&](double value) { return 200 - (value - s.bottom) / span * 194 - 3; };
  auto xOf = [&](int64_t t) { return (t - from) / window * 600; };
  // one thin line per drawn instance, over the view's own columns
  const std::vector<size_t> drawn = DrawnInstances(v);
  for (size_t i : drawn) {
    if (i >= v.instance_values.size()) continue;
    const std::vector<double>& series = v.instance_values[i];
    const size_t n = v.times.size();
    std::string group = "<g data-sd-line=\"" + Int64ToText(static_cast<int64_t>(i)) + "\">";
    std::string points;
    int count = 0;
    size_t lastJ = 0;
    double lastX = 0, lastY = 0;
    const char* colour = kInstancePalette[i % 8];
    const bool dashed = i >= 8;
    auto flushLine = [&]() {
      FlushInstanceLine(&count, lastY, colour, dashed, &group, &points, lastX);
    };
    // a long window's line: at most two points a bucket of the window, from
    // the buckets the view kept or, when it kept the numbers, folded here
    const ChartFold* kept = v.lines_folded && i < v.instance_lines.size() && v.instance_lines[i].Started()
                                ? &v.instance_lines[i]
                                : nullptr;
    ChartFold local;
    if (!kept && v.to - v.from > kChartFoldLongestRawS) {
      local.Start(v.from, v.to);
      for (size_t c = 0; c < n && c < series.size(); ++c) local.Add(v.times[c], series[c]);
      kept = &local;
    }
    if (kept) {
      int64_t lastT = 0;
      for (const ChartFoldPoint& p : kept->Points()) {
        if (count > 0) {
          if (p.break_before || GapStartsIn(*gaps, lastT, p.t)) flushLine();
        } else if (p.break_before) {
          flushLine();
        }
        const double x = std::max(0.0, xOf(p.t));
        const double y = yOf(p.value);
        points += Fmt("%.1f", x) + "," + Fmt("%.1f", y) + " ";
        ++count;
        lastT = p.t;
        lastX = x;
        lastY = y;
      }
    }
    for (size_t j : kept ? std::vector<size_t>() : ThinnedIndices(series, std::min(n, series.size()))) {
      if (std::isnan(series[j])) {
        flushLine();
        continue;
      }
      if (count > 0) {
        for (size_t c = lastJ; c < j; ++c) {
          if ((c < gaps->gap_after.size() && gaps->gap_after[c]) || std::isnan(series[c])) {
            flushLine();
            break;
          }
        }
      }
      const double x = std::max(0.0, xOf(v.times[j]));
      const double y = yOf(series[j]);
      points += Fmt("%.1f", x) + "," + Fmt("%.1f", y) + " ";
      ++count;
      lastJ = j;
      lastX = x;
      lastY = y;
    }
    flushLine();
    group += InstanceFailureMarksHtml(v, static_cast<int64_t>(i), yOf, gaps);
    body += group + "</g>";
  }
  // the headline: runs of numeric readings, thinned to the lowest and the
  // highest of about 240 runs, broken where a value is missing or a no-data
  // stretch lies between
  std::vector<PlotPoint> drawnPoints;
  std::string dots;
  if (plot && plot->times && plot->values) {
    const auto& t = *plot->times;
    const auto& val = *plot->values;
    // the columns the gap analysis reads are the view's own
    const bool ownColumns = plot->times == &v.times;
    const HeadlineDigest* folded = plot->folded;
    const size_t n = folded ? static_cast<size_t>(folded->count) : std::min(t.size(), val.size());
    const double firstValue = folded ? folded->first_value : n > 0 ? val[0] : 0;
    const double lastValue = folded ? folded->last_value : n > 0 ? val[n - 1] : 0;
    const size_t k = n / 240 + 1;
    const bool withDots = (n + k - 1) / k <= 150;
    const std::string width = multi ? "3" : "2";
    const std::string dash = multi && v.polarity_kind == 1 ? " stroke-dasharray=\"7 4\"" : "";
    std::string run;
    int runCount = 0;
    size_t lastJ = 0;
    bool haveLast = false;
    auto flush = [&]() {
      if (runCount >= 2) {
        body += "<polyline points=\"" + run + "\" fill=\"none\" stroke=\"" + headline + "\" stroke-width=\"" + width +
                "\"" + dash + (multi ? " data-sd-headline" : "") + "></polyline>";
      } else if (runCount == 1) {
        double x = 0, y = 0;
        ParseValuePair(run.c_str(), &x, &y);
        body += "<line x1=\"" + Fmt("%.1f", x - 1.2) + "\" y1=\"" + Fmt("%.1f", y) + "\" x2=\"" + Fmt("%.1f", x + 1.2) +
                "\" y2=\"" + Fmt("%.1f", y) + "\" stroke=\"" + headline + "\" stroke-width=\"" + width +
                "\" data-sd-lone></line>";
      }
      run.clear();
      runCount = 0;
    };
    auto add = [&](double x, double y) {
      if (runCount) run += " ";
      run += Fmt("%.1f", x) + "," + Fmt("%.1f", y);
      ++runCount;
    };
    auto point = [&](int64_t at, double value, const ChartFoldMark* mark) {
      const double x = xOf(at);
      const double y = yOf(value);
      add(x, y);
      drawnPoints.push_back({at, value, PointText(v, value, mark)});
      if (withDots)
        dots += "<span class=\"sd-dot\" style=\"left:" + Fmt("%.2f", x / 600 * 100) + "%;top:" +
                Fmt("%.2f", y / 200 * 100) + "%;background:" + headline + "\"></span>";
    };
    // the line starts at the reading before the window when there is one
    if (v.has_before && !gaps->gap_before && !std::isnan(v.before_value) && n > 0 && !std::isnan(firstValue))
      add(xOf(v.before_at), yOf(v.before_value));
    if (to - from > kChartFoldLongestRawS) {
      // a long window: the lowest and the highest reading of each of the
      // chart's buckets, from the view's buckets when it kept the series
      // so, else folded here; broken where a reading without a number or a
      // no-data stretch lies between two points
      MarkedChartFold local;
      if (!folded) {
        local.Start(from, to);
        for (size_t c = 0; c < n; ++c) local.Add(t[c], val[c], ownColumns ? MarkOfColumn(v, c) : ChartFoldMark{});
      }
      int64_t lastT = 0;
      for (const MarkedChartFold::Point& p : (folded ? folded->line : local).Points()) {
        if (haveLast && (p.point.break_before || GapStartsIn(*gaps, lastT, p.point.t))) flush();
        point(p.point.t, p.point.value, ownColumns ? &p.mark : nullptr);
        lastT = p.point.t;
        haveLast = true;
      }
    } else {
      for (size_t j : ThinnedIndices(val, n)) {
        if (std::isnan(val[j])) {
          flush();
          continue;
        }
        if (haveLast && runCount > 0) {
          for (size_t c = lastJ; c < j; ++c) {
            if ((ownColumns && c < gaps->gap_after.size() && gaps->gap_after[c]) || std::isnan(val[c])) {
              flush();
              break;
            }
          }
        }
        const ChartFoldMark mark = MarkOfColumn(v, j);
        point(t[j], val[j], ownColumns ? &mark : nullptr);
        lastJ = j;
        haveLast = true;
      }
    }
    if (v.has_after && !gaps->gap_after_window && !std::isnan(v.after_value) && n > 0 && !std::isnan(lastValue) &&
        runCount > 0)
      add(xOf(v.after_at), yOf(v.after_value));
    flush();
  }
  body += TrailingEndLineHtml(v, *gaps);
  const std::string summary = ChartSpokenSummary(v, *gaps, static_cast<int64_t>(drawn.size()));
  std::string pts;
  for (const PlotPoint& p : drawnPoints) {
    if (!pts.empty()) pts += ";";
    pts += Int64ToText(p.t) + ":" + Fmt("%.6g", p.value) + ":" + p.text;
  }
  const std::string base = "/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + Esc(v.range) + "&amp;res=" +
                           Esc(v.res);
  const std::string position =
      v.custom_window ? "&amp;from=" + Int64ToText(from) + "&amp;to=" + Int64ToText(to) : "&amp;anchor=" + Int64ToText(to);
  std::string out = "<div class=\"sd-plotwrap\">" + labels;
  if (!drawnPoints.empty())
    out += "<span id=\"sd-plot-help\" class=\"sd-sr\">Left and Right arrow keys step through the plotted readings, "
           "Page Up and Page Down jump a tenth of them, Home and End go to the oldest and the newest; Enter, or a "
           "click on a point, shows that reading in the Readings table.</span>";
  out += "<div class=\"sd-plot\" data-sd-plot data-t0=\"" + Int64ToText(from) + "\" data-t1=\"" + Int64ToText(to) +
         "\" data-scale=\"" + Fmt("%.6g", s.bottom) + ":" + Fmt("%.6g", s.top) + "\" data-ext=\"" +
         (v.has_history ? Int64ToText(v.first_sample_at) + ":" + Int64ToText(v.last_sample_at) : std::string()) +
         "\" data-unit=\"" + Esc(v.unit) + "\" data-pts=\"" + Esc(pts) + "\" data-zoom-url=\"" + base + tabsSuffix +
         "\" data-at-url=\"" + base + position + tabsSuffix + "\" data-bucket=\"" +
         Int64ToText(ResolutionSeconds(v.res)) + "\"";
  if (!drawnPoints.empty()) {
    const PlotPoint& newest = drawnPoints.back();
    out += " tabindex=\"0\" role=\"slider\" aria-label=\"Reading on the history plot\" aria-describedby=\"sd-plot-help "
           "sd-hist-img\" aria-valuemin=\"0\" aria-valuemax=\"" +
           Int64ToText(static_cast<int64_t>(drawnPoints.size()) - 1) + "\" aria-valuenow=\"" +
           Int64ToText(static_cast<int64_t>(drawnPoints.size()) - 1) + "\" aria-valuetext=\"" +
           Esc(FormatValueWithUnit(v.unit, newest.value) + " at " + FormatLocalTime("%d %b %H:%M:%S", newest.t)) +
           "\"";
  }
  out += "><svg id=\"sd-hist-img\" width=\"100%\" height=\"200\" viewBox=\"0 0 600 200\" "
         "preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" +
         Esc(summary) + "\">" + body + "</svg>" + dots + "<div class=\"sd-sel\" data-sd-sel hidden></div></div>" +
         xlabels + "</div>";
  const std::string legend = GapLegendEntriesHtml(*gaps);
  out += "<div class=\"sd-glegend\">" + legend +
         "<span class=\"sd-hint\">drag across the graph to zoom into a time window; click a point to find its "
         "reading" +
         (UnitLabel(v.unit).empty() ? std::string() : " · values in " + Esc(UnitLabel(v.unit))) + "</span></div>";
  out += InstanceLegendHtml(v, drawn, headline, tabsSuffix, from, to);
  return out;
}

namespace {

void Kv(std::string* out, const std::string& key, const std::string& value, const char* extra = "") {
  *out += std::string("<div class=\"rp-kv\"") + extra + "><span>" + key + "</span><b>" + value + "</b></div>";
}

}  // namespace

std::string SensorRailCards(const SensorView& v, int64_t now) {
  std::string out = "<section class=\"sd-card st-card-pad\" aria-label=\"Thresholds and alerting\"><h3 class=\"dd-h3\">"
                    "Thresholds &amp; alerting</h3>";
  const std::string direction = v.op == "<" ? "below" : "above";
  const struct {
    const ThresholdLevel* level;
    const char* key;
  } fixed[] = {{&v.warning, "Warning"}, {&v.critical, "Critical"}};
  for (const auto& f : fixed)
    if (f.level->set)
      Kv(&out, f.key,
         direction + " " + Esc(FormatValueWithUnit(v.unit, f.level->value)) + ForSustain(f.level->sustain_s));
  const struct {
    const ThresholdLevel* level;
    const char* key;
  } unusual[] = {{&v.warn_unusual, "Warning"}, {&v.crit_unusual, "Critical"}};
  for (const auto& u : unusual)
    if (u.level->set)
      Kv(&out, u.key,
         "when unusual by " + Esc(FormatValueWithUnit("sigma", u.level->value)) + ForSustain(u.level->sustain_s));
  if (v.warn_unusual.set || v.crit_unusual.set) {
    Kv(&out, "Unusual values", Esc(BaselineLearningText(v.rate_state)), " data-sd-learn");
    out += "<p class=\"st-hint\" style=\"margin:0\">Learning starts again when the instance selection changes or an "
           "instance was missing from a poll.</p>";
  }
  for (const SensorThresholdRow& row : v.other_thresholds)
    Kv(&out, Esc(SeverityTitle(row)),
       "when " + Esc(ThresholdConditionText(row, v.unit)) + ForSustain(row.sustain_s), " data-sd-carried");
  if (!v.warning.set && !v.critical.set && !v.warn_unusual.set && !v.crit_unusual.set && v.other_thresholds.empty())
    out += "<p class=\"st-hint\" style=\"margin:0\">record-only \xE2\x80\x94 no thresholds set, so its values never "
           "alert; a collection that fails still raises an alert</p>";
  Kv(&out, "Source", v.own_thresholds ? "this sensor (override)" : "type default");
  std::string channels;
  for (const std::string& c : v.channels) channels += (channels.empty() ? "" : " \xC2\xB7 ") + Esc(c);
  Kv(&out, "Notify", channels.empty() ? std::string("\xE2\x80\x94 no channels enabled") : channels);
  std::string fired;
  for (auto it = v.alerts.rbegin(); it != v.alerts.rend(); ++it) {
    if (it->raised_at < now - 86400) continue;
    fired += (fired.empty() ? "" : " \xC2\xB7 ") + FormatLocalTime("%H:%M", it->raised_at) + " " +
             SeverityBadge(it->severity).label;
  }
  if (!fired.empty()) Kv(&out, "Fired today", fired);
  out += "</section><section class=\"sd-card st-card-pad\" aria-label=\"Sensor settings\"><h3 class=\"dd-h3\">Sensor "
         "settings</h3>";
  Kv(&out, "Source", v.method.empty() ? std::string("\xE2\x80\x94") : Esc(v.method));
  if (!v.oid.empty())
    out += "<div class=\"rp-kv\"><span>OID</span><b class=\"st-mono\">" + Esc(v.oid) + "</b></div>";
  std::string interval = Int64ToText(v.interval_s > 0 ? v.interval_s : v.default_interval_s) + " s";
  if (v.interval_s > 0 && v.default_interval_s > 0 && v.interval_s != v.default_interval_s)
    interval += " \xE2\x80\x94 overrides the default " + Int64ToText(v.default_interval_s) + " s";
  Kv(&out, "Interval", interval);
  if (!v.has_history || v.first_sample_at <= 0)
    Kv(&out, "Device history", "\xE2\x80\x94 no samples stored yet");
  else
    Kv(&out, "Device history",
       "stored since " + FormatLocalTime("%d %b %Y", v.first_sample_at) + " <small>(" +
           SustainText(std::max<int64_t>(0, now - v.first_sample_at)) + ")</small>");
  // Threshold breaches and failed collections alike: a failure is named as
  // one, not as a breach.
  out += "</section><section class=\"sd-card st-card-pad\" aria-label=\"Alert history\"><h3 "
         "class=\"dd-h3\">Alert history</h3>";
  if (v.alerts.empty()) {
    const int64_t since = v.alerts_since > 0 ? v.alerts_since : now - 7776000;
    std::string sentence;
    if (v.created_at > since)
      sentence = "no alerts raised since " + FormatLocalTime("%d %b %Y", v.created_at) +
                 ", when this sensor was added to this device";
    else if (v.has_history && v.first_sample_at > now - 7776000)
      sentence = "no alerts raised since " + FormatLocalTime("%d %b %Y", v.first_sample_at) +
                 ", when this device's stored history begins";
    else
      sentence = "no alerts raised for this sensor in the 90 days of records Norvane has (this sensor's own history "
                 "may be shorter)";
    if (v.unobserved_s > 0)
      sentence += " \xE2\x80\x94 the Norvane service itself was stopped, paused or network-blind for " +
                  SustainText(v.unobserved_s) + " of that time";
    out += "<p class=\"st-hint\" style=\"margin:0\">" + sentence + "</p>";
  } else {
    for (size_t i = 0; i < v.alerts.size() && i < 8; ++i) {
      const SensorAlertRow& a = v.alerts[i];
      const std::string word = SeverityBadge(a.severity).label;
      out += "<div class=\"sd-br\"><span class=\"t\">" + FormatLocalTime("%d %b %H:%M", a.raised_at) +
             "</span><span class=\"sd-tchip\" style=\"" + BadgeStyle(word) + "\">" + word + "</span><span>" +
             Esc(a.message.empty() ? std::string("threshold crossed") : IncidentCauseText(a.message)) +
             (a.cleared_at <= 0 ? std::string(" \xE2\x80\x94 still open")
                                : " \xE2\x80\x94 cleared after " + SustainText(a.cleared_at - a.raised_at)) +
             "</span></div>";
    }
  }
  return out + "</section>";
}

std::string SensorPanZoomGroup(const SensorView& v, const std::string& tabsSuffix) {
  std::string out =
      "<div class=\"dd-range sd-panzoom\" role=\"group\" aria-label=\"Pan and zoom\" style=\"margin-left:auto\">"
      "<button type=\"button\" data-sd-pl title=\"Pan back in time (half a window)\" aria-label=\"Pan left\">&#9664;"
      "</button><button type=\"button\" data-sd-pr title=\"Pan forward in time (half a window)\" aria-label=\"Pan "
      "right\">&#9654;</button><button type=\"button\" data-sd-zout title=\"Zoom out (double the window)\" "
      "aria-label=\"Zoom out\">\xE2\x88\x92</button><button type=\"button\" data-sd-zin title=\"Zoom in (halve the "
      "window)\" aria-label=\"Zoom in\">+</button>";
  if (v.custom_window)
    out += "<a href=\"/sensor?" + SensorLinkBase(v, true) + "&amp;range=" + Esc(v.range) + "&amp;res=" + Esc(v.res) +
           tabsSuffix + "\">Reset</a>";
  else
    out += "<span class=\"dis\" aria-disabled=\"true\">Reset</span>";
  return out + "</div>";
}

void SensorPage(const std::string& userName, const SensorView& v, const std::string& tabsSuffix, std::string* out,
                const std::string& tabsBar, int64_t now, const SensorPageReadings& readings) {
  if (!out) return;
  const std::string version = WebAssetsVersion();
  const int64_t from = WindowFrom(v, now), to = WindowTo(v, now);
  const std::string heading = Heading(v);
  const std::string devices = DevicesLink(tabsSuffix);
  *out += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
          "content=\"width=device-width, initial-scale=1\"><title>";
  *out += (v.found ? heading + " — " + Esc(v.device_name) : std::string("Sensor")) + " — Norvane</title>";
  *out += "<link rel=\"stylesheet\" href=\"/nv-fonts.css?v=" + Esc(version) + "\"><style>" + Asset("nv-sensor.css") +
          "</style><script>" + Asset("nv-textsize.js") + "</script>";
  if (v.found) AppendDeviceTabsScript(out);
  *out += "</head><body data-nv-login=\"/login\"><a class=\"skip-link\" href=\"#sd-content\">Skip to content</a>"
          "<div class=\"nv-shell\">";
  AppendHeader(out, userName, version);
  *out += "<main id=\"sd-content\" class=\"sd-wrap\" tabindex=\"-1\">" + tabsBar;
  if (!v.found && v.read.Failed()) {
    *out += DbReadFailureBannerHtml(v.read.Failure(),
                                    "This sensor could not be read, so it is not shown; it was not removed. Reload "
                                    "the page once the database answers.") +
            "<p><a href=\"" + devices + "\">Back to Devices</a></p></main></div></body></html>";
    return;
  }
  if (!v.found) {
    *out += "<p>Sensor not found. <a href=\"" + devices + "\">Back to Devices</a></p></main></div></body></html>";
    return;
  }
  *out += "<nav class=\"dd-crumb\" aria-label=\"Breadcrumb\"><a href=\"" + devices + "\">Devices</a>";
  if (!v.group_name.empty()) *out += " › <span>" + Esc(v.group_name) + "</span>";
  *out += " › <a href=\"/device?did=" + Int64ToText(v.did) + tabsSuffix + "\">" + Esc(v.device_name) + "</a> › <b>" +
          heading + "</b></nav>";
  const std::string word = PageStatusWord(v, now);
  *out += "<div class=\"sd-title\"><span class=\"m\" style=\"background:" + std::string(PageStatusColour(word)) +
          "\" aria-hidden=\"true\"></span><h1>" + heading + "</h1><span class=\"sd-chip\" style=\"" + BadgeStyle(word) +
          "\">" + word + "</span>";
  if (word == "ERROR" && v.last_value.empty()) {
    // Why it fails, from its open alert, in place of a value it has not.
    const SensorAlertRow* failure = OpenFailure(v);
    *out += "<span class=\"sd-last\" data-sd-failing>" +
            (failure ? Esc(IncidentCauseText(failure->message)) + " \xE2\x80\x94 failing since " +
                           FormatLocalTime("%H:%M", failure->raised_at)
                     : "collection failed at " + FormatLocalTime("%H:%M", v.last_polled_at)) +
            "</span>";
  } else if (!v.last_value.empty()) {
    *out += "<span class=\"sd-last\">last value " + Esc(FormatValueText(v.last_value, v.unit)) + " at " +
            FormatLocalTime("%H:%M", v.last_polled_at) + "</span>";
  }
  *out += "<span class=\"sd-acts\"><a class=\"st-btn\" href=\"/api/sensor.csv?dpid=" + Int64ToText(v.dpid) +
          "&amp;range=" + Esc(v.range) + WindowSuffix(v, from, to) +
          "\">Export CSV</a><button type=\"button\" class=\"st-btn st-btn-primary\" data-sd-open>Edit thresholds…"
          "</button></span></div>";
  if (v.read.Failed()) {
    *out += DbReadFailureBannerHtml(v.read.Failure(),
                                    "Part of this sensor could not be read (its thresholds, alerts, places or "
                                    "notification channels), so what is shown below may be incomplete. Reload the "
                                    "page once the database answers.");
  }
  if (!v.place_note.empty())
    *out += "<p class=\"sd-place\">This place is stopped: " + Esc(v.place_note) +
            ". Remove it on the <a href=\"/device/sensors?did=" + Int64ToText(v.did) + tabsSuffix +
            "\">Manage sensors</a> page.</p>";
  if (!v.other_places.empty()) {
    *out += "<p class=\"sd-place\" data-sd-also>Also monitored from: ";
    for (size_t i = 0; i < v.other_places.size(); ++i) {
      if (i) *out += ", ";
      *out += "<a href=\"/sensor?dpid=" + Int64ToText(v.other_places[i].dpid) + "&amp;did=" + Int64ToText(v.did) +
              tabsSuffix + "\">" + Esc(v.other_places[i].label) + "</a>";
    }
    *out += "</p>";
  }
  *out += "<div class=\"sd-grid\"><div class=\"sd-main\"><section class=\"sd-card\" aria-labelledby=\"sd-hist-h\">"
          "<div class=\"sd-card-h\"><h2 id=\"sd-hist-h\">History</h2>" +
          SensorPanZoomGroup(v, tabsSuffix) + SensorRangeLinks(v, tabsSuffix) + "</div>";
  ChartGaps gaps;
  AnalyzeChartGaps(v, &gaps);
  *out += SlowCollectionNoticeHtml(v, gaps) + SensorStatStrip(v, CoverageNoteHtml(v, gaps)) +
          SensorHistorySvg(v, readings.plot, from, to, &gaps, tabsSuffix, HeadlineColour(word)) + "</section>";
  AppendReadingsCard(out, v, readings, tabsSuffix, from, to, gaps);
  *out += "</div><div class=\"sd-rail\">" + SensorRailCards(v, now) + "</div></div>" + SensorThresholdDialog(v, heading) + "</main></div><script src=\"/nv-ui.js?v=" +
          Esc(version) + "\"></script><script>" + Asset("nv-sensor-dialog.js") + "</script><script>" +
          Asset("nv-sensor-plot.js") + "</script></body></html>";
}
