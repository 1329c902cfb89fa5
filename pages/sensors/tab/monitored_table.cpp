#include "pages/sensors/tab/monitored_table.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "collect/collect_note.h"
#include "collect/results/collection_advice.h"
#include "alerts/incidents/severity_words.h"
#include "collect/results/poll_timing.h"
#include "inventory/catalog/sensor_categories.h"
#include "pages/frame/page_escape.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_text.h"
#include "service/text/utf8_cut.h"
#include "web/format/value_format.h"

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";

std::string Esc(const std::string& text) {
  std::string out;
  HtmlEscapeAppend(&out, text);
  return out;
}

struct nv_chip_t {
  const char* cls;
  const char* word;
  std::string reason;
  bool oldValue;
};

nv_chip_t StatusChip(const DeviceSensorRow& r, bool stopped, bool stale, int64_t w) {
  if (stopped) return {"c-paused", "STOPPED", r.stopped_reason, true};
  if (!r.enabled) return {"c-paused", "PAUSED", "", false};
  if (stale) {
    return {"c-nodata", "NO DATA",
            "No result since " + LocalTimeText(r.last_polled_at, "%H:%M") +
                " \xE2\x80\x94 older than 3 poll intervals (interval " + std::to_string(w) +
                " s); the last reported status was " + (r.last_status.empty() ? "none" : StatusWord(r.last_status)),
            true};
  }
  // The badge words of every page: a refused port reads ERROR here as on
  // its sensor page, its alert and its ticket.
  const std::string& s = r.last_status;
  if (s == "critical" || s == "down") return {"c-down", SeverityBadge("critical").label, "", true};
  if (s == "error") return {"c-down", SeverityBadge("error").label, "", true};
  if (s == "warning") return {"c-warn", SeverityBadge("warning").label, "", false};
  if (s == "ok") return {"c-ok", SeverityBadge("ok").label, "", false};
  if (r.last_polled_at > 0) return {"c-nodata", "NO DATA", "", true};
  return {"c-queued", "QUEUED", "", false};
}

void RowHtml(const DeviceSensorRow& r, const std::string& tabs, const MonitoredListOptions& options, int subrows,
             int64_t now, std::string* out) {
  const std::string d = std::to_string(r.dpid), p = std::to_string(r.pid), v = std::to_string(r.did);
  const bool place = r.primary_dpid > 0;
  const std::string s = !r.place_label.empty() ? r.place_label
                        : (r.vantage_pbid == 0 || r.vantage_pbid == 1) ? std::string("this server")
                                                                       : "probe " + std::to_string(r.vantage_pbid);
  const std::string m = place ? r.pname + " from " + s : r.pname;
  const bool stopped = place && !r.stopped_reason.empty();
  const int64_t w = r.poll_interval > 0 ? r.poll_interval : r.default_poll_interval > 0 ? r.default_poll_interval : 60;
  const int64_t t = r.last_polled_at;
  const bool stale = r.enabled && t > 0 && now - t > 3 * w;
  const nv_chip_t chip = StatusChip(r, stopped, stale, w);
  const std::string key = ValidCategoryKey(r.category, r.subcategory);
  const std::string link = "/sensor?dpid=" + d + "&amp;did=" + v + tabs;

  *out += place ? "<tr class=\"sensor-row sensor-subrow\" data-dpid=\"" : "<tr class=\"sensor-row\" data-dpid=\"";
  *out += d + "\" data-pid=\"" + p + "\" data-cat=\"" + key + "\"";
  if (place) *out += " data-primary=\"" + std::to_string(r.primary_dpid) + "\"";
  if (!place && subrows > 0) *out += " data-subrows=\"" + std::to_string(subrows) + "\"";
  *out += ">";

  *out += "<td class=\"sr-name\"><a class=\"sensor-name\" href=\"" + link + "\">" +
          Esc(place ? m + r.place_state : m) + "</a><span class=\"sensor-meta mono\">" +
          Esc(MethodDisplayName(r.method, r.mname));
  if (!r.code.empty()) *out += " &middot; " + Esc(r.code);
  *out += "</span>";
  if (r.has_wmi_key) {
    const std::string& f = r.instances_setting;
    const std::string x = !f.empty() ? f : r.wmi_require_instances == "1" ? "none" : "all";
    const std::string shown = x.size() < 25 ? x : CutUtf8(x, 22) + kEllipsis;
    *out += " <button type=\"button\" class=\"st-act sensor-inst\" data-sensor-inst data-dpid=\"" + d +
            "\" data-inst=\"" + Esc(f) + "\" title=\"Edit instance filter\" aria-label=\"Instance filter for " +
            Esc(r.pname) + ": " + Esc(x) + ". Edit\">" + Esc(shown) + "</button>";
  }
  *out += "</td>";

  *out += "<td class=\"sr-cat\">";
  CategoryChipHtml(r.category, r.subcategory, r.pid, r.dpid, r.pname, out, place);
  *out += "</td>";

  const bool availOn = r.avail_role == "reach" || r.avail_role == "reach_value";
  *out += std::string("<td class=\"sr-status\"><span class=\"ms-chip ") + chip.cls + "\"";
  if (!chip.reason.empty()) *out += " title=\"" + Esc(chip.reason) + "\"";
  *out += std::string(">") + chip.word + "</span>";
  if (stopped) *out += "<span class=\"sr-reason\">" + Esc(r.stopped_reason) + "</span>";
  if (availOn) {
    *out += "<span class=\"ms-chip c-avail\" title=\"This sensor decides whether the device is Down\">AVAIL</span>";
  }
  if (r.last_status == "error" && !stopped && !stale && r.enabled && !r.error_message.empty()) {
    *out += "<span class=\"sr-reason\">" + Esc(ClipUtf8Text(r.error_message));
    if (r.error_raised_at > 0) *out += " &mdash; in the alert opened " + LocalTimeText(r.error_raised_at, "%d %b %H:%M");
    *out += "</span>";
  }
  *out += "</td>";

  *out += "<td class=\"sr-val\">";
  if (r.last_value.empty()) {
    *out += "&mdash;";
  } else if (!chip.oldValue || t <= 0) {
    *out += "<span class=\"mono\">" + Esc(FormatValueText(r.last_value, r.unit)) + "</span>";
  } else {
    *out += "was " + Esc(FormatValueText(r.last_value, r.unit)) + " at " + LocalTimeText(t, "%H:%M");
  }
  *out += "</td>";

  *out += "<td class=\"sr-ivl\">" + Esc(ShortIntervalText(r.poll_interval));
  if (r.slow_collect_s > 0 && TimeoutFollowsInterval(r.slow_collect_s, r.slow_interval_s, w)) {
    const int32_t ivl = r.slow_interval_s > 0 ? r.slow_interval_s : static_cast<int32_t>(w);
    *out += "<span class=\"sr-reason\">" + Esc(SlowCollectionAdvice(r.slow_collect_s, ivl, 2)) + "</span>";
  }
  *out += "</td>";

  *out += "<td class=\"sr-thr\">" + (r.thresholds_text.empty() ? std::string("record-only") : Esc(r.thresholds_text)) +
          "</td>";

  *out += "<td class=\"sr-act\">";
  if (!stopped) {
    *out += "<button type=\"button\" class=\"st-act\" data-sensor-test data-pid=\"" + p + "\" data-dpid=\"" + d +
            "\" data-sensor-name=\"" + Esc(m) + "\" aria-label=\"Test " + Esc(m) + "\">Test</button>";
  }
  *out += "<button type=\"button\" class=\"st-act\" data-sensor-pause data-dpid=\"" + d + "\" data-en=\"" +
          (r.enabled ? "0" : "1") + "\" aria-label=\"" + (r.enabled ? "Pause " : "Resume ") + Esc(m) + "\">" +
          (r.enabled ? "Pause" : "Resume") + "</button>";
  if (r.avail_candidate) {
    const std::string role = availOn ? std::string() : r.candidate_role.empty() ? std::string("reach") : r.candidate_role;
    std::string title;
    if (place) {
      title = (availOn ? "Stop using this sensor from " : "Use this sensor from ") + Esc(s) +
              " to decide whether the device is Down";
    } else {
      title = availOn ? "Stop using this sensor to decide whether the device is Down"
                      : "Use this sensor to decide whether the device is Down";
    }
    const char* onOff = availOn ? "on" : "off";
    *out += "<button type=\"button\" class=\"st-act\" data-avail-role data-dpid=\"" + d + "\" data-role=\"" +
            Esc(role) + "\" title=\"" + title + "\" aria-label=\"availability source: " + onOff + " \xE2\x80\x94 " +
            Esc(m) + "\">availability source: " + onOff + "</button>";
  }
  if (options.places == 1 && !place && !IsCentralOnlyMethod(r.method)) {
    *out += "<button type=\"button\" class=\"st-act\" data-sensor-vantage data-dpid=\"" + d +
            "\" data-sensor-name=\"" + Esc(r.pname) +
            "\" aria-haspopup=\"dialog\" aria-label=\"Also monitor from\xE2\x80\xA6 " + Esc(r.pname) +
            "\">Also monitor from\xE2\x80\xA6</button>";
  }
  *out += "<a class=\"st-act\" href=\"" + link + "\" aria-label=\"Edit " + Esc(m) + "\">Edit\xE2\x80\xA6</a>";
  *out += "<button type=\"button\" class=\"st-act st-act-danger\" data-sensor-remove data-dpid=\"" + d +
          "\" data-sensor-name=\"" + Esc(m) + "\" aria-label=\"Remove " + Esc(m) + "\">Remove</button>";
  *out += "<span class=\"sensor-test-result\" data-test-result hidden></span></td></tr>";
}

}  // namespace

std::string LocalTimeText(int64_t when, const char* format) {
  if (when <= 0) return "\xE2\x80\x94";
  const time_t t = static_cast<time_t>(when);
  struct tm tmv {};
  if (!localtime_r(&t, &tmv)) return "\xE2\x80\x94";
  char buf[64];
  const size_t n = strftime(buf, sizeof buf, format, &tmv);
  return std::string(buf, n);
}

std::string ValidCategoryKey(const std::string& category, const std::string& subcategory) {
  if (SensorCategoryIndex(category) < 0 || SensorSubcategoryIndex(category, subcategory) < 0) return std::string();
  return category;
}

int32_t CategoryOrderKey(const std::vector<DeviceSensorRow>& rows, size_t index) {
  const std::string key = ValidCategoryKey(rows[index].category, rows[index].subcategory);
  return key.empty() ? 99 : SensorCategoryIndex(key);
}

void CategoryChipHtml(const std::string& category, const std::string& subcategory, int64_t pid, int64_t dpid,
                      const std::string& sensorName, std::string* out, bool readOnly) {
  const int ci = SensorCategoryIndex(category);
  const int si = SensorSubcategoryIndex(category, subcategory);
  if (ci >= 0 && si >= 0) {
    *out += "<span class=\"cat-chip\" data-cat=\"" + category + "\">" + Esc(SensorCategoryAt(ci).description) +
            " &rsaquo; " + Esc(SensorSubcategoryAt(si).label) + "</span>";
    return;
  }
  if (readOnly) {
    *out += "<span class=\"cat-chip cat-none\">Uncategorized</span>";
    return;
  }
  const std::string d = std::to_string(dpid);
  *out += "<input type=\"checkbox\" class=\"uncat-pick\" id=\"uncat-" + d + "\" data-uncat-pick data-pid=\"" +
          std::to_string(pid) + "\"><label class=\"cat-chip cat-none\" for=\"uncat-" + d +
          "\">Uncategorized<span class=\"nv-sr-only\"> &mdash; select " + Esc(sensorName) +
          " to assign a category</span></label>";
}

void MonitoredSensorRowsHtml(const std::vector<DeviceSensorRow>& rows, const std::string& tabsSuffix,
                             std::string* out, const MonitoredListOptions& options, int64_t now) {
  if (!out) return;
  if (rows.empty()) {
    *out += "<tr class=\"sensor-empty\"><td colspan=\"7\">No sensors are monitored on this device yet. "
            "<button type=\"button\" class=\"st-btn btn-primary\" data-add-open aria-haspopup=\"dialog\">Add "
            "sensor&hellip;</button></td></tr>";
    return;
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string key = ValidCategoryKey(rows[i].category, rows[i].subcategory);
    if (options.cat == "none" ? !key.empty() : (!options.cat.empty() && key != options.cat)) continue;
    order.push_back(i);
  }
  const bool byCategory = options.sort == "category";
  if (byCategory) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return CategoryOrderKey(rows, a) < CategoryOrderKey(rows, b); });
  }
  std::map<int64_t, int> subrowCount;
  for (const DeviceSensorRow& r : rows) {
    if (r.primary_dpid > 0) ++subrowCount[r.primary_dpid];
  }
  if (!subrowCount.empty()) {
    std::set<int64_t> primaries;
    for (size_t i : order) {
      if (rows[i].primary_dpid <= 0) primaries.insert(rows[i].dpid);
    }
    std::map<int64_t, std::vector<size_t>> under;
    for (size_t i : order) {
      if (rows[i].primary_dpid > 0 && primaries.count(rows[i].primary_dpid)) under[rows[i].primary_dpid].push_back(i);
    }
    std::vector<size_t> rebuilt;
    for (size_t i : order) {
      if (rows[i].primary_dpid > 0 && primaries.count(rows[i].primary_dpid)) continue;
      rebuilt.push_back(i);
      auto u = under.find(rows[i].dpid);
      if (rows[i].primary_dpid > 0 || u == under.end()) continue;
      std::vector<size_t> subs = u->second;
      std::stable_sort(subs.begin(), subs.end(), [&](size_t a, size_t b) { return rows[a].dpid < rows[b].dpid; });
      rebuilt.insert(rebuilt.end(), subs.begin(), subs.end());
    }
    order.swap(rebuilt);
  }
  if (order.empty()) {
    std::string label;
    if (options.cat == "none") {
      label = "Uncategorized";
    } else {
      const int ci = SensorCategoryIndex(options.cat);
      label = ci >= 0 ? SensorCategoryAt(ci).description : "this category";
    }
    *out += "<tr class=\"sensor-empty\"><td colspan=\"7\">No sensors in " + Esc(label) + " on this device.</td></tr>";
    return;
  }
  int hintCount = 0;
  int64_t firstI = 0, firstG = 0;
  for (const DeviceSensorRow& r : rows) {
    if (r.poll_interval <= 0 || r.poll_interval == CycleGridInterval(r.poll_interval)) continue;
    if (hintCount++ == 0) {
      firstI = r.poll_interval;
      firstG = CycleGridInterval(r.poll_interval);
    }
  }
  if (hintCount > 0) {
    const bool one = hintCount == 1;
    char buf[512];
    snprintf(buf, sizeof buf,
             "<tr class=\"sensor-hint\"><td colspan=\"7\">%d sensor%s below %s an interval that is not a multiple of "
             "the %d s poll cycle, so %s polled on the cycle grid instead (%lld s is polled every %lld s%s).</td></tr>",
             hintCount, one ? "" : "s", one ? "has" : "have", 30, one ? "it is" : "they are",
             static_cast<long long>(firstI), static_cast<long long>(firstG),
             firstI > firstG ? ", because a sensor is due up to 2 s early" : "");
    *out += buf;
  }
  int previous = -2;
  for (size_t i : order) {
    const DeviceSensorRow& r = rows[i];
    if (byCategory) {
      const std::string key = ValidCategoryKey(r.category, r.subcategory);
      const int position = key.empty() ? -1 : SensorCategoryIndex(key);
      if (position != previous) {
        *out += "<tr class=\"sensor-cathead\" data-cat=\"" + key + "\"><th colspan=\"7\" scope=\"colgroup\">" +
                Esc(position >= 0 ? SensorCategoryAt(position).description : "Uncategorized") + "</th></tr>";
      }
      previous = position;
    }
    auto sc = subrowCount.find(r.dpid);
    RowHtml(r, tabsSuffix, options, sc == subrowCount.end() ? 0 : sc->second, now, out);
  }
}
