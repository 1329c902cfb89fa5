// The sensor page's rail and its edit-thresholds dialog: the thresholds and
// alerting card, the sensor's settings and its alert history (threshold
// breaches and failed collections alike), and the dialog that edits the
// sensor's levels or one instance's.
#include "pages/sensors/page/sensor_rail.h"

#include <algorithm>

#include "alerts/incidents/incident_texts.h"
#include "alerts/incidents/severity_words.h"
#include "pages/sensors/page/page_markup.h"
#include "pages/sensors/view/sensor_texts.h"
#include "pages/sensors/view/sensor_view.h"
#include "web/access/audit_trail.h"
#include "web/format/value_format.h"

using sensorpage::Esc;

namespace {

std::string LevelValue(const ThresholdLevel& level) { return level.set ? NumberToText(level.value) : std::string(); }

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

void Kv(std::string* out, const std::string& key, const std::string& value, const char* extra = "") {
  *out += std::string("<div class=\"rp-kv\"") + extra + "><span>" + key + "</span><b>" + value + "</b></div>";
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

namespace {

// What the sensor is judged against, whom it tells and what fired today.
std::string ThresholdsCard(const SensorView& v, int64_t now) {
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
  return out + "</section>";
}

// Where it is read from, how often, and how far its history goes back.
std::string SettingsCard(const SensorView& v, int64_t now) {
  std::string out = "<section class=\"sd-card st-card-pad\" aria-label=\"Sensor settings\"><h3 class=\"dd-h3\">Sensor "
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
  return out + "</section>";
}

// Its alerts, newest first, or since when it raised none.
std::string AlertHistoryCard(const SensorView& v, int64_t now) {
  // Threshold breaches and failed collections alike: a failure is named as
  // one, not as a breach.
  std::string out = "<section class=\"sd-card st-card-pad\" aria-label=\"Alert history\"><h3 "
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

}  // namespace

std::string SensorRailCards(const SensorView& v, int64_t now) {
  return ThresholdsCard(v, now) + SettingsCard(v, now) + AlertHistoryCard(v, now);
}
