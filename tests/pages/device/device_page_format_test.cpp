// The device page's formatting and per-sensor rules, as tables of cases; the
// time texts under pinned zones.
#include "pages/device/data/device_page_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "pages/device/data/device_page_model.h"
#include "pages/device/data/device_sensor_rules.h"
#include "pages/frame/page_escape.h"
#include "tests/service/tz_scope.h"

namespace {

using namespace devicepage;

using ZoneScope = nvtest::TzScope;

const char kDash[] = "\xE2\x80\x94";

TEST(DevicePageFormatTest, DurationsInMinutesHoursAndDays) {
  const struct {
    int64_t s;
    const char* want;
  } cases[] = {
      {0, "0 s"},          {-5, "0 s"},           {45, "45 s"},          {89, "89 s"},
      {90, "2 m"},         {2592, "43 m"},        {5399, "90 m"},        {5400, "1 h 30 m"},
      {7500, "2 h 05 m"},  {172799, "48 h"},      {172800, "2 d"},       {2592000, "30 d"},
      {190800, "2 d 5 h"}, {std::numeric_limits<int64_t>::max(), "106,751,991,167,300 d 15 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, FormatDurationDhm(c.s)) << c.s;
}

TEST(DevicePageFormatTest, AgesAndTimesInTheLocalZone) {
  ZoneScope zone("JST-9");
  const int64_t t = 1772892300;  // 2026-03-07 14:05:00 UTC
  EXPECT_EQ("23:05:00", FormatClockTime(t));
  EXPECT_EQ("07 Mar 2026", FormatDayDate(t));
  EXPECT_EQ("07 Mar 23:05", FormatDayTime(t));
  EXPECT_EQ(kDash, FormatClockTime(0));
  EXPECT_EQ(kDash, FormatDayDate(-1));
  {
    ZoneScope utc("UTC0");
    EXPECT_EQ("14:05:00", FormatClockTime(t));
    EXPECT_EQ("07 Mar 14:05", FormatDayTime(t));
  }
  const struct {
    int64_t time, now;
    const char* want;
  } ages[] = {
      {0, 100, kDash}, {-3, 100, kDash}, {t + 60, t, "0 s ago"}, {t, t, "0 s ago"},
      {t - 45, t, "45 s ago"}, {t - 7500, t, "2 h 05 m ago"}, {t - 172800, t, "2 d ago"},
  };
  for (const auto& c : ages) EXPECT_EQ(c.want, FormatAgo(c.time, c.now)) << c.time << " at " << c.now;
}

TEST(DevicePageFormatTest, StatusChipWordsAndColours) {
  const struct {
    const char *status, *word, *colour;
  } cases[] = {
      {"down", "DOWN", "#b50909"},         {"critical", "DOWN", "#b50909"},  {"error", "DOWN", "#b50909"},
      {"degraded", "DEGRADED", "#b50909"}, {"unreachable", "UNREACHABLE", "#71767a"},
      {"warning", "WARNING", "#e5a000"},   {"up", "UP", "#008817"},          {"ok", "UP", "#008817"},
      {"monitored", "UP", "#008817"},      {"", "DISCOVERED", "#71767a"},    {"discovered", "DISCOVERED", "#71767a"},
      {"Down", "DISCOVERED", "#71767a"},   {"up ", "DISCOVERED", "#71767a"},
  };
  for (const auto& c : cases) {
    std::string colour = "unset";
    EXPECT_EQ(c.word, DeviceStatusChip(c.status, &colour)) << c.status;
    EXPECT_EQ(c.colour, colour) << c.status;
  }
  EXPECT_EQ("UP", DeviceStatusChip("up", nullptr));
}

TEST(DevicePageFormatTest, HtmlEscapeIntoReplacesTheOutput) {
  std::string out = "left over";
  HtmlEscapeInto("O'Brien & <b>", &out);
  EXPECT_EQ("O&#39;Brien &amp; &lt;b&gt;", out);
  HtmlEscapeInto("\"x\"", &out);
  EXPECT_EQ("&quot;x&quot;", out);
  HtmlEscapeInto("", &out);
  EXPECT_EQ("", out);
}

// The unreserved-character encoding of the device page's links is the
// console's one percent-encoding.
TEST(DevicePageFormatTest, UnreservedUrlEncoding) {
  EXPECT_EQ("10.0.0.1", PercentEncode("10.0.0.1"));
  EXPECT_EQ("fe80%3A%3A1%254", PercentEncode("fe80::1%4"));
  EXPECT_EQ("a%20b~_-.", PercentEncode("a b~_-."));
  EXPECT_EQ("%C3%A9%00", PercentEncode(std::string("\xC3\xA9\0", 3)));
}

TEST(DevicePageSensorRulesTest, MeaningOfEveryRuleInOrder) {
  const struct {
    const char *code, *unit, *want;
  } cases[] = {
      {"icmp_rtt", "ms", "round-trip and loss to the primary address"},
      {"PING_loss", "%", "round-trip and loss to the primary address"},
      {"ssl_cert_days", "d", "days until the served certificate expires"},
      {"bgp_peer_state", "", "peer session state \xE2\x80\x94 6 = established"},
      {"ntp_stratum", "", "hops from a reference clock \xE2\x80\x94 lower is better"},
      {"toner_black", "%", "consumable remaining \xE2\x80\x94 order before it runs out"},
      {"printer_supply", "%", "consumable remaining \xE2\x80\x94 order before it runs out"},
      {"page_count", "", "lifetime pages printed"},
      {"load_1m", "", "run-queue pressure \xE2\x80\x94 compare against the core count"},
      {"ups_out_load", "%", "polled value, %"},
      {"CPU_load", "%", "processor load"},
      {"swap_used", "%", "paging in use \xE2\x80\x94 sustained highs mean memory pressure"},
      {"pagefile_usage", "%", "paging in use \xE2\x80\x94 sustained highs mean memory pressure"},
      {"proc_queue", "", "threads waiting for a processor"},
      {"vpn_sessions", "", "concurrent sessions \xE2\x80\x94 the number that climbs before trouble"},
      {"ipsec_tunnel_state", "", "2 = up \xE2\x80\x94 alarms per phase-2 selector"},
      {"server_health", "",
       "hardware rollup from the management controller \xE2\x80\x94 fans, PSUs, temps, RAID in one enum"},
      {"wlan_clients", "", "associated clients per radio"},
      {"vm_state", "", "running = healthy; anything else alarms"},
      {"vm_power", "", "running = healthy; anything else alarms"},
      {"disk_errors", "", "errors per interval \xE2\x80\x94 the leading indicator for failing links"},
      {"mem_used", "%", "memory in use"},
      {"disk_used", "%", "space used on the volume"},
      {"vol_c", "%", "space used on the volume"},
      {"fs_root", "%", "space used on the volume"},
      {"if_in_octets", "bps", "throughput on the interface"},
      {"wan_traffic", "bps", "throughput on the interface"},
      {"in_octets", "", "throughput on the interface"},
      {"temperature", "", "polled value"},
      {"temperature", "Degrees C.", "polled value, \xC2\xB0" "C"},
      // Values of these units are shown with their own prefix or step: the
      // caption names what is measured, not a scale.
      {"db_size", "gigabytes", "polled value, in bytes"},
      {"rate", "bytes/s", "polled value, in bytes per second"},
      {"wan", "bits/s", "polled value, in bits per second"},
      {"reply", "ms", "polled value, a duration"},
      {"psu", "watts", "polled value, in watts"},
      {"freq", "MHz", "polled value, in hertz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, SensorMeaningText(c.code, c.unit)) << c.code;
}

DevicePageSensor Sensor(int64_t interval, int64_t polled, const char* status, bool sampled) {
  DevicePageSensor s;
  s.interval_s = interval;
  s.last_polled_at = polled;
  s.last_status = status;
  if (sampled) {
    s.chart_times = {polled};
    s.chart_values = {1};
  }
  return s;
}

TEST(DevicePageSensorRulesTest, FreshStateWords) {
  const int64_t now = 1800000000;
  const struct {
    DevicePageSensor s;
    const char* want;
  } cases[] = {
      {Sensor(60, now - 3600, "critical", true), "no data"},
      {Sensor(0, now - 181, "ok", true), "no data"},
      {Sensor(0, now - 180, "ok", true), "ok"},
      {Sensor(600, now - 1800, "warning", true), "warning"},
      {Sensor(60, now - 30, "critical", true), "critical"},
      {Sensor(60, now - 30, "error", true), "error"},
      {Sensor(60, now - 30, "ok", false), "no data"},
      // failing without a value to chart: failing, not without data
      {Sensor(60, now - 30, "error", false), "error"},
      {Sensor(60, now - 3600, "error", false), "no data"},
      {Sensor(60, now - 30, "paused", true), "no data"},
      {Sensor(60, 0, "ok", true), "ok"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(c.want, SensorFreshState(c.s, now)) << c.s.interval_s << " " << c.s.last_polled_at << " "
                                                    << c.s.last_status;
}

TEST(DevicePageSensorRulesTest, ValueRangeSkipsNaNAndReadsInstanceLines) {
  const double nan = std::nan("");
  DevicePageSensor s;
  double lo = -7, hi = -7;
  EXPECT_FALSE(SensorValueRange(s, &lo, &hi));
  s.chart_values = {nan, nan};
  EXPECT_FALSE(SensorValueRange(s, &lo, &hi));
  EXPECT_EQ(-7, lo);
  EXPECT_EQ(-7, hi);
  s.chart_values = {nan, 5, 2, nan};
  ASSERT_TRUE(SensorValueRange(s, &lo, &hi));
  EXPECT_EQ(2, lo);
  EXPECT_EQ(5, hi);
  // one instance is no instance chart: its values do not count
  s.instance_names = {"a"};
  s.instance_chart_values = {{-50, 50}};
  EXPECT_FALSE(ShowsInstanceLines(s));
  ASSERT_TRUE(SensorValueRange(s, &lo, &hi));
  EXPECT_EQ(2, lo);
  s.instance_names = {"a", "b"};
  s.instance_chart_values = {{-50, nan}, {nan, 60}};
  EXPECT_TRUE(ShowsInstanceLines(s));
  ASSERT_TRUE(SensorValueRange(s, &lo, &hi));
  EXPECT_EQ(-50, lo);
  EXPECT_EQ(60, hi);
  s.instance_chart_values.pop_back();  // a list short: no instance lines
  EXPECT_FALSE(ShowsInstanceLines(s));
}

TEST(DevicePageSensorRulesTest, LabelsAndAnotherPlaceAnswering) {
  const int64_t now = 1800000000;
  DevicePageModel m;
  DevicePageSensor primary = Sensor(60, now - 30, "critical", true);
  primary.dpid = 10;
  primary.code = "icmp_rtt";
  DevicePageSensor copy = primary;
  copy.dpid = 11;
  copy.name = "Ping";
  copy.primary_dpid = 10;
  copy.vantage_pbid = 5;
  copy.last_status = "ok";
  m.sensors = {primary, copy};
  EXPECT_EQ("icmp_rtt", DevicePageSensorLabel(m, primary));
  EXPECT_EQ("Ping from probe 5", DevicePageSensorLabel(m, copy));
  m.probes_loaded = true;
  EXPECT_EQ("Ping from probe 5 (deleted)", DevicePageSensorLabel(m, copy));
  m.probes[5] = ProbeInfo{"north", 0, 0};
  EXPECT_EQ("Ping from north", DevicePageSensorLabel(m, copy));
  EXPECT_EQ("this server", VantagePlaceLabel(m, 1));
  EXPECT_EQ("this server", VantagePlaceLabel(m, 0));

  EXPECT_TRUE(AnotherPlaceAnswers(m, now));
  EXPECT_TRUE(AnotherPlaceAnswers(m, now - 30 + 180));   // three intervals old
  EXPECT_FALSE(AnotherPlaceAnswers(m, now - 30 + 181));  // stale
  m.sensors[1].last_status = "critical";
  EXPECT_FALSE(AnotherPlaceAnswers(m, now));
  m.sensors[1].last_status = "warning";
  m.sensors[1].avail_role = "reach";  // an availability source itself
  EXPECT_FALSE(AnotherPlaceAnswers(m, now));
  m.sensors[1].avail_role.clear();
  m.sensors[1].last_polled_at = 0;
  EXPECT_FALSE(AnotherPlaceAnswers(m, now));
  m.sensors[1].last_polled_at = now - 30;
  m.sensors[1].primary_dpid = 0;  // not a copy
  EXPECT_FALSE(AnotherPlaceAnswers(m, now));
}

}  // namespace
