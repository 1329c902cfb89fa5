// The device page's per-sensor rules.
#include "pages/device/data/device_sensor_rules.h"

#include <cmath>

#include "pages/device/data/device_page_model.h"
#include "poll/pass/due_sensor_row.h"
#include "web/format/value_format.h"

namespace devicepage {
namespace {

int64_t IntervalOrMinute(const DevicePageSensor& sensor) { return sensor.interval_s > 0 ? sensor.interval_s : 60; }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string VantagePlaceLabel(const DevicePageModel& model, int64_t pbid) {
  if (pbid == 0 || pbid == 1) return "this server";
  if (model.probes_loaded) return ProbePlaceLabel(model.probes, pbid);
  return "probe " + std::to_string(pbid);
}

std::string DevicePageSensorLabel(const DevicePageModel& model, const DevicePageSensor& sensor) {
  std::string label = sensor.name.empty() ? sensor.code : sensor.name;
  if (sensor.primary_dpid > 0) label += " from " + VantagePlaceLabel(model, sensor.vantage_pbid);
  return label;
}

bool AnotherPlaceAnswers(const DevicePageModel& model, int64_t now) {
  for (const DevicePageSensor& s : model.sensors) {
    if (s.primary_dpid <= 0 || IsReachSensorCode(s.avail_role) || s.last_polled_at <= 0) continue;
    if (now - s.last_polled_at > 3 * IntervalOrMinute(s)) continue;
    if (s.last_status == "ok" || s.last_status == "warning") return true;
  }
  return false;
}

const char* SensorFreshState(const DevicePageSensor& sensor, int64_t now) {
  if (sensor.last_polled_at > 0 && now - sensor.last_polled_at > 3 * IntervalOrMinute(sensor)) return "no data";
  // A failing sensor has no value to chart: it is failing, not without data.
  if (sensor.last_status == "error" && sensor.last_polled_at > 0) return "error";
  if (sensor.chart_times.empty()) return "no data";
  const std::string& s = sensor.last_status;
  if (s == "critical") return "critical";
  if (s == "error") return "error";
  if (s == "warning") return "warning";
  if (s == "ok") return "ok";
  return "no data";
}

std::string SensorMeaningText(const std::string& code, const std::string& unit) {
  std::string c = code;
  for (char& ch : c)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (Contains(c, "icmp") || Contains(c, "ping")) return "round-trip and loss to the primary address";
  if (Contains(c, "cert")) return "days until the served certificate expires";
  if (Contains(c, "bgp")) return "peer session state \xE2\x80\x94 6 = established";
  if (Contains(c, "stratum")) return "hops from a reference clock \xE2\x80\x94 lower is better";
  if (Contains(c, "supply") || Contains(c, "toner")) return "consumable remaining \xE2\x80\x94 order before it runs out";
  if (Contains(c, "page_count")) return "lifetime pages printed";
  if (Contains(c, "load") && !Contains(c, "out_load") && !Contains(c, "cpu"))
    return "run-queue pressure \xE2\x80\x94 compare against the core count";
  if (Contains(c, "pagefile") || Contains(c, "swap")) return "paging in use \xE2\x80\x94 sustained highs mean memory pressure";
  if (Contains(c, "queue")) return "threads waiting for a processor";
  if (Contains(c, "session")) return "concurrent sessions \xE2\x80\x94 the number that climbs before trouble";
  if (Contains(c, "tunnel")) return "2 = up \xE2\x80\x94 alarms per phase-2 selector";
  if (Contains(c, "health"))
    return "hardware rollup from the management controller \xE2\x80\x94 fans, PSUs, temps, RAID in one enum";
  if (Contains(c, "clients")) return "associated clients per radio";
  if (Contains(c, "vm_state") || Contains(c, "vm_power")) return "running = healthy; anything else alarms";
  if (Contains(c, "err")) return "errors per interval \xE2\x80\x94 the leading indicator for failing links";
  if (Contains(c, "cpu")) return "processor load";
  if (Contains(c, "mem")) return "memory in use";
  if (Contains(c, "disk") || Contains(c, "vol") || Contains(c, "fs")) return "space used on the volume";
  if (c.rfind("if_", 0) == 0 || Contains(c, "traffic") || Contains(c, "octet")) return "throughput on the interface";
  // A size, rate, time or SI quantity is shown with the prefix or step its
  // size calls for ("432 KB" of a unit of gigabytes): its unit's own label
  // would name a scale the values are not shown in.
  const char* kind = nullptr;
  switch (UnitClass(unit)) {
    case kUnitDuration: kind = "a duration"; break;
    case kUnitBytes: kind = "in bytes"; break;
    case kUnitBytesPerSec: kind = "in bytes per second"; break;
    case kUnitBitsPerSec: kind = "in bits per second"; break;
    case kUnitSi: {
      const nv_unit_t* row = FindUnit(unit);
      const std::string base = row ? row->suffix : "";
      kind = base == "W" ? "in watts" : base == "V" ? "in volts" : base == "A" ? "in amps" : "in hertz";
      break;
    }
    default: break;
  }
  if (kind) return std::string("polled value, ") + kind;
  const std::string label = UnitLabel(unit);
  return label.empty() ? "polled value" : "polled value, " + label;
}

bool ShowsInstanceLines(const DevicePageSensor& sensor) {
  const size_t n = sensor.instance_names.size();
  return n >= 2 && n <= 4 && sensor.instance_chart_values.size() == n;
}

bool SensorValueRange(const DevicePageSensor& sensor, double* lowest, double* highest) {
  bool seen = false;
  double lo = 0, hi = 0;
  auto scan = [&](const std::vector<double>& values) {
    for (double v : values) {
      if (std::isnan(v)) continue;
      if (!seen || v < lo) lo = v;
      if (!seen || v > hi) hi = v;
      seen = true;
    }
  };
  scan(sensor.chart_values);
  if (ShowsInstanceLines(sensor))
    for (const std::vector<double>& values : sensor.instance_chart_values) scan(values);
  if (!seen) return false;
  if (lowest) *lowest = lo;
  if (highest) *highest = hi;
  return true;
}

}  // namespace devicepage
