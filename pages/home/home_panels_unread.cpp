// The home panels of a snapshot that could not be read.
#include "pages/home/home_panels_unread.h"

#include "inventory/status/device_status.h"
#include "web/access/audit_trail.h"

namespace {

const char kUnreadHatch[] = "<span aria-hidden=\"true\" class=\"nv-hatch\"></span>";

std::string AsOf(const nv_home_snapshot_t& s) { return HtmlEscapeFull(FormatHourMinute(s.last_known_at)); }

// A KPI tile: the last known figure (a device count) marked as of then, or
// a dash and the sentence why it is not known.
std::string Tile(const char* cls, const char* label, const std::string& number, const std::string& unit,
                 const std::string& note) {
  std::string out = std::string("<div class=\"nv-kpi ") + cls + "\"><div class=\"nv-kpi-label\">" + label +
                    "</div><div class=\"nv-kpi-row\"><span class=\"nv-kpi-num\">" + number + "</span>";
  if (!unit.empty()) out += "<span class=\"nv-kpi-unit\">" + unit + "</span>";
  return out + "</div>" + note + "</div>";
}

std::string NotKnown(const char* what) {
  return std::string("<div class=\"nv-kpi-empty\" role=\"status\">Not known: ") + what +
         " could not be read.</div>";
}

std::string Empty(const char* head, const char* what) {
  return std::string("<div class=\"nv-empty nv-empty-err\" role=\"status\"><strong>") + head + "</strong>" + what +
         "</div>";
}

}  // namespace

std::string HomeDbStateHtml(const nv_home_snapshot_t& s) {
  if (!s.read.Failed()) return std::string();
  const std::string consequence =
      s.last_known_at > 0
          ? "The device counts and the devices needing attention below are the last known state, as of " +
                FormatHourMinute(s.last_known_at) +
                "; the incidents, readings and the other figures are not known until it answers again."
          : std::string("No figure below is known until it answers again: a dash is not a zero.");
  return DbReadFailureBannerHtml(s.read.Failure(), consequence);
}

std::string RenderKpisUnread(const nv_home_snapshot_t& s) {
  const bool kept = s.last_known_at > 0;
  const std::string asOf = kept ? std::string("<div class=\"nv-kpi-sub s-frozen\" role=\"status\">") + kUnreadHatch +
                                      "Last known state, as of " + AsOf(s) + "</div>"
                                : NotKnown("the devices");
  const std::string dash = "\xE2\x80\x94";
  std::string out;
  out += Tile(kept ? "k-up frozen" : "k-up", "Devices up", kept ? Int64ToText(s.up) : dash,
              kept ? "/ " + Int64ToText(s.monitored_total) + " monitored" : std::string(), asOf);
  out += Tile(kept ? "k-down frozen" : "k-down", "Down", kept ? Int64ToText(s.down) : dash, std::string(), asOf);
  out += Tile(kept ? "k-warn frozen" : "k-warn", "Warning", kept ? Int64ToText(s.warning) : dash, std::string(), asOf);
  out += Tile("k-alert", "Active alerts", dash, std::string(), NotKnown("the incidents"));
  out += Tile("k-lat", "Ping latency p95 \xE2\x80\x94 devices with ping sensors", dash, std::string(),
              NotKnown("the ping sensors"));
  out += Tile("k-loss", "Packet loss \xE2\x80\x94 devices with ping sensors", dash, std::string(),
              NotKnown("the ping sensors"));
  return out;
}

std::string RenderHygieneUnread() {
  return "<span class=\"nv-hyg-label\">Hygiene</span><span class=\"nv-hyg-note\">not known: the new devices could "
         "not be read</span>";
}

std::string RenderHeatmapUnread() {
  return std::string("<section class=\"nv-card nv-heat\" aria-label=\"Latency and packet loss heatmap by site and "
                     "hour\"><div class=\"nv-heat-hd\"><h2>Site heatmap \xE2\x80\x94 24 h \xC2\xB7 devices with ping "
                     "sensors</h2></div>") +
         Empty("Not known.", "The ping sensors and their sites could not be read, so the map cannot be drawn: this "
                             "is not a quiet network.") +
         "</section>";
}

std::string RenderAttentionUnread(const nv_home_snapshot_t& s) {
  std::string out = "<div class=\"nv-card-hd\"><h2>Needs attention</h2><a class=\"nv-hd-link\" href=\"/devices\">"
                    "View all devices \xE2\x86\x92</a></div>";
  if (s.last_known_at > 0) {
    return out + "<div class=\"nv-empty nv-empty-frozen\" role=\"status\"><strong>" + kUnreadHatch +
           "Nothing was down or in warning at the last known state, as of " + AsOf(s) +
           ".</strong>The devices cannot be read now, so a device that failed since would not appear here.</div>";
  }
  return out + Empty("Not known.", "The devices could not be read, so nothing can be said of what needs "
                                   "attention: this is not an all-clear.");
}

std::string AttentionLastKnownNote(const nv_home_snapshot_t& s) {
  return std::string("<div class=\"nv-tbl-frozen\" role=\"status\">") + kUnreadHatch +
         "Last known state, as of " + AsOf(s) + " \xE2\x80\x94 the devices cannot be read now</div>";
}

std::string RenderHomeAlertsUnread() {
  return "<div class=\"nv-card-hd\"><h2 class=\"sm\">Active alerts</h2><a class=\"nv-hd-link\" href=\"/alerts\">"
         "Alerts \xE2\x86\x92</a></div>" +
         Empty("Not known.", "The open incidents could not be read: this is not an empty list.");
}

std::string RenderLinksUnread() {
  return "<div class=\"nv-card-hd\"><h2 class=\"sm\">Top links by utilization</h2></div>" +
         Empty("Not known.", "The interfaces could not be read.");
}

std::string RenderHealthUnread() {
  return "<div class=\"nv-card-hd\"><h2 class=\"sm\">Monitoring health</h2></div>" +
         Empty("Not known.", "The poll coverage could not be read.");
}
