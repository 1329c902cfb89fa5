// The device page's document: head and top bar, the not-found page, title
// with status and monitoring chips, notices and banners, the Sensors card
// (availability row, sensor rows with their charts, legend and time axis),
// the events card and the rail (availability, availability source,
// identity, monitoring, groups), then the page scripts. Every text from the
// database or a device passes through HtmlEscapeInto.
#include "pages/device/render/device_page_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "alerts/incidents/severity_words.h"
#include "collect/results/collection_advice.h"
#include "flows/attribution/device_flow_states.h"
#include "flows/attribution/flow_attribution.h"
#include "inventory/catalog/sensor_categories.h"
#include "inventory/devices/device_text_rules.h"
#include "inventory/status/availability_counts.h"
#include "inventory/status/device_status.h"
#include "pages/device/data/device_page_format.h"
#include "pages/device/data/device_page_model.h"
#include "pages/device/data/device_sensor_rules.h"
#include "pages/device/render/availability_strip.h"
#include "pages/device/render/device_history_chart.h"
#include "pages/events/observation.h"
#include "pages/frame/page_escape.h"
#include "service/text/utf8_cut.h"
#include "poll/pass/due_sensor_row.h"
#include "poll/reach/vantage_view.h"
#include "web/access/accounts/tiers.h"
#include "web/format/value_format.h"
#include "web/server/db_read_failure.h"
#include "web/server/web_assets.h"

using devicepage::FormatAgo;
using devicepage::FormatClockTime;
using devicepage::FormatDayDate;
using devicepage::FormatDayTime;
using devicepage::FormatDurationDhm;

namespace {

constexpr int64_t kThirtyDays = 2592000;

std::string Esc(const std::string& text) {
  std::string out;
  HtmlEscapeInto(text, &out);
  return out;
}

std::string Num(int64_t v) { return std::to_string(v); }

std::string Asset(const char* name) {
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!WebAssetGet(name, &data, &size) || !data) return std::string();
  return std::string(reinterpret_cast<const char*>(data), size);
}

void Script(std::string* out, const char* asset) {
  *out += "<script>";
  *out += Asset(asset);
  *out += "</script>";
}

// Values every part of the page reads, derived once.
struct Page {
  const DevicePageModel& m;
  const DevicePageViewer& v;
  int64_t now = 0;
  int64_t range = 0;
  int64_t from = 0;
  std::string name;   // escaped
  std::string group;  // escaped
  std::string word;
  std::string colour;
  bool down = false;
  bool degraded = false;
  bool marked = false;
  bool hasReachSource = false;
  std::string tabs;
  std::string version;
  bool frozen = false;
  bool stale = false;
  bool renamable = false;
  std::string owner;
};

bool ChosenSource(const DevicePageSensor& s) { return IsReachSensorCode(s.avail_role); }

// When the sensor's newest reading was taken: its series' newest point (a
// pass writes its readings at the time it ran), else the poll's slot the
// sensor row keeps (which may lie up to an interval before it).
int64_t NewestReadingAt(const DevicePageSensor& s) {
  for (size_t i = std::min(s.chart_times.size(), s.chart_values.size()); i-- > 0;)
    if (!std::isnan(s.chart_values[i])) return s.chart_times[i];
  return s.last_polled_at;
}

// Whether any sensor of the device can tell whether it answers (the
// service's own readings of itself cannot).
bool HasAvailabilityEvidence(const DevicePageModel& m) {
  for (const DevicePageSensor& s : m.sensors)
    if (!IsAvailExcludedMethod(s.method.c_str()) && (s.primary_dpid <= 0 || ChosenSource(s))) return true;
  return false;
}

// Why no availability figure is shown: not monitored, monitored with no
// sensor that can tell, or monitored with no reading of it yet.
std::string NoAvailabilityText(const DevicePageModel& m, const char* unmonitored, const char* unmeasured,
                               const char* awaited) {
  if (!m.is_monitored) return unmonitored;
  return HasAvailabilityEvidence(m) ? awaited : unmeasured;
}

// A device added by hand is stored as first and last seen when it was added:
// only a later sighting was a discovery's.
bool SeenByDiscovery(const DevicePageModel& m) {
  return m.last_seen_at > 0 && (!m.is_custom || m.last_seen_at > m.first_discovered_at);
}

std::string SensorsLink(const Page& p) { return "/device/sensors?did=" + Num(p.m.did) + p.tabs; }

void Head(const Page& p, std::string* out) {
  *out += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
          "content=\"width=device-width, initial-scale=1\"><title>";
  *out += p.name + " — Norvane</title><link rel=\"stylesheet\" href=\"/nv-fonts.css?v=" + Esc(p.version) +
          "\"><style>" + Asset("nv-device.css") + "</style>";
  Script(out, "nv-textsize.js");
  if (p.m.found) Script(out, "nv-device-tabs.js");
  *out += "</head><body data-nv-login=\"/login\" data-nv-tier=\"" + Esc(p.v.tier) + "\">";
}

void TopBar(const Page& p, std::string* out) {
  *out += "<a class=\"skip-link\" href=\"#dd-content\">Skip to content</a><div class=\"nv-shell\">"
          "<header class=\"nv-hdr\"><span class=\"nv-brand\"><img class=\"nv-bnr\" src=\"/nv-bnr.png?v=" +
          Esc(p.version) +
          "\" alt=\"Norvane\" width=\"157\" height=\"36\"></span><nav class=\"nv-nav\" aria-label=\"Primary\">"
          "<a href=\"/\">Dashboard</a><a href=\"/devices\" aria-current=\"page\">Devices</a>"
          "<a href=\"/alerts\">Alerts</a><a href=\"/events\">Events</a><a href=\"/flows\">Flows</a>"
          "<a href=\"/reports\">Reports</a></nav><div class=\"nv-hdr-right\">";
  if (TierRank(p.v.tier) != 1) {
    *out += "<a class=\"nv-hset\" href=\"/settings\"><span aria-hidden=\"true\">&#9881;</span> Settings</a>";
  }
  *out += "<div class=\"nv-textsize\" role=\"group\" aria-label=\"Text size\"><span aria-hidden=\"true\">Text</span>"
          "<button type=\"button\" class=\"nv-ts\" data-textsize=\"normal\" aria-pressed=\"true\" "
          "title=\"Normal text size\">A<span class=\"nv-sr-only\"> Normal</span></button>"
          "<button type=\"button\" class=\"nv-ts\" data-textsize=\"large\" aria-pressed=\"false\" "
          "title=\"Large text size\">A<span class=\"nv-sr-only\"> Large</span></button>"
          "<button type=\"button\" class=\"nv-ts\" data-textsize=\"xlarge\" aria-pressed=\"false\" "
          "title=\"Extra large text size\">A<span class=\"nv-sr-only\"> Extra large</span></button></div>"
          "<div class=\"nv-user\">";
  *out += p.v.display_name.empty() ? std::string("operator") : Esc(p.v.display_name);
  *out += "</div><a class=\"nv-hset\" href=\"/logout\" title=\"Sign out of the console\">Sign out</a></div></header>"
          "<main class=\"dd-wrap\" id=\"dd-content\" tabindex=\"-1\">";
  *out += p.v.tabs_bar_html;
}

// The device could not be read: never "not found". Its last known name and
// status when the status roll-up still holds them.
void Unread(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  const std::string title = m.last_known_at > 0 ? p.name : "device " + Num(m.did);
  *out += "<nav class=\"dd-crumb\" aria-label=\"Breadcrumb\"><ol><li><a href=\"/devices\">Devices</a></li><li>"
          "<span aria-hidden=\"true\">&nbsp;&rsaquo;&nbsp;</span><b aria-current=\"page\">" + title +
          "</b></li></ol></nav><div class=\"dd-title\"><h1>" + title + "</h1></div>";
  std::string text = "This device could not be read, so it is not shown; it was not removed.";
  if (m.last_known_at > 0 && !m.status.empty()) {
    text += " Its last known status, as of " + FormatHourMinute(m.last_known_at) + ": " +
            devicepage::DeviceStatusChip(m.status, nullptr) + ".";
  }
  *out += DbReadFailureBannerHtml(m.read.Failure(), text + " Reload the page once the database answers.");
  *out += "<p style=\"margin:10px 0 0\"><a class=\"lnk\" href=\"/devices\">Back to all devices</a><span "
          "aria-hidden=\"true\"> →</span></p></main></div></body></html>";
}

void NotFound(const Page& p, std::string* out) {
  *out +=
      "<nav class=\"dd-crumb\" aria-label=\"Breadcrumb\"><ol><li><a href=\"/devices\">Devices</a></li><li>"
      "<span aria-hidden=\"true\">&nbsp;&rsaquo;&nbsp;</span><b aria-current=\"page\">Not found</b></li></ol>"
      "</nav><div class=\"dd-title\"><h1>Device not found</h1></div><section class=\"st-card st-card-pad\" "
      "aria-label=\"Device not found\"><p>";
  // The id as the link gave it: "abc" is no id at all, not device 0.
  const std::string& asked = p.m.asked_id;
  const bool number =
      !asked.empty() && asked.size() <= 18 && asked.find_first_not_of("0123456789") == std::string::npos;
  if (number) {
    *out += "There is no device with id <b class=\"st-mono\">" + HtmlEscape(asked) + "</b>";
  } else if (asked.empty()) {
    *out += "The link names no device (it has no device id)";
  } else {
    *out += "The link names no device: <b class=\"st-mono\">" + HtmlEscape(CutUtf8(asked, 40)) + "</b> is no device id";
  }
  *out +=
      ". It may have been removed, or the link may be wrong.</p><p style=\"margin:10px 0 0\"><a class=\"lnk\" "
      "href=\"/devices\">Back to all devices</a><span aria-hidden=\"true\"> →</span></p></section></main></div>"
      "</body></html>";
}

std::string FrozenText(const Page& p, const char* lastWords) {
  const DevicePageModel& m = p.m;
  if (m.never_beat || m.observe_since <= 0) {
    return std::string("Norvane is starting up — no poll cycle has run yet; ") + lastWords +
           " recorded state, not yet re-observed";
  }
  return "Statuses frozen since " + FormatClockTime(m.observe_since) + " — Norvane is " +
         (m.blind ? "network-blind (its own link is down)" : "not observing (stopped or paused)") + "; " + lastWords +
         " known state, not the current one";
}

void TitleBlock(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  *out += "<nav class=\"dd-crumb\" aria-label=\"Breadcrumb\"><ol><li><a href=\"";
  *out += p.tabs.size() > 5 ? "/devices?" + p.tabs.substr(5) : std::string("/devices");
  *out += "\">Devices</a></li>";
  if (!m.group_name.empty()) {
    *out += "<li><span aria-hidden=\"true\">&nbsp;›&nbsp;</span><span>" + p.group + "</span></li>";
  }
  *out += "<li><span aria-hidden=\"true\">&nbsp;›&nbsp;</span><b aria-current=\"page\">" + p.name +
          "</b></li></ol></nav>";
  *out += "<div class=\"dd-title\"><span class=\"dd-sq\" aria-hidden=\"true\" style=\"background:" + p.colour +
          "\"></span><h1 data-dd-name>" + p.name + "</h1>";
  if (p.renamable) {
    *out += "<button type=\"button\" class=\"dd-btn\" data-dd-rename aria-label=\"Rename this device\">Rename</button>"
            "<span class=\"dd-renameform\" data-dd-renameform hidden><label class=\"nv-sr-only\" "
            "for=\"dd-rename-in\">Device name</label><input type=\"text\" id=\"dd-rename-in\" data-dd-rename-in "
            "maxlength=\"256\" autocomplete=\"off\" spellcheck=\"false\" aria-describedby=\"dd-rename-status\" "
            "value=\"" +
            p.name +
            "\"><button type=\"button\" class=\"dd-btn primary\" data-dd-rename-save>Save</button><button "
            "type=\"button\" class=\"dd-btn\" data-dd-rename-cancel>Cancel</button></span><span "
            "class=\"dd-renamestatus\" id=\"dd-rename-status\" data-dd-rename-status role=\"status\"></span>";
  } else if (!p.owner.empty()) {
    *out += "<span class=\"dd-nameowner\">" + Esc(p.owner) + " maintains this device&#39;s name.</span>";
  }

  // Status chip.
  std::string style;
  if (p.degraded) {
    style = "background:#fff;color:#b50909;border:1px solid #b50909";
  } else {
    style = "background:" + p.colour + (p.marked ? ";color:#1b1b1b" : "");
  }
  if (p.frozen) {
    style = "background:#fff;color:" + std::string(p.marked ? "#1b1b1b" : p.colour) + ";border:1px dashed " + p.colour;
  }
  std::string title;
  if (p.frozen) {
    title = FrozenText(p, "this is the last");
  } else if (p.stale) {
    title = "Last observed " + FormatClockTime(m.observed_at) +
            " — older than 3 poll intervals; this may not be the current state";
  }
  *out += "<span class=\"dd-chip\"";
  if (!title.empty()) *out += " title=\"" + Esc(title) + "\"";
  *out += " style=\"" + style + "\">" + p.word;
  if (p.stale) *out += " · as of " + FormatClockTime(m.observed_at);
  *out += "</span>";
  *out += m.is_monitored
              ? "<span class=\"dd-chip\" style=\"background:#008817\">MONITORED</span>"
              : "<span class=\"dd-chip\" style=\"background:#fff;color:#71767a;border:1px solid #71767a\">NOT "
                "MONITORED</span>";

  // Discovered name.
  if (!m.sys_name.empty() && m.sys_name != m.display_name) {
    *out += "<span class=\"dd-discname\">Discovered as <b>" + Esc(m.sys_name) + "</b>";
    if (m.sys_name_seen_at > 0) *out += " at " + FormatDayTime(m.sys_name_seen_at);
    if (!m.discovery_methods.empty()) {
      *out += "<span class=\"dd-discsrc\">· seen by " + Esc(m.discovery_methods) + "</span>";
    }
    if (p.renamable) {
      *out += "<button type=\"button\" class=\"dd-btn\" data-dd-adopt=\"" + Num(m.did) +
              "\" aria-label=\"Use discovered name " + Esc(m.sys_name) +
              " for this device\">Use discovered name</button>";
    }
    *out += "</span>";
  }
  if (p.frozen) {
    *out += "<span class=\"dd-frozen\" role=\"status\" data-dd-frozen><i aria-hidden=\"true\"></i>" +
            Esc(FrozenText(p, "the status above is the last")) + "</span>";
  }

  // Since line.
  std::string since;
  const int64_t outageFrom = OutageSince(m);
  if (p.down && outageFrom > 0) {
    since = OutageSinceNote(m, p.from, p.now);
    if (!m.down_since_observation_start) since += " · " + FormatDurationDhm(p.now - outageFrom);
    if (m.child_count > 0) {
      since += " — " + Num(m.child_count) + " downstream device" + (m.child_count == 1 ? "" : "s") + " affected";
    }
  } else if (m.last_response_at > 0) {
    since = "last response " + FormatAgo(m.last_response_at, p.now);
  } else if (SeenByDiscovery(m)) {
    since = "last seen by discovery " + FormatAgo(m.last_seen_at, p.now);
  }
  if (!since.empty()) *out += "<span class=\"dd-since\">" + Esc(since) + "</span>";

  // Actions.
  *out += "<span class=\"dd-acts\">";
  // An acknowledged incident has nothing left to acknowledge: its ticket is
  // the way on.
  const bool toAcknowledge = m.open_alert_id > 0 && !m.open_alert_acknowledged;
  if (toAcknowledge) {
    const std::string aid = Num(m.open_alert_id);
    *out += "<button type=\"button\" class=\"st-btn st-btn-primary\" data-dd-ack=\"" + aid +
            "\">Acknowledge alert</button><span class=\"dd-ack-status\" data-dd-ack-status role=\"status\" "
            "aria-live=\"polite\"></span><a class=\"st-btn\" href=\"/ticket?aid=" +
            aid + "\">Open incident NV-" + aid + "</a>";
  } else if (m.open_alert_id > 0) {
    const std::string aid = Num(m.open_alert_id);
    *out += "<span class=\"dd-ack-status\" data-dd-acked>Acknowledged</span><a class=\"st-btn\" href=\"/ticket?aid=" +
            aid + "\">Open incident NV-" + aid + "</a>";
  }
  *out += "<a class=\"st-btn" + std::string(toAcknowledge ? "" : " st-btn-primary") + "\" href=\"" +
          SensorsLink(p) +
          "\">Manage sensors</a><a class=\"st-btn\" href=\"/settings#st-maint\">Maintenance window…</a></span></div>";
}

void Banners(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  if (!m.is_monitored) {
    *out += "<div class=\"dd-banner warn\">This device is not being monitored - no sensors are collected and no "
            "alerts fire. Use <a href=\"" +
            SensorsLink(p) + "\">Manage sensors</a> to enable monitoring.</div>";
  }
  if (!p.down && !p.marked) return;
  // While the device is down every sensor fails with it: the suspected cause
  // is one of its availability sources, never the first sensor that fails.
  const DevicePageSensor* cause = nullptr;
  for (int pass = 0; pass < 2 && !cause; ++pass) {
    for (const DevicePageSensor& s : m.sensors) {
      if (pass == 0 && s.primary_dpid > 0 && !ChosenSource(s)) continue;
      if (p.down && s.is_avail_source == 0) continue;
      if (s.last_status == "critical" || s.last_status == "error") {
        cause = &s;
        break;
      }
      if (s.last_status == "warning" && !cause) cause = &s;
    }
  }
  std::string causeText, reading;
  if (cause) {
    causeText = Esc(devicepage::DevicePageSensorLabel(m, *cause));
    reading = Esc(FormatValueText(cause->last_value, cause->unit));
  }
  *out += "<section class=\"dd-banner" + std::string(p.down ? "" : " warn") + "\" aria-label=\"Active alert\">";
  if (p.down) {
    // The badge of the open device-down incident, by the one mapping every
    // page uses; CRITICAL while none is open yet.
    const nv_severity_badge_t badge = SeverityBadge(m.down_alert_severity.empty() ? "critical" : m.down_alert_severity);
    const std::string_view tone = badge.tone == std::string_view("ok") ? "info" : badge.tone;
    *out += "<span class=\"tk-sev tk-sev-" + std::string(tone) + "\">" + badge.label + "</span>";
  } else if (p.degraded) {
    *out += "<span class=\"tk-sev tk-sev-degr\">DEGRADED</span>";
  } else {
    *out += "<span class=\"tk-sev tk-sev-warn\">WARNING</span>";
  }
  *out += "<b class=\"h\">";
  if (p.down) {
    *out += devicepage::AnotherPlaceAnswers(m, p.now)
                ? "Device down: no availability source on this device is answering (an added place still answers)"
                : "Device down — no sensor on this device is answering";
  } else if (p.degraded) {
    *out += "Sensor failing — " + (cause ? causeText : std::string("a monitored sensor is in error")) +
            " — the device is still answering its other sensors";
  } else {
    *out += "A monitored sensor crossed its warning threshold";
  }
  *out += "</b><div class=\"l\">";
  if (cause) {
    *out += "<span><strong>Suspected cause:</strong> " + causeText;
    if (!reading.empty()) *out += " — last reading " + reading;
    *out += " — see its graph below</span>";
  }
  if (p.down) {
    if (m.child_count < 1) {
      *out += "<span><strong>Impact:</strong> no downstream devices depend on this one</span>";
    } else {
      *out += "<span><strong>Impact:</strong> " + Num(m.child_count) + " downstream device" +
              (m.child_count == 1 ? "" : "s") +
              " Unreachable — their alerts are suppressed and attached to this device’s ticket (this is the single "
              "root-cause alert)</span>";
    }
  }
  *out += "</div></section>";
}

int FreshLevel(const char* state) {
  const std::string s = state;
  if (s == "critical" || s == "error") return 3;
  if (s == "warning") return 2;
  if (s == "no data") return 1;
  return 0;
}

void CategoryStrip(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  const int slots = SensorCategoryCount() + 1;
  std::vector<int> count(slots, 0), failing(slots, 0), level(slots, -1), critical(slots, 0);
  std::vector<std::string> codes(slots), labels(slots);
  for (int i = 0; i + 1 < slots; ++i) {
    codes[i] = SensorCategoryAt(i).code;
    labels[i] = SensorCategoryAt(i).label;
  }
  labels[slots - 1] = "Uncategorized";
  for (const DevicePageSensor& s : m.sensors) {
    int slot = slots - 1;
    if (IsKnownSensorCategoryPair(s.category, s.subcategory)) {
      const int k = SensorCategoryIndex(s.category);
      if (k >= 0) slot = k;
    }
    const char* state = devicepage::SensorFreshState(s, p.now);
    const int lv = FreshLevel(state);
    if (std::string_view(state) == "critical") ++critical[slot];
    ++count[slot];
    if (lv >= 2) ++failing[slot];
    level[slot] = std::max(level[slot], lv);
  }
  static const char* const kWords[] = {"ok", "no data", "warning", "critical"};
  static const char* const kColours[] = {"#008817", "#8d9297", "#e5a000", "#b50909"};
  *out += "<div class=\"dd-catstrip\" role=\"group\" aria-label=\"Show sensors by category\" data-dd-catstrip>"
          "<button type=\"button\" class=\"dd-catchip\" data-ddcat-btn=\"*\" aria-pressed=\"true\">All <span "
          "class=\"dd-catn\">" +
          Num(static_cast<int64_t>(m.sensors.size())) + "</span></button>";
  for (int i = 0; i < slots; ++i) {
    if (count[i] == 0) continue;
    std::string word, colour, countText;
    if (codes[i] == "availability") {
      word = p.word == "DOWN" ? "down" : p.word == "UNREACHABLE" ? "unreachable" : p.word == "DISCOVERED" ? "not monitored" : "up";
      colour = p.word == "DOWN" ? "#b50909" : (p.word == "UNREACHABLE" || p.word == "DISCOVERED") ? "#71767a" : "#008817";
      countText = Num(count[i]) + (count[i] == 1 ? " sensor" : " sensors");
    } else {
      const int lv = level[i] < 0 ? 1 : level[i];
      // A category whose worst sensors are in error, none critical, says so.
      word = lv == 3 && critical[i] == 0 ? "error" : kWords[lv];
      colour = kColours[lv];
      countText = Num(failing[i]) + " of " + Num(count[i]) + " failing";
    }
    *out += "<button type=\"button\" class=\"dd-catchip\" data-ddcat-btn=\"" + Esc(codes[i]) +
            "\" aria-pressed=\"false\"><span class=\"m\" aria-hidden=\"true\" style=\"background:" + colour +
            "\"></span>" + Esc(labels[i]) + " <span class=\"dd-catw\">" + Esc(word) + "</span> <span class=\"dd-catn\">" +
            Esc(countText) + "</span></button>";
  }
  *out += "</div>";
  Script(out, "nv-device-cats.js");
}

void AvailabilityRow(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  // The dot is availability's own: red while down, green while up, grey
  // while not known (a degraded device still answers).
  const char* dot = !m.availability_known ? "#71767a" : p.down && !m.outages.empty() ? "#b50909" : "#008817";
  *out += "<div class=\"dd-srow\"><div class=\"dd-sl\"><span class=\"dd-sname\"><span class=\"m\" aria-hidden=\"true\" "
          "style=\"background:" +
          std::string(dot) + "\"></span>Availability</span>";
  if (m.availability_known) {
    if (p.down && !m.outages.empty()) {
      *out += "<div class=\"dd-sdown\">DOWN — " +
              std::string(p.hasReachSource ? "availability source not responding " : "no sensor answering ") +
              Esc(OutageSinceNote(m, p.from, p.now)) + "</div>";
    } else {
      int64_t lastEnd = 0;
      for (const TimeInterval& o : m.outages) lastEnd = std::max(lastEnd, o.to);
      const int64_t gap = OverlapSeconds(m.unobserved_intervals, p.from, p.now);
      std::string text;
      if (lastEnd != 0) {
        text = "up — last outage ended " + FormatAgo(lastEnd, p.now);
      } else if (m.first_observed_from > p.from) {
        text = "up — no outages since monitoring began (earlier part of this range not monitored)";
      } else if (gap <= 0) {
        text = "up — no outages in this range";
      } else {
        text = "up — no outages in the observed part of this range";
      }
      if (gap > 0) text += " (Norvane was not observing for " + FormatDurationDhm(gap) + ")";
      *out += "<div class=\"dd-snote\">" + Esc(text) + "</div>";
    }
    *out += "</div><div class=\"dd-sg\">";
    AvailabilityStrip(m, out, p.from, p.now);
    *out += "</div></div>";
    return;
  }
  const bool failed = m.observed_seconds != 0;
  *out += std::string("<div class=\"dd-snote\">") +
          (failed ? std::string("Availability data unavailable — the event history could not be read, so no uptime or "
                                "outage figure is shown for this range.")
                  : NoAvailabilityText(m,
                                       "Not monitored in this range — no availability evidence for this device "
                                       "overlaps it, so no uptime or outage figure is shown.",
                                       "Not measured — none of its sensors tells whether the device answers (they read "
                                       "the server itself or its records), so no uptime or outage figure is shown.",
                                       "Monitored — no availability reading of it in this range yet, so no uptime or "
                                       "outage figure is shown until its first readings come in.")) +
          "</div></div><div class=\"dd-sg\"><div role=\"img\" class=\"dd-nodatabar\" aria-label=\"" +
          (failed ? std::string("Availability data unavailable for this range")
                  : NoAvailabilityText(m, "Not monitored in this range", "Availability not measured",
                                       "No availability reading in this range yet")) +
          "\" style=\"height:18px;border-radius:3px;border:1px solid #7c8288;background:repeating-linear-gradient(45deg,"
          "#e9ebee,#e9ebee 4px,#7c8288 4px,#7c8288 8px);-webkit-print-color-adjust:exact;print-color-adjust:exact\">"
          "</div></div></div>";
}

// The scale text of a sensor: "0–12 %" style; empty without values. flat:
// every value of the range is the same.
bool ScaleTexts(const DevicePageSensor& s, std::string* lowText, std::string* highText, bool* flat) {
  double lo = 0, hi = 0;
  if (!devicepage::SensorValueRange(s, &lo, &hi)) return false;
  *flat = lo == hi;
  const double ref = std::fabs(lo) > std::fabs(hi) ? lo : hi;
  *lowText = Esc(FormatValueOnScale(false, ref, hi - lo, s.unit, lo));
  // One value reads as a value does everywhere ("1 alert", "< 1 ms").
  *highText = Esc(*flat ? FormatValueWithUnit(s.unit, hi) : FormatValueOnScale(true, ref, hi - lo, s.unit, hi));
  return true;
}

void SensorRow(const Page& p, const DevicePageSensor& s, int32_t* neutralFlags, int32_t* redFlags, std::string* out) {
  const DevicePageModel& m = p.m;
  const int64_t interval = s.interval_s > 0 ? s.interval_s : 60;
  const bool stale = s.last_polled_at > 0 && p.now - s.last_polled_at > 3 * interval;
  std::string dot;
  if (!stale && s.last_status == "error" && s.last_polled_at > 0) {
    dot = "#b50909";  // failing: no value to chart, still red
  } else if (stale || s.chart_times.empty()) {
    dot = "#8d9297";
  } else if (s.last_status == "critical" || s.last_status == "error") {
    dot = "#b50909";
  } else if (s.last_status == "warning") {
    dot = "#e5a000";
  } else if (s.last_status == "ok") {
    dot = "#008817";
  } else {
    dot = "#8d9297";
  }
  const bool known = IsKnownSensorCategoryPair(s.category, s.subcategory);
  const std::string label = devicepage::DevicePageSensorLabel(m, s);
  const char* state = devicepage::SensorFreshState(s, p.now);
  *out += "<li class=\"dd-srow\" data-ddcat=\"" + (known ? Esc(s.category) : std::string()) +
          "\"><div class=\"dd-sl\"><span class=\"dd-sname\"><span class=\"m\" aria-hidden=\"true\" style=\"background:" +
          dot + "\"></span><a href=\"/sensor?dpid=" + Num(s.dpid) + "&amp;did=" + Num(m.did) + p.tabs + "\">" +
          Esc(label) + "</a><span class=\"dd-sstate\">" + state + "</span></span>";
  *out += "<div class=\"dd-snote\">" +
          Esc(s.headline_caption.empty() ? devicepage::SensorMeaningText(s.code, s.unit) : s.headline_caption) +
          "</div>";
  std::string lowText, highText;
  bool flat = false;
  const bool hasValues = ScaleTexts(s, &lowText, &highText, &flat);
  *out += "<div class=\"dd-sscale\">";
  if (hasValues && flat) {
    *out += "steady at " + highText + " in this range";
  } else if (hasValues) {
    *out += "scale " + lowText + "–" + highText;
  } else {
    *out += "no samples in this range";
    if (s.last_polled_at > 0) *out += " · last polled " + FormatClockTime(s.last_polled_at);
  }
  *out += "</div>";
  const std::string valueText = FormatValueText(s.last_value, s.unit);
  if (stale) {
    *out += "<div class=\"dd-sscale\">";
    if (!valueText.empty()) *out += "last value " + Esc(valueText) + " ";
    *out += "as of " + FormatClockTime(s.last_polled_at) + " — stale, " + FormatAgo(s.last_polled_at, p.now) +
            " (poll interval " + FormatDurationDhm(interval) + ")</div>";
  } else if (!s.last_value.empty() && !s.instance_names.empty()) {
    *out += "<div class=\"dd-sscale\">now <b>" + Esc(valueText) + "</b>";
    if (s.last_polled_at > 0) *out += " at " + FormatClockTime(NewestReadingAt(s));
    *out += "</div>";
  }
  if (s.error_raised_at > 0 && !s.error_text.empty()) {
    std::string line = "last collection failure: " + Esc(s.error_text) + " — in the alert opened " +
                       FormatDayTime(s.error_raised_at) + (s.error_raised_at < p.from ? " (before this range)" : "") +
                       ", ";
    const bool error = s.error_severity == "error";
    if (s.error_cleared_at <= 0) {
      line += error ? "still failing" : "the sensor has answered since";
    } else {
      line += std::string(error ? "cleared " : "the sensor answered before the alert cleared ") +
              FormatDayTime(s.error_cleared_at);
    }
    *out += "<div class=\"dd-sscale\">" + line + "</div>";
  }
  if (s.max_overrun_s > 0) {
    std::string text = SlowCollectionAdvice(s.max_overrun_s, static_cast<int32_t>(interval), 2);
    for (size_t i = 0; i < s.overrun_times.size() && i < s.overrun_seconds.size(); ++i) {
      if (s.overrun_times[i] < p.from || s.overrun_seconds[i] != s.max_overrun_s) continue;
      const int32_t own = i < s.overrun_own.size() ? s.overrun_own[i] : 0;
      if (own > 0) {
        const std::string name = i < s.overrun_waited_labels.size() ? s.overrun_waited_labels[i] : std::string();
        text = LateStartExplanation(s.max_overrun_s - own, own, static_cast<int32_t>(interval), name) + ": " +
               (name.empty() ? std::string("raise pollworkers, or lengthen the slower sensors' intervals")
                             : "lengthen " + name + "'s interval, or raise pollworkers");
      }
      break;
    }
    *out += "<div class=\"dd-sscale\"><b>Interval too short:</b> " + Esc(text) + "</div>";
  }
  *out += "</div><div class=\"dd-sg\">";
  std::string description = label + " history over the last " + RangeWords(m.range_text) + ", currently " + state;
  if (stale) description += " (last value as of " + FormatClockTime(s.last_polled_at) + ")";
  if (hasValues) {
    std::string lo, hi;
    double a = 0, b = 0;
    devicepage::SensorValueRange(s, &a, &b);
    const double ref = std::fabs(a) > std::fabs(b) ? a : b;
    description += ", " + FormatValueOnScale(false, ref, b - a, s.unit, a) + " to " +
                   FormatValueOnScale(true, ref, b - a, s.unit, b);
  } else {
    description += ", no samples";
  }
  const int64_t notObserving = !m.observing && !m.never_beat && m.observe_since > 0 ? m.observe_since : 0;
  DeviceHistoryChart(s, p.from, p.now, m.series_computed_at > 0 ? m.series_computed_at : p.now, notObserving,
                     m.tick_seconds, description, out, neutralFlags, redFlags);
  *out += "</div></li>";
}

void SensorsCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  *out += "<section class=\"st-card\" aria-label=\"Sensors\"><div class=\"dd-ch\"><h2>Sensors — " +
          Num(static_cast<int64_t>(m.sensors.size())) + "</h2>";
  const size_t legendAt = out->size();
  *out += "<a class=\"lnk\" href=\"" + SensorsLink(p) +
          "\">Manage sensors<span aria-hidden=\"true\"> →</span></a><div class=\"dd-range\" role=\"group\" "
          "aria-label=\"History range\">";
  const std::string current = m.range_text.empty() ? std::string("24h") : m.range_text;
  static const char* const kKeys[][2] = {{"24h", "24 h"}, {"7d", "7 d"}, {"30d", "30 d"}};
  for (const auto& k : kKeys) {
    const bool on = current == k[0];
    *out += std::string("<a") + (on ? " aria-current=\"true\"" : "") + " aria-label=\"Show " + k[1] + " of history" +
            (on ? " (showing now)" : "") + "\" href=\"/device?did=" + Num(m.did) + "&amp;range=" + k[0] + p.tabs +
            "\">" + k[1] + "</a>";
  }
  *out += "</div></div>";
  if (!m.sensors.empty()) CategoryStrip(p, out);
  if (m.is_monitored) AvailabilityRow(p, out);
  int32_t neutralFlags = 0, redFlags = 0;
  if (!m.sensors.empty()) {
    *out += "<ul class=\"dd-srow-list\">";
    for (const DevicePageSensor& s : m.sensors) SensorRow(p, s, &neutralFlags, &redFlags, out);
    *out += "</ul>";
  }
  std::vector<std::string> items;
  if (redFlags & kChartNoResponse) {
    std::string t = "shaded band = the sensor did not answer while Norvane was watching";
    if (p.down && OutageSince(m) > 0) t += " — device down " + OutageSinceNote(m, p.from, p.now);
    items.push_back(t);
  }
  if (redFlags & kChartOverrun) items.push_back("red band = no response / collection longer than the interval");
  if (neutralFlags & kChartNotObserving) items.push_back("neutral hatch = Norvane itself not observing");
  if (neutralFlags & kChartWaited) {
    items.push_back((neutralFlags & kChartNotObserving) ? "or waited for a slower sensor of the same method"
                                                        : "neutral hatch = waited for a slower sensor of the same method");
  }
  if (!items.empty()) {
    std::string legend = "<span class=\"hint\">";
    for (size_t i = 0; i < items.size(); ++i) legend += (i ? "; " : "") + Esc(items[i]);
    legend += "</span>";
    out->insert(legendAt, legend);
  }
  *out += "<div class=\"dd-xaxis\"><span class=\"sp\"></span><span class=\"lb\">";
  std::vector<std::string> labels;
  ChartAxisLabels(current, &labels, p.from, p.now);
  for (const std::string& l : labels) *out += "<span>" + Esc(l) + "</span>";
  *out += "</span></div></section>";
}

void EventsCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  const std::string all = "/events?did=" + Num(m.did) + "&amp;range=2592000";
  *out += "<section class=\"st-card\" aria-label=\"Device events\"><div class=\"dd-ch\"><h2>Device events — last 30 "
          "days</h2><a class=\"lnk\" style=\"margin-left:auto\" href=\"" +
          all + "\">All events<span aria-hidden=\"true\"> →</span></a></div>";
  if (m.timeline.empty()) {
    std::string text;
    if (m.first_data_at <= 0) {
      text = "No events for this device — no monitoring evidence for it exists yet, so this is not 30 observed days.";
    } else if (m.first_data_at <= p.now - kThirtyDays) {
      text = "No events for this device in the last 30 days.";
      const int64_t g = OverlapSeconds(m.unobserved_intervals, p.now - kThirtyDays, p.now);
      if (g > 0) text += " Norvane itself was not observing for " + FormatDurationDhm(g) + " of them.";
    } else {
      text = "No events since monitoring of this device began (" + FormatDayDate(m.first_data_at) +
             ") — the earlier part of the 30-day window was not observed.";
      const int64_t g = OverlapSeconds(m.unobserved_intervals, m.first_data_at, p.now);
      if (g > 0) text += " Norvane itself was not observing for " + FormatDurationDhm(g) + " of the time since.";
    }
    *out += "<p class=\"st-hint\" style=\"padding:14px 20px\">" + Esc(text) + "</p>";
  } else {
    *out += "<ul class=\"dd-ev-list\">";
    const size_t shown = std::min<size_t>(m.timeline.size(), 12);
    for (size_t i = 0; i < shown; ++i) {
      const TimelineRow& r = m.timeline[i];
      const std::string kind = Esc(r.kind);
      *out += "<li class=\"dd-ev\"><span class=\"t\">" + (r.time > 0 ? FormatDayTime(r.time) : std::string("—")) +
              "</span><span class=\"ev-chip ev-chip-" + kind + "\">" + kind + "</span><span>" + Esc(r.text) + "</span>";
      if (r.incident_id > 0) {
        const std::string id = Num(r.incident_id);
        *out += "<a class=\"tk st-mono\" href=\"/ticket?aid=" + id + "\" aria-label=\"Open incident NV-" + id +
                "\">NV-" + id + "</a>";
      }
      *out += "</li>";
    }
    *out += "</ul>";
    if (m.timeline_received_cap > 0) {
      // Received events beyond the cap exist: the count of the rest is not known.
      *out += "<p class=\"st-hint\" style=\"padding:10px 20px;border-top:1px solid #f0f0f0\">More in the full "
              "stream (showing the newest " +
              Num(m.timeline_received_cap) + " received events; older ones are left out here) — <a class=\"lnk\" href=\"" +
              all + "\">All events<span aria-hidden=\"true\"> →</span></a></p>";
    } else if (m.timeline.size() > 12) {
      *out += "<p class=\"st-hint\" style=\"padding:10px 20px;border-top:1px solid #f0f0f0\">" +
              Num(static_cast<int64_t>(m.timeline.size() - 12)) + " more in the full stream — <a class=\"lnk\" href=\"" +
              all + "\">All events<span aria-hidden=\"true\"> →</span></a></p>";
    }
  }
  *out += "</section></div>";
}

void Kv(std::string* out, const char* label, const std::string& value, const char* ddClass = nullptr) {
  *out += std::string("<div class=\"rp-kv\"><dt>") + label + "</dt><dd" +
          (ddClass ? std::string(" class=\"") + ddClass + "\"" : std::string()) + ">" + value + "</dd></div>";
}

void AvailabilityCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  *out += "<section class=\"st-card st-card-pad\" aria-label=\"Availability\"><h3 class=\"dd-h3\">Availability — 30 "
          "days</h3>";
  const int64_t observed = m.observed_seconds > 0 ? m.observed_seconds : kThirtyDays;
  int64_t budget = static_cast<int64_t>(static_cast<double>(observed) * 0.001);
  if (budget < 1) budget = 1;
  const char* placeholder = "<div class=\"dd-big\"><b>—</b><span>vs 99.9% SLA</span></div>";
  if (!m.availability_known) {
    *out += placeholder;
    *out += m.observed_seconds != 0
                ? "<p class=\"st-hint\" style=\"margin:6px 0 0\">Availability data unavailable. The event history for "
                  "this device could not be read, so uptime, downtime, incidents and MTTR are not reported for the "
                  "last 30 days. This is a missing measurement, not a clean month.</p>"
                : NoAvailabilityText(
                      m,
                      "<p class=\"st-hint\" style=\"margin:6px 0 0\">Not monitored during this window. No "
                      "availability evidence for this device overlaps the last 30 days, so no uptime, downtime, "
                      "incident or MTTR figure is reported. This is an unmeasured month, not a perfect one.</p>",
                      "<p class=\"st-hint\" style=\"margin:6px 0 0\">Not measured. None of this device's sensors "
                      "tells whether it answers, so no uptime, downtime, incident or MTTR figure is reported.</p>",
                      "<p class=\"st-hint\" style=\"margin:6px 0 0\">No availability reading yet. This device is "
                      "monitored, but no availability evidence for it overlaps the last 30 days yet, so no uptime, "
                      "downtime, incident or MTTR figure is reported until its first readings come in.</p>");
  } else if (m.observed_seconds <= 0) {
    *out += placeholder;
    *out += "<p class=\"st-hint\" style=\"margin:6px 0 0\">Not measured — the availability timeline answered, but it "
            "covers none of the last 30 days for this device, so there is no span to measure uptime over. No uptime, "
            "downtime, incident or MTTR figure is reported.</p>";
  } else {
    const int64_t used = static_cast<int64_t>(static_cast<double>(m.downtime_seconds) * 100.0 / budget + 0.5);
    const char* level = used <= 70 ? "green" : used <= 100 ? "amber" : "red";
    char figure[32];
    snprintf(figure, sizeof figure, "%.2f%%",
             (1.0 - static_cast<double>(m.downtime_seconds) / static_cast<double>(m.observed_seconds)) * 100.0);
    *out += std::string("<div class=\"dd-big\"><b class=\"") + level + "\">" + figure +
            "</b><span>vs 99.9% SLA</span></div>";
    if (m.observed_seconds < kThirtyDays) {
      *out += "<p class=\"st-hint\" style=\"margin:6px 0 0\">Measured over " + FormatDurationDhm(m.observed_seconds) +
              " of the last 30 days — monitoring evidence for this device begins " + FormatDayDate(m.first_data_at) +
              ". The figure above covers that span only.</p>";
    }
    *out += "<dl class=\"rp-kv-list\">";
    if (budget < 60) {
      // Under 1000 minutes measured the budget is seconds long: "budget 1 s"
      // beside "45 s · 4500%" reads as one garbled figure, so the downtime
      // stands alone and the budget is named for the span it belongs to.
      Kv(out, "Downtime",
         FormatDurationDhm(m.downtime_seconds) + " (error budget " + FormatDurationDhm(budget) + " for the " +
             FormatDurationDhm(m.observed_seconds) + " measured so far)",
         used > 100 ? "red" : "");
    } else {
      Kv(out, ("Downtime · budget " + FormatDurationDhm(budget)).c_str(),
         FormatDurationDhm(m.downtime_seconds) + " · " + Num(used) + "%", used > 100 ? "red" : "");
    }
    std::string incidents = Num(m.outage_count);
    if (m.ongoing_outage_count != 0) incidents += " (" + Num(m.ongoing_outage_count) + " ongoing)";
    // Outages of the device (its down spans), not every incident it had.
    Kv(out, "Outages", incidents);
    Kv(out, "MTTR", m.mean_outage_seconds > 0 ? FormatDurationDhm(m.mean_outage_seconds) : std::string("—"));
    *out += "</dl>";
  }
  *out += "<p style=\"margin:10px 0 0\"><a class=\"rp-xlink\" href=\"/reports#rp-sla\">Availability &amp; SLA "
          "report</a><span aria-hidden=\"true\"> →</span></p></section>";
}

void SourceCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  int chosen = 0, failing = 0;
  std::vector<const DevicePageSensor*> candidates;
  for (const DevicePageSensor& s : m.sensors) {
    const bool c = ChosenSource(s);
    if (c) {
      ++chosen;
      if (s.last_status == "error" || s.last_status == "suppressed" ||
          (s.avail_role == "reach_value" && s.last_status == "critical"))
        ++failing;
    }
    if (c || s.is_avail_source) candidates.push_back(&s);
  }
  *out += "<section class=\"st-card st-card-pad\" id=\"dd-avs\" aria-label=\"Availability source\" tabindex=\"-1\" "
          "data-avs-card><h3 class=\"dd-h3\">Availability source</h3><p class=\"dd-avs-mode\">";
  *out += chosen == 0 ? "Automatic — Down only when no sensor answers" : "Chosen sensors — Down when all of these fail";
  *out += "</p>";
  if (p.v.may_configure_monitoring) {
    *out += std::string("<div role=\"radiogroup\" aria-label=\"How this device is judged down\" "
                        "class=\"dd-avs-modes\"><label class=\"dd-avs-opt\"><input type=\"radio\" name=\"avs-mode\" "
                        "value=\"auto\" data-avs-mode=\"auto\"") +
            (chosen == 0 ? " checked" : "") +
            "><b>Automatic</b> <span class=\"st-hint\">Down only when no sensor answers.</span></label><label "
            "class=\"dd-avs-opt\"><input type=\"radio\" name=\"avs-mode\" value=\"chosen\" data-avs-mode=\"chosen\"" +
            (chosen > 0 ? " checked" : "") +
            "><b>Chosen sensors</b> <span class=\"st-hint\">Down when all the sensors you pick fail.</span></label></div>"
            "<div class=\"dd-avs-list\" data-avs-list" +
            (chosen == 0 ? " hidden" : "") + ">";
    if (candidates.empty()) {
      *out += "<p class=\"st-hint\" style=\"margin:6px 0 0\">None of this device’s sensors can prove it is reachable. "
              "Add ping from <a href=\"" +
              SensorsLink(p) + "\">Manage sensors</a> to choose one.</p>";
    }
    *out += "<ul class=\"dd-avs-rows\">";
    for (const DevicePageSensor* s : candidates) {
      const std::string role = !s->avail_source_note.empty() ? s->avail_source_note
                               : (s->avail_role.empty() || s->avail_role == "health") ? std::string("reach")
                                                                                        : s->avail_role;
      std::string status = !s->last_status.empty() ? Esc(s->last_status)
                           : s->last_polled_at <= 0 ? std::string("never polled")
                                                    : std::string("no data");
      *out += "<li><label class=\"dd-avs-row\"><input type=\"checkbox\" data-avs-pick data-dpid=\"" + Num(s->dpid) +
              "\" data-role=\"" + Esc(role) + "\"" + (ChosenSource(*s) ? " checked" : "") + "><span class=\"n\">" +
              Esc(devicepage::DevicePageSensorLabel(m, *s)) + "</span><span class=\"s\">" + status +
              "</span></label></li>";
    }
    *out += "</ul></div>";
  } else {
    *out += "<p class=\"st-hint\" style=\"margin:6px 0 0\">Changing how this device is judged down requires a mid or "
            "senior role.</p>";
  }
  if (chosen > 0 && failing >= chosen && m.status == "down") {
    *out += "<p class=\"dd-avs-warn\">The chosen availability source is failing. If this device is actually reachable, "
            "switch to Automatic or choose a different source.</p>";
  }
  *out += "<p class=\"st-hint\" style=\"margin:10px 0 0\">Sensors chosen here decide when the device counts as Down. "
          "Other sensors still raise their own alerts; they show the device as Degraded, not Down.</p><span "
          "class=\"dd-avs-status\" data-avs-status role=\"status\" aria-live=\"polite\"></span></section>";
}

std::string OrDash(const std::string& text) { return text.empty() ? std::string("—") : Esc(text); }

void IdentityCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  *out += "<section class=\"st-card st-card-pad\" aria-label=\"Identity\"><h3 class=\"dd-h3\">Identity</h3><dl "
          "class=\"rp-kv-list\">";
  // The device type, as the devices list names it; the tree's node kind
  // ("device", "group") only when the device has no type.
  Kv(out, "Type", OrDash(m.type_name.empty() ? m.node_kind : m.type_name));
  std::string model = !m.vendor.empty() && !m.model.empty() ? m.vendor + " " + m.model : m.vendor + m.model;
  Kv(out, "Model", Esc(model));
  Kv(out, "Firmware", OrDash(m.firmware_version));
  Kv(out, "Serial", OrDash(m.serial_number), "st-mono");
  Kv(out, "IP address", Esc(m.primary_address), "st-mono");
  Kv(out, "OS", OrDash(m.os_name));
  *out += "</dl></section>";
}

bool PlainDevice(const DevicePageModel& m) { return m.node_kind.empty() || m.node_kind == "device"; }

bool CanCheckReach(const Page& p) { return p.m.vantage_loaded && p.v.may_edit_devices && PlainDevice(p.m); }

void MonitoringCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  *out += "<section class=\"st-card st-card-pad\" aria-label=\"Monitoring\"><h3 class=\"dd-h3\">Monitoring</h3><dl "
          "class=\"rp-kv-list\">";
  Kv(out, "Probe", m.probe_name.empty() ? std::string("This server") : Esc(m.probe_name));
  const bool canCheck = CanCheckReach(p);
  DeviceReach reach;
  reach.did = m.did;
  reach.rows = m.vantage_rows;
  const bool hasLines = m.vantage_loaded && AnyVantageTried(reach);
  if (canCheck || hasLines) {
    DescribeVantages(&reach, p.now);
    *out += "<div class=\"rp-kv\" data-reach><dt>Reach</dt><dd><span data-reach-lines>";
    if (hasLines) {
      for (size_t i = 0; i < reach.rows.size(); ++i) {
        *out += "<span data-reach-pbid=\"" + Num(reach.rows[i].pbid) + "\">" + Esc(reach.rows[i].line) + "</span>";
        if (i + 1 < reach.rows.size() || canCheck) *out += "<br>";
      }
    }
    *out += "</span>";
    if (canCheck) {
      *out += "<button type=\"button\" class=\"dd-btn\" data-reach-check=\"" + Num(m.did) +
              "\">Check reach from this server</button> <span data-reach-status role=\"status\" "
              "aria-live=\"polite\"></span>";
    }
    *out += "</dd></div>";
  }
  std::map<int64_t, std::string> places;
  for (const DevicePageSensor& s : m.sensors) {
    if (s.primary_dpid <= 0) continue;
    std::string label = devicepage::VantagePlaceLabel(m, s.vantage_pbid);
    if (s.vantage_pbid >= 2 && s.vantage_pbid == m.monitored_by_probe_id) label += " (stopped)";
    places[s.vantage_pbid] = label;
  }
  if (!places.empty()) {
    std::string joined;
    for (const auto& kv : places) joined += (joined.empty() ? "" : ", ") + Esc(kv.second);
    *out += "<div class=\"rp-kv\" data-also-from><dt>Also monitored from</dt><dd>" + joined + "</dd></div>";
  }
  if (m.flow_status_loaded && !m.flow_status.exporters.empty() && PlainDevice(m)) {
    static const char* const kFlowCodes[] = {"flow_if_in_bps", "flow_if_out_bps", "flow_if_in_util",
                                             "flow_if_out_util"};
    int present = 0;
    for (const char* code : kFlowCodes) {
      for (const DevicePageSensor& s : m.sensors) {
        if (s.primary_dpid == 0 && s.code == code) {
          ++present;
          break;
        }
      }
    }
    const bool canAdd = p.v.may_configure_monitoring && !m.primary_address.empty() && m.guid.rfind("norvane-", 0) != 0 &&
                        present < 4;
    *out += "<div class=\"rp-kv\" data-flow><dt>Flow</dt><dd>";
    for (size_t i = 0; i < m.flow_status.exporters.size(); ++i) {
      const DeviceFlowEntry& row = m.flow_status.exporters[i];
      const int32_t state = row.status;
      if (i) *out += "<br>";
      const std::string text = Esc(DeviceFlowStatusText(row, p.now));
      *out += state == kFlowSilent ? "<span class=\"red\">" + text + "</span>" : text;
      *out += " <a class=\"rp-xlink\" href=\"/flows?exporter=" + PercentEncode(row.address) + "\">View traffic</a>";
      if (canAdd && state == kFlowReceiving && row.address == m.primary_address) {
        *out += " <a class=\"rp-xlink\" href=\"/device/sensors?did=" + Num(m.did) +
                "&amp;add=traffic.flows\">Add flow sensors</a>";
      }
    }
    *out += "</dd></div>";
  }
  std::string methods;
  for (const DevicePageSensor& s : m.sensors) {
    if (s.method.empty() || methods.find(s.method) != std::string::npos) continue;
    if (!methods.empty()) methods += " + ";
    methods += s.method;
  }
  Kv(out, "Methods", OrDash(methods));
  int64_t smallest = 0;
  for (const DevicePageSensor& s : m.sensors) {
    if (s.interval_s > 0 && (smallest == 0 || s.interval_s < smallest)) smallest = s.interval_s;
  }
  const int64_t limit = smallest > 0 ? 3 * smallest : 240;
  const bool overdue = m.last_response_at > 0 && p.now - m.last_response_at > limit;
  // The server's own sensors read it, never ask it: their newest reading is
  // what there is.
  int64_t newestReading = 0;
  for (const DevicePageSensor& s : m.sensors)
    if (!s.last_value.empty()) newestReading = std::max(newestReading, NewestReadingAt(s));
  std::string response = m.last_response_at > 0 ? FormatAgo(m.last_response_at, p.now)
                         : !HasAvailabilityEvidence(m) && newestReading > 0
                             ? "none measured — its sensors read it directly; newest reading " +
                                   FormatAgo(newestReading, p.now)
                             : std::string("no sample stored for this device");
  if (overdue) {
    response += " (overdue)";
  } else if (p.down) {
    response += " (device is down)";
  }
  Kv(out, "Last response", response, p.down || overdue ? "red" : "");
  Kv(out, "Last seen by discovery", SeenByDiscovery(m) ? FormatAgo(m.last_seen_at, p.now) : std::string("— not seen by discovery"));
  Kv(out, m.is_custom ? "Added by hand" : "Discovered", FormatDayDate(m.first_discovered_at));
  Kv(out, "Monitored since", FormatDayDate(m.first_data_at));
  *out += "</dl></section>";
}

void GroupsCard(const Page& p, std::string* out) {
  const DevicePageModel& m = p.m;
  *out += "<section class=\"st-card st-card-pad\" aria-label=\"Groups and dependency\"><h3 class=\"dd-h3\">Groups "
          "&amp; dependency</h3>";
  *out += m.group_name.empty() ? "<p class=\"st-hint\" style=\"margin:0\">no group match — homed at the root</p>"
                               : "<span class=\"dd-gchip\">" + p.group + "</span>";
  *out += "<dl class=\"rp-kv-list\">";
  Kv(out, "Parent (dependency)",
     m.parent_device_id > 0 ? "<a class=\"st-mono\" href=\"/device?did=" + Num(m.parent_device_id) + p.tabs + "\">" +
                                  Esc(m.parent_name) + "</a>"
                            : std::string("— none"));
  Kv(out, "Children", Num(m.child_count) + (m.child_count >= 1 && p.down ? " — Unreachable, suppressed" : ""));
  *out += "</dl><p style=\"margin:10px 0 0\"><a class=\"rp-xlink\" href=\"/map\">View in map</a><span "
          "aria-hidden=\"true\"> →</span></p></section>";
}

}  // namespace

int RenderDevicePage(const DevicePageModel& model, const DevicePageViewer& viewer, std::string* out) {
  if (!out) return 0;
  const devicepage::CCLocaleScope numbers;
  Page p{model, viewer};
  p.now = viewer.now > 0 ? viewer.now : static_cast<int64_t>(time(nullptr));
  p.range = model.range_seconds > 0 ? model.range_seconds : 86400;
  p.from = p.now - p.range;
  p.name = Esc(model.display_name.empty() ? "device " + Num(model.did) : model.display_name);
  p.group = Esc(model.group_name);
  p.word = devicepage::DeviceStatusChip(model.status, &p.colour);
  // Words for what happened: a device added by hand was not discovered, and
  // a monitored device without a sensor has nothing that could tell it is up.
  if (p.word == "DISCOVERED" && model.is_custom) p.word = "ADDED BY HAND";
  if (p.word == "UP" && model.is_monitored && model.sensors.empty()) {
    p.word = "NO SENSORS";
    p.colour = "#71767a";
  }
  p.down = p.word == "DOWN";
  p.degraded = p.word == "DEGRADED";
  p.marked = p.word == "WARNING" || p.degraded;
  for (const DevicePageSensor& s : model.sensors) p.hasReachSource = p.hasReachSource || ChosenSource(s);
  p.tabs = viewer.tabs_param;
  p.version = WebAssetsVersion();
  p.frozen = model.is_monitored && !model.observing;
  p.stale = model.is_monitored && model.status_stale && model.observed_at > 0;
  p.owner = NameMaintainer(model.guid);
  p.renamable = viewer.may_edit_devices && p.owner.empty();

  Head(p, out);
  TopBar(p, out);
  if (!model.found && model.read.Failed()) {
    Unread(p, out);
    return 0;
  }
  if (!model.found) {
    NotFound(p, out);
    return 0;
  }
  TitleBlock(p, out);
  if (model.read.Failed()) {
    *out += DbReadFailureBannerHtml(model.read.Failure(),
                                    "Part of this device could not be read (its sensors, thresholds or places), so "
                                    "what is shown below may be incomplete. Reload the page once the database "
                                    "answers.");
  }
  Banners(p, out);
  *out += "<div class=\"dd-grid\"><div class=\"dd-main\">";
  SensorsCard(p, out);
  EventsCard(p, out);
  *out += "<div class=\"dd-rail\">";
  AvailabilityCard(p, out);
  if (model.is_monitored) SourceCard(p, out);
  IdentityCard(p, out);
  MonitoringCard(p, out);
  GroupsCard(p, out);
  *out += "</div></div></main></div>";
  if (model.open_alert_id > 0) Script(out, "nv-device-ack.js");
  if (model.is_monitored) Script(out, "nv-device-avs.js");
  if (CanCheckReach(p)) Script(out, "nv-device-reach.js");
  if (p.renamable) {
    *out += "<script data-dd-did=\"" + Num(model.did) + "\">" + Asset("nv-device-rename.js") + "</script>";
  }
  *out += "</body></html>";
  return 0;
}
