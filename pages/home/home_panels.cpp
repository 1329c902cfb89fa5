// The builtin panels of the home dashboard other than the heat map, the
// trend sparkline and the JSON of all eight panels.
#include "pages/home/home_panels.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "alerts/incidents/severity_words.h"
#include "inventory/catalog/operator_texts.h"
#include "inventory/status/device_status.h"
#include "pages/home/home_panels_unread.h"
#include "pages/frame/page_routines.h"
#include "service/text/json_text.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"

namespace {

const char kHatch[] = "<span aria-hidden=\"true\" class=\"nv-hatch\"></span>";

std::string Marker(const char* cls) { return std::string("<span aria-hidden=\"true\" class=\"") + cls + "\"></span>"; }

std::string N(int64_t v) { return Int64ToText(v); }

std::string Fmt(const char* format, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, format, v);
  return buf;
}

int64_t Now(int64_t now) { return now > 0 ? now : static_cast<int64_t>(time(nullptr)); }

std::string LocalClock(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  if (!localtime_r(&tt, &tmv)) return std::string();
  char buf[32];
  if (strftime(buf, sizeof buf, "%H:%M:%S", &tmv) == 0) return std::string();
  return buf;
}

// The sparkline block of a trend tile.
std::string TrendBlock(const std::vector<double>& series, const char* colour, const char* patternId,
                       const char* label) {
  if (series.empty()) return std::string();
  int gaps = 0;
  const std::string svg = RenderSparkline(series, colour, patternId, &gaps);
  std::string aria = label;
  const std::string count = N(static_cast<int64_t>(series.size()));
  if (gaps > 0) aria += " — " + N(gaps) + " of " + count + " hours unmeasured (hatched)";
  std::string out = "<svg class=\"nv-kpi-spark\" viewBox=\"0 0 140 24\" preserveAspectRatio=\"none\" role=\"img\" "
                    "aria-label=\"" +
                    HtmlEscapeFull(aria) + "\">" + svg + "</svg>";
  if (gaps > 0)
    out += std::string("<div class=\"nv-kpi-note s-stale\">") + kHatch + N(gaps) + " of " + count +
           " hours unmeasured</div>";
  if (series.back() < 0)
    out += "<div class=\"nv-kpi-note s-stale\">no sample this hour — value is the newest measured hour</div>";
  return out;
}

const char kNoPing[] = "No ping sensors attached. Add ping from a device’s Manage sensors page to populate this panel.";

}  // namespace

std::string FormatPanelValue(double value) {
  if (!std::isfinite(value)) return "—";
  return Fmt(std::fabs(value) < 1e15 ? "%.1f" : "%.4g", value);
}

std::string RenderSparkline(const std::vector<double>& values, const std::string& colour,
                            const std::string& patternId, int* gaps) {
  int gapCount = 0;
  std::string out;
  if (!values.empty()) {
    const size_t n = values.size();
    const double w = 140.0 / static_cast<double>(n);
    out = "<defs><pattern id=\"" + HtmlEscapeFull(patternId) +
          "\" patternUnits=\"userSpaceOnUse\" width=\"4\" height=\"4\" patternTransform=\"rotate(45)\"><rect "
          "width=\"1.6\" height=\"4\" fill=\"#8d9297\"></rect></pattern></defs>";
    std::vector<std::pair<double, double>> seg;
    const std::string col = HtmlEscapeFull(colour);
    auto close = [&]() {
      if (seg.size() == 1) {
        out += "<circle cx=\"" + Fmt("%.0f", seg[0].first) + "\" cy=\"" + Fmt("%.0f", seg[0].second) +
               "\" r=\"1.5\" fill=\"" + col + "\"></circle>";
      } else if (seg.size() > 1) {
        std::string points;
        for (const auto& p : seg) {
          if (!points.empty()) points += ' ';
          points += Fmt("%.0f", p.first) + "," + Fmt("%.0f", p.second);
        }
        out += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"" + col +
               "\" stroke-width=\"2\"></polyline>";
      }
      seg.clear();
    };
    for (size_t i = 0; i < n; ++i) {
      const double v = values[i];
      if (v >= 0) {
        const double x = n == 1 ? 0 : static_cast<double>(i) * 140.0 / static_cast<double>(n - 1);
        seg.emplace_back(x, 22 - std::min(v, 1.0) * 20);
      } else {
        close();
        ++gapCount;
        out += "<rect class=\"nv-spark-gap\" x=\"" + Fmt("%.1f", static_cast<double>(i) * w) + "\" y=\"1\" width=\"" +
               Fmt("%.1f", w) + "\" height=\"22\" fill=\"url(#" + HtmlEscapeFull(patternId) + ")\"></rect>";
      }
    }
    close();
  }
  if (gaps) *gaps = gapCount;
  return out;
}

std::string KpiFrozenNote(const nv_home_snapshot_t& s) {
  if (s.observing) return std::string();
  return std::string("<div class=\"nv-kpi-sub s-frozen\" role=\"status\">") + kHatch +
         HtmlEscapeFull(ObserveStatusLine(s.observe)) + "</div>";
}

std::string RenderKpisPanel(const nv_home_snapshot_t& s) {
  if (s.read.Failed()) return RenderKpisUnread(s);
  const std::string F = s.observing ? "" : " frozen";
  const std::string frozen = KpiFrozenNote(s);
  const bool beat = s.observe.last_beat > 0;
  const std::string since = HtmlEscapeFull(FormatHourMinute(s.observe.since));
  std::string out;

  out += "<div class=\"nv-kpi k-up" + F + "\"><div class=\"nv-kpi-label\">Devices up</div><div class=\"nv-kpi-row\">"
         "<span class=\"nv-kpi-num\">" + N(s.up) + "</span><span class=\"nv-kpi-unit\">/ " + N(s.monitored_total) +
         " monitored</span></div>" + frozen;
  if (s.up_stale >= 1)
    out += "<div class=\"nv-kpi-note s-stale\">" + Marker("mk-hollow") + N(s.up_stale) +
           " of the up devices not re-observed for 3+ poll intervals — last known state</div>";
  if (s.awaiting_first_poll > 0)
    out += "<div class=\"nv-kpi-note s-stale\">" + Marker("mk-hollow") + N(s.awaiting_first_poll) +
           " awaiting a first poll — no evidence yet</div>";
  if (s.up_unknown > 0)
    out += "<div class=\"nv-kpi-note\">" + Marker("mk-hollow") + N(s.up_unknown) +
           " monitored without a sensor — nothing tells whether " + (s.up_unknown == 1 ? "it is" : "they are") +
           " up</div>";
  if (s.other_status > 0)
    out += "<div class=\"nv-kpi-note\">" + Marker("mk-dashed") + N(s.other_status) + " on map un-monitored</div>";
  if (s.builtin_devices > 0)
    out += "<div class=\"nv-kpi-note\">" + Marker("mk-hollow") + "+" + N(s.builtin_devices) +
           (s.builtin_devices == 1 ? " built-in device (this server's own) not counted"
                                   : " built-in devices (this server's own and its probes') not counted") +
           "</div>";
  out += "</div>";

  out += "<div class=\"nv-kpi k-down" + F + "\"><div class=\"nv-kpi-label\">Down</div><div class=\"nv-kpi-row\">"
         "<span class=\"nv-kpi-num n-crit\">" + N(s.down) + "</span></div>";
  if (s.down > 0) {
    out += "<div class=\"nv-kpi-sub\">" +
           (s.oldest_down.empty() ? std::string("No start time recorded for these outages")
                                  : "Oldest: " + HtmlEscapeFull(s.oldest_down)) +
           "</div>";
    if (!s.observing)
      out += std::string("<div class=\"nv-kpi-sub s-frozen\">") + kHatch +
             (beat ? "Not re-checked since " + since + " — any of these may have recovered meanwhile"
                   : std::string("Last recorded state — Norvane is starting up and has not re-checked these devices")) +
             "</div>";
  } else if (s.observing) {
    const int64_t unchecked = static_cast<int64_t>(s.up_stale) + s.awaiting_first_poll;
    out += "<div class=\"nv-kpi-sub\">" +
           (unchecked > 0 ? "No device observed down · " + N(unchecked) + " not re-checked within 3 intervals"
                          : std::string("All monitored devices reachable")) +
           "</div>";
  } else {
    out += std::string("<div class=\"nv-kpi-sub s-frozen\">") + kHatch +
           (beat ? "Reachability not being measured since " + since
                 : std::string("Reachability not yet measured — Norvane is starting up")) +
           "</div>";
  }
  if (s.unreachable > 0)
    out += "<div class=\"nv-kpi-note\">" + Marker("mk-dashed") + "+" + N(s.unreachable) + " unreachable downstream</div>";
  if (s.in_maintenance > 0)
    out += "<div class=\"nv-kpi-note\">" + Marker("mk-stripe") + "+" + N(s.in_maintenance) +
           " in maintenance (excluded)</div>";
  out += "</div>";

  out += "<div class=\"nv-kpi k-warn" + F + "\"><div class=\"nv-kpi-label\">Warning</div><div class=\"nv-kpi-row\">"
         "<span class=\"nv-kpi-num\">" + N(s.warning) + "</span></div>";
  if (s.warning < 1)
    out += std::string("<div class=\"nv-kpi-sub\">") +
           (s.observing ? "No devices in warning" : "No devices in warning at the last observation") + "</div>";
  else
    out += "<div class=\"nv-kpi-sub\">" + N(s.warn_latency) + " latency · " + N(s.warn_capacity) + " capacity</div>";
  out += frozen;
  if (s.degraded > 0)
    out += "<div class=\"nv-kpi-note\">" + Marker("mk-sq-out") + "+" + N(s.degraded) +
           " degraded (failing sensors, still answering)</div>";
  out += "</div>";

  out += "<div class=\"nv-kpi k-alert\"><div class=\"nv-kpi-label\">Active alerts</div><div class=\"nv-kpi-row\">"
         "<span class=\"nv-kpi-num n-crit\">" + N(s.alerts_unacked) + "</span><span class=\"nv-kpi-unit\">unacked / " +
         N(s.alerts_open) + "</span></div><div class=\"nv-kpi-sub\">" +
         SeverityCountsText(s.open_by_severity) + " · " + N(s.alerts_acked) + " acked</div>";
  if (!s.observing)
    out += std::string("<div class=\"nv-kpi-note s-stale\">") + kHatch +
           "No new alert can be raised while Norvane is not observing</div>";
  out += "</div>";

  out += "<div class=\"nv-kpi k-lat" + F + "\"><div class=\"nv-kpi-label\">Ping latency p95 — devices with ping sensors</div>";
  if (s.latency_p95 >= 0) {
    // Whole-millisecond pings that read 0 were below a millisecond.
    const double r = s.latency_p95 >= 1 ? s.latency_p95 : 1;
    out += "<div class=\"nv-kpi-row\"><span class=\"nv-kpi-num n-lat\">" +
           (s.latency_p95 == 0 ? std::string("&lt; 1")
                               : HtmlEscapeFull(FormatValueOnScale(false, r, 0, "ms", s.latency_p95))) +
           "</span><span class=\"nv-kpi-unit\">" + HtmlEscapeFull(UnitSuffixFor("ms", r)) + "</span></div>";
    out += TrendBlock(s.latency_series, "#e5a000", "nvgap-lat", "Latency p95 trend, 24 hours");
    if (s.latency_rising) out += "<div class=\"nv-kpi-sub s-lat\">↑ rising 15 min · 24 h</div>";
    out += frozen;
  } else {
    out += std::string("<div class=\"nv-kpi-row\"><span class=\"nv-kpi-num\">—</span></div><div class=\"nv-kpi-empty\">") +
           (s.has_ping_sensors ? "No latency series yet — add an ICMP or SNMP response-time sensor to populate this."
                               : kNoPing) +
           "</div>";
  }
  out += "</div>";

  out += "<div class=\"nv-kpi k-loss" + F + "\"><div class=\"nv-kpi-label\">Packet loss — devices with ping sensors</div>";
  if (s.loss_latest >= 0) {
    out += "<div class=\"nv-kpi-row\"><span class=\"nv-kpi-num\">" +
           HtmlEscapeFull(FormatFixed(s.loss_latest, 1, false, true)) +
           "</span><span class=\"nv-kpi-unit\">%</span></div>";
    out += TrendBlock(s.loss_series, "#b50909", "nvgap-loss", "Packet loss trend, 24 hours");
    out += "<div class=\"nv-kpi-sub\">" +
           (s.loss_devices > 0 ? "avg of the newest reading of " + FormatCountNoun(s.loss_devices, "pinged device", "pinged devices")
                               : std::string("avg of pinged devices over the newest measured hour")) +
           "</div>" + frozen;
  } else {
    out += std::string("<div class=\"nv-kpi-row\"><span class=\"nv-kpi-num\">—</span></div><div class=\"nv-kpi-empty\">") +
           (s.has_ping_sensors ? "No packet-loss series yet." : kNoPing) + "</div>";
  }
  out += "</div>";
  return out;
}

std::string RenderHygienePanel(const nv_home_snapshot_t& s) {
  if (s.read.Failed()) return RenderHygieneUnread();
  std::string out = "<span class=\"nv-hyg-label\">Hygiene</span>";
  if (s.new_devices < 0)
    out += "<span class=\"nv-hyg-note\">no hygiene checks configured for this deployment</span>";
  else if (s.new_devices == 0)
    out += "<span class=\"nv-hyg-note\">no new devices waiting to be monitored</span>";
  else
    out += "<a class=\"nv-chip\" href=\"/devices?show=newdisc\">" + Marker("mk-sq-blue") + "<strong class=\"c-info\">" +
           N(s.new_devices) + "</strong> " +
           (s.new_devices == 1 ? "new device not yet monitored" : "new devices not yet monitored") + "</a>";
  return out;
}

std::string RenderAttentionPanel(const nv_home_snapshot_t& s, int64_t nowArg) {
  if (s.read.Failed() && (s.last_known_at <= 0 || s.attention.empty())) return RenderAttentionUnread(s);
  const int64_t now = Now(nowArg);
  const std::string F = s.observing ? "" : " frozen";
  const bool beat = s.observe.last_beat > 0;
  std::string out = "<div class=\"nv-card-hd\"><h2>Needs attention</h2>";
  if (s.problem_count >= 1)
    out += "<span class=\"nv-count-pill\">" + FormatCountNoun(s.problem_count, "device", "devices") + "</span>";
  // As many as the devices page lists, built-in devices included.
  out += "<a class=\"nv-hd-link\" href=\"/devices\">View all " +
         FormatCountNoun(std::max(s.problem_count, s.all_devices), "device", "devices") + " →</a></div>";
  if (!s.attention.empty()) {
    if (s.read.Failed()) out += AttentionLastKnownNote(s);
    if (!s.observing)
      out += std::string("<div class=\"nv-tbl-frozen\" role=\"status\">") + kHatch +
             HtmlEscapeFull(ObserveStatusLine(s.observe)) + "</div>";
    out += "<div class=\"nv-tablescroll\" role=\"region\" tabindex=\"0\" aria-label=\"Devices needing attention\">"
           "<table class=\"nv-table" + F + "\"><thead><tr><th scope=\"col\">Status</th><th scope=\"col\">Device</th>"
           "<th scope=\"col\">Site</th><th scope=\"col\" class=\"num\">Latency</th><th scope=\"col\" class=\"num\">Loss</th>"
           "<th scope=\"col\" class=\"num\">For</th></tr></thead><tbody>";
    for (const nv_attention_row_t& a : s.attention) {
      std::string title;
      if (a.stale)
        title = "Last observed " + FormatHourMinute(a.observed_at) +
                " — older than 3 poll intervals; this may not be the current state";
      if (!s.observing) {
        if (!title.empty()) title += ". ";
        title += beat ? "Last known state — frozen since " + FormatHourMinute(s.observe.since)
                      : std::string("Last recorded state — Norvane is starting up");
      }
      const bool red = a.status == "down" || a.status == "unreachable" || a.status == "degraded";
      out += std::string("<tr><td><span class=\"nv-status ") + (red ? "down" : "warn") + (a.stale ? " stale" : "") +
             (s.observing ? "" : " frozen") + "\"";
      if (!title.empty()) out += " title=\"" + HtmlEscapeFull(title) + "\"";
      out += ">";
      if (a.status == "unreachable") out += Marker("mk-dashed") + "<span class=\"lbl\">UNREACH</span>";
      else if (a.status == "down") out += Marker("mk-sq-red") + "<span class=\"lbl\">DOWN</span>";
      else if (a.status == "degraded") out += Marker("mk-sq-out") + "<span class=\"lbl\">DEGRADED</span>";
      else out += Marker("mk-tri-lg") + "<span class=\"lbl\">WARN</span>";
      if (a.stale) out += "<span class=\"nv-asof\">as of " + HtmlEscapeFull(FormatHourMinute(a.observed_at)) + "</span>";
      out += "</span></td>";
      out += "<td><a class=\"nv-dev-link\" href=\"/device?did=" + N(a.did) + "\">" + HtmlEscapeFull(a.name) + "</a></td>";
      out += "<td>" + HtmlEscapeFull(a.site) + "</td>";
      // Latency.
      const bool rttStale = a.rtt_ms >= 0 && a.rtt_stale;
      out += std::string("<td class=\"num") + (rttStale ? " stale" : "") + "\">";
      if (a.rtt_ms < 0) {
        out += "—";
      } else {
        const std::string v = HtmlEscapeFull(FormatValueWithUnit("ms", a.rtt_ms));
        out += a.rtt_over ? "<span class=\"nv-breach b-warn\">" + v + "</span>" : v;
        if (rttStale) out += "<span class=\"nv-asof\">as of " + HtmlEscapeFull(FormatHourMinute(a.rtt_polled_at)) + "</span>";
      }
      out += "</td>";
      // Loss.
      const bool lossStale = a.loss_pct >= 0 && a.loss_stale;
      out += std::string("<td class=\"num") + (lossStale ? " stale" : "") + "\">";
      if (a.loss_pct < 0) {
        out += "—";
      } else {
        const std::string v = FormatPanelValue(a.loss_pct) + "%";
        out += a.loss_over ? "<span class=\"nv-breach b-crit\">" + v + "</span>" : v;
        if (lossStale)
          out += "<span class=\"nv-asof\">as of " + HtmlEscapeFull(FormatHourMinute(a.loss_polled_at)) + "</span>";
      }
      out += "</td>";
      out += "<td class=\"num\">" + (a.alert_since <= 0 ? std::string("—") : FormatElapsed(now - a.alert_since)) +
             "</td></tr>";
    }
    out += "</tbody></table></div><div class=\"nv-tbl-foot\">Showing " + N(static_cast<int64_t>(s.attention.size())) +
           " of " + N(s.problem_count) + " · sorted by severity, then duration";
    if (!s.observing) out += " · last known state, not re-observed";
    out += "</div>";
    return out;
  }
  if (s.observing) {
    out += "<div class=\"nv-empty\"><strong>All clear.</strong>Nothing is down or in warning right now. Devices appear "
           "here the moment a status or threshold check trips.</div>";
  } else if (!beat) {
    out += std::string("<div class=\"nv-empty nv-empty-frozen\" role=\"status\"><strong>") + kHatch +
           "All clear as last recorded — not yet re-observed.</strong>Norvane is starting up and no poll cycle has run "
           "yet; nothing was down or in warning when it last observed, but a device that failed since would not "
           "appear here until the first cycle completes.</div>";
  } else {
    out += std::string("<div class=\"nv-empty nv-empty-frozen\" role=\"status\"><strong>") + kHatch +
           "Not observing since " + HtmlEscapeFull(FormatHourMinute(s.observe.since)) +
           " — last known state below.</strong>Nothing was down or in warning at the last observation; Norvane is not "
           "observing now" +
           (s.observe.blind ? " (network-blind)" : " (stopped or paused)") +
           ", so a device that failed since would not appear here yet.</div>";
  }
  return out;
}

std::string RenderEventsPanel(const nv_home_snapshot_t& s) {
  std::string out = "<div class=\"nv-card-hd\"><h2 class=\"sm\">Recent events</h2><a class=\"nv-hd-link\" "
                    "href=\"/events\">Full event log →</a></div>";
  if (s.events.empty()) {
    if (s.event_store_state == 0)
      out += "<div class=\"nv-empty nv-empty-err\" role=\"alert\"><strong>Event store unavailable.</strong>events.db "
             "could not be opened, so received events (syslog, SNMP traps, Windows events) and state changes cannot "
             "be shown — this is not evidence that your devices are quiet.</div>";
    else if (s.event_store_state < 0)
      out += "<div class=\"nv-empty\"><strong>No events received.</strong>This view was not connected to the event "
             "store, so nothing can be said here about received events or state changes.</div>";
    else
      out += "<div class=\"nv-empty\"><strong>No events received.</strong>State changes, threshold breaches, and "
             "acknowledgements stream here. If you expect syslog or SNMP traps, point your devices at this server and "
             "they will appear.</div>";
    return out;
  }
  out += "<div class=\"nv-events\" role=\"table\" aria-label=\"Recent events\"><span class=\"nv-sr-only\" role=\"row\">"
         "<span role=\"columnheader\">Time</span><span role=\"columnheader\">Type</span><span "
         "role=\"columnheader\">Device</span><span role=\"columnheader\">Detail</span></span>";
  for (const nv_home_event_t& e : s.events)
    out += "<div class=\"nv-evt-row\" role=\"row\"><span role=\"cell\" class=\"nv-evt-time\">" +
           HtmlEscapeFull(LocalClock(e.ts)) + "</span><span role=\"cell\" class=\"nv-evt-tag " +
           HtmlEscapeFull(e.tag_class) + "\">" + HtmlEscapeFull(e.type) +
           "</span><span role=\"cell\" class=\"nv-evt-dev\">" + HtmlEscapeFull(e.device) +
           "</span><span role=\"cell\" class=\"nv-evt-detail\">" + HtmlEscapeFull(e.detail) + "</span></div>";
  out += "</div>";
  return out;
}

std::string RenderHomeAlertsPanel(const nv_home_snapshot_t& s, int64_t nowArg) {
  if (s.read.Failed()) return RenderHomeAlertsUnread();
  const int64_t now = Now(nowArg);
  std::string out = "<div class=\"nv-card-hd\"><h2 class=\"sm\">Active alerts</h2><a class=\"nv-hd-link\" "
                    "href=\"/alerts\">Alerts →</a></div>";
  if (s.incidents.empty()) {
    if (s.observing && s.event_store_state != 0) {
      out += "<div class=\"nv-empty\"><strong>No active alerts.</strong>When a device goes down or a threshold trips, "
             "the alert shows here until it clears or is acknowledged.</div>";
    } else {
      std::string reason = ObserveStatusLine(s.observe);
      if (s.observing) reason.clear();
      if (s.event_store_state == 0) {
        if (!reason.empty()) reason += "; ";
        reason += "the event store is unavailable, so received-event rules cannot fire";
      }
      out += std::string("<div class=\"nv-empty nv-empty-frozen\" role=\"status\"><strong>") + kHatch +
             "No active alerts — but monitoring is not fully observing.</strong>" + HtmlEscapeFull(reason) +
             ". An alert that would have been raised in that time is not in this list.</div>";
    }
    return out;
  }
  if (!s.observing)
    out += std::string("<div class=\"nv-tbl-frozen\" role=\"status\">") + kHatch +
           HtmlEscapeFull(ObserveStatusLine(s.observe)) + "; no new alert can be raised meanwhile</div>";
  out += "<div class=\"nv-alerts\">";
  for (const nv_home_incident_t& i : s.incidents) {
    const nv_severity_badge_t badge = SeverityBadge(i.severity);
    const std::string tone = std::string_view(badge.tone) == "ok" ? "info" : badge.tone;
    const std::string a = "a-" + tone, sc = "s-" + tone, u = "u-" + tone;
    const char* label = badge.label;
    out += std::string("<div class=\"nv-alert ") + a + "\"><div class=\"nv-alert-top\"><span class=\"nv-sev " + sc +
           "\">" + label + "</span>";
    if (i.active) out += std::string("<span class=\"nv-unacked ") + u + "\">UNACKED</span>";
    out += "<span class=\"nv-alert-time\">" + HtmlEscapeFull(FormatAgo(i.raised_at, now)) +
           "</span></div><div class=\"nv-alert-title\">" + HtmlEscapeFull(i.title) + "</div>";
    if (!i.detail.empty()) out += "<div class=\"nv-alert-detail\">" + HtmlEscapeFull(i.detail) + "</div>";
    out += "</div>";
  }
  out += "</div>";
  return out;
}

std::string RenderLinksPanel(const nv_home_snapshot_t& s) {
  if (s.read.Failed()) return RenderLinksUnread();
  std::string out = "<div class=\"nv-card-hd\"><h2 class=\"sm\">Top links by utilization</h2><span "
                    "class=\"nv-hd-note\">newest sample · last 10 min</span></div>";
  if (s.links.empty()) {
    if (s.has_util_series)
      out += std::string("<div class=\"nv-empty nv-empty-frozen\" role=\"status\"><strong>") + kHatch +
             "Interface counters exist, but none was read in the last 10 min.</strong>" +
             HtmlEscapeFull(s.observing ? std::string("The utilization series are older than this panel's window; the "
                                                      "poller is observing, so check the devices' SNMP sensors.")
                                        : ObserveStatusLine(s.observe) + ".") +
             "</div>";
    else
      out += "<div class=\"nv-empty\"><strong>No interface throughput data.</strong>Link utilization comes from SNMP "
             "interface counters; flow exports do not feed this panel. Add SNMP interface sensors and your busiest "
             "links rank here. Many small networks monitor reachability without this.</div>";
    return out;
  }
  if (!s.observing)
    out += std::string("<div class=\"nv-tbl-frozen\" role=\"status\">") + kHatch +
           HtmlEscapeFull(ObserveStatusLine(s.observe)) + "</div>";
  out += "<div class=\"nv-links\">";
  for (const nv_home_link_t& l : s.links) {
    const int p = l.percent;
    const char* colour = p >= 90 ? "red" : (p >= 80 ? "amber" : "blue");
    const int width = p < 0 ? 0 : (p > 100 ? 100 : p);
    out += "<div class=\"nv-link-row\"><div class=\"nv-link-top\"><span class=\"nv-link-name\">" +
           HtmlEscapeFull(l.label) + "</span><span class=\"nv-link-cap\">" + HtmlEscapeFull(l.speed) +
           "</span><span class=\"nv-link-pct p-" + colour + "\">" + N(p) +
           "%</span></div><div class=\"nv-link-track\" aria-hidden=\"true\"><div class=\"nv-link-fill f-" + colour +
           "\" style=\"width:" + N(width) + "%\"></div></div></div>";
  }
  out += "</div><div class=\"nv-link-foot\">Red ≥ 90% · amber ≥ 80% of link capacity";
  if (s.series_devices_total > kHomeSeriesStoreLimit)
    out += " · from the first " + N(kHomeSeriesStoreLimit) + " of " + N(s.series_devices_total) +
           " devices with stored series";
  out += "</div>";
  return out;
}

std::string RenderHealthPanel(const nv_home_snapshot_t& s) {
  if (s.read.Failed()) return RenderHealthUnread();
  std::string out = "<div class=\"nv-card-hd\"><h2 class=\"sm\">Monitoring health</h2></div>";
  if (!s.history_context) {
    out += "<div class=\"nv-empty\"><strong>First sweep pending.</strong>The poller reports its health here after the "
           "first collection cycle completes.</div>";
    return out;
  }
  auto kv = [&](const char* key, const std::string& valueClass, const std::string& valueHtml) {
    out += std::string("<div class=\"nv-kv\"><span class=\"k\">") + key + "</span><span class=\"v" + valueClass +
           "\">" + valueHtml + "</span></div>";
  };
  out += "<div class=\"nv-health\">";
  if (s.in_maintenance >= 1) {
    std::string v = FormatCountNoun(s.in_maintenance, "device", "devices");
    if (!s.maintenance_until.empty()) v += " · until " + HtmlEscapeFull(s.maintenance_until);
    kv("In maintenance", "", v);
  }
  {
    const char* dot;
    std::string text;
    if (s.observing) {
      dot = "ok";
      text = "OK · observing · tick " + N(s.observe.tick) + " s";
    } else if (s.observe.last_beat > 0 && s.observe.blind) {
      dot = "warn";
      text = "Network-blind since " + FormatHourMinute(s.observe.since) + " · statuses frozen";
    } else if (s.observe.last_beat > 0) {
      dot = "crit";
      text = "Not observing since " + FormatHourMinute(s.observe.since) + " · stopped or paused";
    } else {
      dot = "warn";
      text = "Starting up · no poll cycle yet in this run";
    }
    kv("Poller — primary", s.observing ? " ok" : "",
       Marker((std::string("nv-dot ") + dot).c_str()) + HtmlEscapeFull(text));
  }
  {
    std::string text;
    const int64_t now = s.generated_at;
    const bool recent = s.watch_since > 0 && now - s.watch_since < 86400;
    if (s.watch_since <= 0 || s.unobserved_24h < 0) {
      text = "run history unavailable";
    } else {
      const int64_t window = recent ? now - s.watch_since : 86400;
      text = FormatDurationHm(std::max<int64_t>(0, window - s.unobserved_24h)) + " of last 24 h";
      if (s.unobserved_24h > 0) {
        text += " · gap " + FormatDurationHm(s.unobserved_24h);
        if (s.blind_24h > 0) text += " (blind " + FormatDurationHm(s.blind_24h) + ")";
      }
      if (recent) text += " · run history begins " + FormatHourMinute(s.watch_since);
    }
    const bool gap = s.unobserved_24h > 0;
    kv("Observed", gap ? " stale" : "", (gap ? std::string(kHatch) : std::string()) + HtmlEscapeFull(text));
  }
  {
    // Green only for collection that runs: not while Norvane is not
    // observing (no poll collects), nor with nothing to poll.
    std::string v;
    bool ok = false;
    if (!s.observing) {
      v = Marker("nv-dot warn") + "Not collecting while Norvane is not observing";
    } else if (s.with_sensors <= 0) {
      v = Marker("nv-dot mut") + "Nothing to poll · no monitored device has a sensor";
      if (s.without_sensors > 0) v += " · " + HtmlEscapeFull(s.coverage_text);
    } else {
      ok = s.coverage_ok;
      v = Marker(ok ? "nv-dot ok" : "nv-dot warn") + (ok ? "OK" : "Degraded");
      if (!s.coverage_text.empty()) v += " · " + HtmlEscapeFull(s.coverage_text);
    }
    kv("Collectors — all methods", ok ? " ok" : "", v);
  }
  if (s.observe.last_beat > 0 && s.generated_at > 0)
    kv("Last poll cycle", "", HtmlEscapeFull(FormatAgo(s.observe.last_beat, s.generated_at)));
  if (!s.newest_sample.empty()) kv("Newest ping sample", "", HtmlEscapeFull(s.newest_sample));
  out += "</div>";
  return out;
}

std::string RenderFirstRunPanel(const nv_home_snapshot_t& s) {
  if (!s.first_run) return std::string();
  // The refresh answer is one for every tier: which sentence shows is the
  // page's tier's (nv-dashboard.css).
  return "<section class=\"nv-card nv-firstrun\" aria-labelledby=\"nv-firstrun-h\"><h2 id=\"nv-firstrun-h\">Find the "
         "devices on your network</h2><p>Nothing is monitored yet and no discovery scan has run: the automatic sweeps "
         "wait for the first one. Choose the address ranges and the methods, and what answers is listed on the Devices "
         "page, ready to be monitored.</p><p class=\"nv-firstrun-act\"><a class=\"nv-btn nv-btn-primary\" href=\"/devices?discover=1\" "
         "data-firstrun-scan>Run a discovery scan…</a><span>or add a device by hand on the <a href=\"/devices\">Devices"
         "</a> page.</span></p><p class=\"nv-firstrun-junior\">A mid or senior operator runs the first discovery scan; "
         "the devices it finds are listed on the <a href=\"/devices\">Devices</a> page.</p></section>";
}

std::string HomePanelsJson(const nv_home_snapshot_t& s, int64_t now) {
  const std::pair<const char*, std::string> panels[] = {
      {"dbstate_html", HomeDbStateHtml(s)},       {"firstrun_html", RenderFirstRunPanel(s)},
      {"kpis_html", RenderKpisPanel(s)},          {"hygiene_html", RenderHygienePanel(s)},
      {"heatmap_html", RenderHeatmapPanel(s)},    {"attention_html", RenderAttentionPanel(s, now)},
      {"events_html", RenderEventsPanel(s)},      {"alerts_html", RenderHomeAlertsPanel(s, now)},
      {"links_html", RenderLinksPanel(s)},        {"health_html", RenderHealthPanel(s)},
  };
  // A snapshot not read answers as a failure, carrying what it still knows
  // (the last known device tally, as of its time).
  std::string out = "{";
  bool first = true;
  if (s.read.Failed()) {
    out += DbReadFailureJsonFields(s.read.Failure());
    if (s.last_known_at > 0) out += ",\"as_of\":" + N(s.last_known_at);
    first = false;
  }
  for (const auto& p : panels) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += p.first;
    out += "\":\"";
    JsonEscapeAppend(&out, p.second);
    out += '"';
  }
  out += '}';
  return out;
}
