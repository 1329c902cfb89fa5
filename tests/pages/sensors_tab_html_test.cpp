// The HTML and texts of the device sensors tab, from rows built in the test:
// the Active sensors rows (filters, empty rows, the off-grid interval hint,
// staleness, paused and stopped places, the instance chip, subrows, the
// availability source, "Also monitor from…"), the Add-sensor list with its
// groups and flags, the method notes word for word, the taxonomy JSON, the
// interval helpers, and hostile names escaped in every context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "collect/results/collection_advice.h"
#include "pages/frame/page_escape.h"
#include "pages/sensors/tab/available_list.h"
#include "pages/sensors/tab/method_notes.h"
#include "pages/sensors/tab/monitored_table.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_text.h"
#include "pages/sensors/tab/sensors_view.h"

namespace {

constexpr int64_t kNow = 1700000000;

class SensorsTabHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

DeviceSensorRow Row(int64_t dpid, const std::string& name, const std::string& cat, const std::string& sub) {
  DeviceSensorRow r;
  r.dpid = dpid;
  r.pid = dpid + 100;
  r.did = 7;
  r.pname = name;
  r.code = "c" + std::to_string(dpid);
  r.method = "icmp";
  r.mname = "ICMP";
  r.enabled = 1;
  r.last_status = "ok";
  r.last_value = "12";
  r.last_polled_at = kNow - 10;
  r.category = cat;
  r.subcategory = sub;
  return r;
}

std::string Render(const std::vector<DeviceSensorRow>& rows, const MonitoredListOptions& o, const std::string& tabs = "") {
  std::string out;
  MonitoredSensorRowsHtml(rows, tabs, &out, o, kNow);
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(SensorsTabHtml, EmptyTablesAndFilters) {
  EXPECT_EQ("<tr class=\"sensor-empty\"><td colspan=\"7\">No sensors are monitored on this device yet. <button "
            "type=\"button\" class=\"st-btn btn-primary\" data-add-open aria-haspopup=\"dialog\">Add "
            "sensor&hellip;</button></td></tr>",
            Render({}, {}));
  const std::vector<DeviceSensorRow> rows = {Row(1, "Ping", "availability", "ping"),
                                             Row(2, "CPU", "performance", "cpu")};
  MonitoredListOptions security;
  security.cat = "security";
  EXPECT_EQ("<tr class=\"sensor-empty\"><td colspan=\"7\">No sensors in Security and compliance on this "
            "device.</td></tr>",
            Render(rows, security));
  MonitoredListOptions none;
  none.cat = "none";
  EXPECT_EQ("<tr class=\"sensor-empty\"><td colspan=\"7\">No sensors in Uncategorized on this device.</td></tr>",
            Render(rows, none));
  MonitoredListOptions perf;
  perf.cat = "performance";
  const std::string only = Render(rows, perf);
  EXPECT_EQ(1u, Count(only, "<tr class=\"sensor-row\""));
  EXPECT_NE(std::string::npos, only.find("data-dpid=\"2\""));
}

TEST_F(SensorsTabHtml, IntervalHintNamesTheFirstOffGridInterval) {
  auto rows = [](std::vector<int64_t> intervals) {
    std::vector<DeviceSensorRow> out;
    for (size_t i = 0; i < intervals.size(); ++i) {
      out.push_back(Row(static_cast<int64_t>(i + 1), "s" + std::to_string(i), "", ""));
      out.back().poll_interval = intervals[i];
    }
    return out;
  };
  const std::string h45 = Render(rows({45, 60, 31}), {});
  EXPECT_NE(std::string::npos,
            h45.find("<tr class=\"sensor-hint\"><td colspan=\"7\">2 sensors below have an interval that is not a "
                     "multiple of the 30 s poll cycle, so they are polled on the cycle grid instead (45 s is polled "
                     "every 60 s).</td></tr>"));
  const std::string h31 = Render(rows({31, 60, 45}), {});
  EXPECT_NE(std::string::npos, h31.find("(31 s is polled every 30 s, because a sensor is due up to 2 s early)."));
  const std::string one = Render(rows({45}), {});
  EXPECT_NE(std::string::npos, one.find("1 sensor below has an interval that is not a multiple of the 30 s poll "
                                        "cycle, so it is polled"));
  EXPECT_EQ(std::string::npos, Render(rows({60, 300}), {}).find("sensor-hint"));
}

TEST_F(SensorsTabHtml, SlowNoteShowsWhileItsIntervalStillHolds) {
  DeviceSensorRow r = Row(1, "Walk", "", "");
  r.poll_interval = 30;
  r.slow_collect_s = 45;
  r.slow_interval_s = 30;
  r.slow_note_at = kNow - 100;
  const std::string advice = SlowCollectionAdvice(45, 30, 2);
  ASSERT_FALSE(advice.empty());
  std::string text;
  HtmlEscapeAppend(&text, advice);
  EXPECT_NE(std::string::npos, Render({r}, {}).find("<td class=\"sr-ivl\">30 s<span class=\"sr-reason\">" + text +
                                                     "</span></td>"));
  r.poll_interval = 60;  // changed since the note: no longer said
  EXPECT_NE(std::string::npos, Render({r}, {}).find("<td class=\"sr-ivl\">1 m</td>"));
  r.slow_interval_s = 0;  // no recorded interval: 45 s is below the 58 s time-out
  EXPECT_NE(std::string::npos, Render({r}, {}).find("<td class=\"sr-ivl\">1 m</td>"));
  r.slow_collect_s = 58;
  EXPECT_NE(std::string::npos, Render({r}, {}).find("<td class=\"sr-ivl\">1 m<span class=\"sr-reason\">"));
}

TEST_F(SensorsTabHtml, StatusChips) {
  struct Case {
    std::string status;
    int enabled;
    int64_t age;  // seconds since the last poll, -1 never
    std::string chip;
  } cases[] = {
      {"ok", 1, 181, "<span class=\"ms-chip c-nodata\" title=\"No result since 22:10 \xE2\x80\x94 older than 3 poll "
                     "intervals (interval 60 s); the last reported status was ok\">NO DATA</span>"},
      {"ok", 1, 180, "<span class=\"ms-chip c-ok\">OK</span>"},
      {"", 1, 200, "the last reported status was none\">NO DATA</span>"},
      {"suppressed", 1, 200, "the last reported status was suppressed (upstream down)\">NO DATA"},
      {"ok", 0, 5000, "<span class=\"ms-chip c-paused\">PAUSED</span>"},
      {"warning", 1, 10, "<span class=\"ms-chip c-warn\">WARNING</span>"},
      {"critical", 1, 10, "<span class=\"ms-chip c-down\">CRITICAL</span>"},
      {"error", 1, 10, "<span class=\"ms-chip c-down\">ERROR</span>"},
      {"down", 1, 10, "<span class=\"ms-chip c-down\">CRITICAL</span>"},
      {"unknown", 1, 10, "<span class=\"ms-chip c-nodata\">NO DATA</span>"},
      {"", 1, -1, "<span class=\"ms-chip c-queued\">QUEUED</span>"},
  };
  for (const Case& c : cases) {
    DeviceSensorRow r = Row(1, "Ping", "", "");
    r.last_status = c.status;
    r.enabled = c.enabled;
    r.last_polled_at = c.age < 0 ? 0 : kNow - c.age;
    EXPECT_NE(std::string::npos, Render({r}, {}).find(c.chip)) << c.status << " " << c.age << "\n" << Render({r}, {});
  }
  // An old value of a down sensor is shown with its time.
  DeviceSensorRow down = Row(1, "Ping", "", "");
  down.last_status = "error";
  down.error_message = "connection refused";
  down.error_raised_at = kNow - 3600;
  const std::string html = Render({down}, {});
  EXPECT_NE(std::string::npos, html.find("<td class=\"sr-val\">was 12 at 22:13</td>")) << html;
  EXPECT_NE(std::string::npos,
            html.find("<span class=\"sr-reason\">connection refused &mdash; in the alert opened 14 Nov 21:13</span>"));
}

TEST_F(SensorsTabHtml, AddedPlacesFollowTheirPrimaryAndStoppedOnesLoseTest) {
  DeviceSensorRow primary = Row(10, "Ping", "availability", "ping");
  DeviceSensorRow other = Row(11, "Apple", "performance", "cpu");
  DeviceSensorRow b = Row(30, "Ping", "availability", "ping");
  b.primary_dpid = 10;
  b.vantage_pbid = 4;
  b.place_label = "edge";
  b.place_state = " (offline)";
  DeviceSensorRow a = Row(20, "Ping", "availability", "ping");
  a.primary_dpid = 10;
  a.vantage_pbid = 9;
  a.place_label = "probe 9 (deleted)";
  a.stopped_reason = "stopped: probe 9 was deleted";
  MonitoredListOptions o;
  o.sort = "category";
  o.places = 1;
  const std::string html = Render({other, b, primary, a}, o);
  const size_t head = html.find("<tr class=\"sensor-cathead\" data-cat=\"availability\">");
  const size_t p = html.find("data-dpid=\"10\"");
  const size_t s20 = html.find("<tr class=\"sensor-row sensor-subrow\" data-dpid=\"20\"");
  const size_t s30 = html.find("<tr class=\"sensor-row sensor-subrow\" data-dpid=\"30\"");
  const size_t perf = html.find("data-cat=\"performance\"><th");
  ASSERT_NE(std::string::npos, head);
  EXPECT_LT(head, p);
  EXPECT_LT(p, s20);
  EXPECT_LT(s20, s30);
  EXPECT_LT(s30, perf);
  EXPECT_NE(std::string::npos, html.find("data-dpid=\"10\" data-pid=\"110\" data-cat=\"availability\" data-subrows=\"2\">"));
  EXPECT_NE(std::string::npos, html.find("data-cat=\"availability\" data-primary=\"10\">"));
  EXPECT_NE(std::string::npos, html.find(">Ping from edge (offline)</a>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"ms-chip c-paused\" title=\"stopped: probe 9 was deleted\">"
                                         "STOPPED</span><span class=\"sr-reason\">stopped: probe 9 was deleted</span>"));
  EXPECT_EQ(std::string::npos, html.find("data-sensor-test data-pid=\"120\""));
  EXPECT_NE(std::string::npos, html.find("data-sensor-test data-pid=\"130\""));
  // "Also monitor from…" only on primaries of a method this server may add places for.
  EXPECT_EQ(2u, Count(html, "data-sensor-vantage"));
  DeviceSensorRow push = Row(12, "Beat", "", "");
  push.method = "push";
  EXPECT_EQ(std::string::npos, Render({push}, o).find("data-sensor-vantage"));
  o.places = 0;
  EXPECT_EQ(std::string::npos, Render({primary}, o).find("data-sensor-vantage"));
  // The uncategorized subrow gets the read-only chip, its primary the tick box.
  DeviceSensorRow up = Row(40, "Disk", "", "");
  DeviceSensorRow upPlace = Row(41, "Disk", "", "");
  upPlace.primary_dpid = 40;
  const std::string un = Render({up, upPlace}, {});
  EXPECT_NE(std::string::npos,
            un.find("<input type=\"checkbox\" class=\"uncat-pick\" id=\"uncat-40\" data-uncat-pick data-pid=\"140\">"
                    "<label class=\"cat-chip cat-none\" for=\"uncat-40\">Uncategorized<span class=\"nv-sr-only\"> "
                    "&mdash; select Disk to assign a category</span></label>"));
  EXPECT_NE(std::string::npos, un.find("<span class=\"cat-chip cat-none\">Uncategorized</span>"));
}

TEST_F(SensorsTabHtml, InstanceChipCutsAtWholeCharactersAndAvailabilityButtonsSendTheRole) {
  DeviceSensorRow r = Row(1, "Services", "", "");
  r.has_wmi_key = true;
  r.instances_setting = "Spooler,W32Time,WinRM,BITS";
  std::string html = Render({r}, {});
  EXPECT_NE(std::string::npos, html.find("data-inst=\"Spooler,W32Time,WinRM,BITS\" title=\"Edit instance filter\" "
                                         "aria-label=\"Instance filter for Services: Spooler,W32Time,WinRM,BITS. "
                                         "Edit\">Spooler,W32Time,WinRM,\xE2\x80\xA6</button>"));
  r.instances_setting = "Spooler,W32Time";
  EXPECT_NE(std::string::npos, Render({r}, {}).find(">Spooler,W32Time</button>"));
  // A two-byte character across byte 22 is left out whole.
  r.instances_setting = "Spooler,W32Time,WinRM\xC3\xA9MMMM";
  EXPECT_NE(std::string::npos, Render({r}, {}).find(">Spooler,W32Time,WinRM\xE2\x80\xA6</button>"));
  r.instances_setting = "";
  EXPECT_NE(std::string::npos, Render({r}, {}).find("data-inst=\"\" title=\"Edit instance filter\" aria-label=\"Instance "
                                                    "filter for Services: all. Edit\">all</button>"));
  r.wmi_require_instances = "1";
  EXPECT_NE(std::string::npos, Render({r}, {}).find(">none</button>"));

  DeviceSensorRow on = Row(2, "Ping", "", "");
  on.avail_role = "reach";
  on.avail_candidate = 1;
  html = Render({on}, {});
  EXPECT_NE(std::string::npos, html.find("<span class=\"ms-chip c-avail\" title=\"This sensor decides whether the "
                                         "device is Down\">AVAIL</span>"));
  EXPECT_NE(std::string::npos, html.find("data-avail-role data-dpid=\"2\" data-role=\"\" title=\"Stop using this "
                                         "sensor to decide whether the device is Down\""));
  DeviceSensorRow off = Row(3, "Ping", "", "");
  off.avail_candidate = 1;
  EXPECT_NE(std::string::npos, Render({off}, {}).find("data-role=\"reach\" title=\"Use this sensor to decide"));
  off.candidate_role = "reach_value";
  EXPECT_NE(std::string::npos, Render({off}, {}).find("data-role=\"reach_value\""));
}

TEST_F(SensorsTabHtml, HostileNamesAreEscapedInEveryContext) {
  const std::string evil = "<img src=x onerror=\"a('&')\">";
  DeviceSensorRow r = Row(1, evil, "", "");
  r.code = evil;
  r.mname = evil;
  r.has_wmi_key = true;
  r.instances_setting = evil;
  r.thresholds_text = evil;
  r.last_value = evil;
  r.last_status = "error";
  r.error_message = evil;
  r.primary_dpid = 0;
  MonitoredListOptions o;
  o.places = 1;
  const std::string html = Render({r}, o, "&amp;tabs=1,2");
  EXPECT_EQ(std::string::npos, html.find("<img")) << html;
  EXPECT_EQ(std::string::npos, html.find("a('")) << html;
  EXPECT_NE(std::string::npos, html.find("&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;"));
  EXPECT_NE(std::string::npos, html.find("href=\"/sensor?dpid=1&amp;did=7&amp;tabs=1,2\""));

  ParameterDefRow d;
  d.pid = 5;
  d.name = evil;
  d.code = evil;
  d.method_code = evil;
  d.method_name = evil;
  d.not_run_by_remote = true;
  d.remote_probe_label = evil;
  std::string item;
  AvailableSensorItemHtml(d, &item);
  EXPECT_EQ(std::string::npos, item.find("<img")) << item;
  EXPECT_EQ(std::string::npos, item.find("a('")) << item;

  DeviceSensorContext ctx;
  ctx.remote_probe_label = evil;
  AvailableSensorCounts counts;
  counts.not_run = 1;
  const std::string notes = AvailableListNotesHtml(ctx, counts);
  EXPECT_EQ(std::string::npos, notes.find("<img")) << notes;

  DeviceSensorsView view;
  view.did = 7;
  view.found = true;
  view.display_name = "A<B & \"C\" {{MONITORED}}";
  view.user_name = "<u>";
  view.rows = {Row(1, "Ping", "", "")};
  std::string page;
  DeviceSensorsPage(view, "<t>{{DEVICE_NAME}}|{{USER}}|{{MON_COUNT}}|{{MONITORED}}</t>", "", &page);
  EXPECT_EQ(0u, page.find("<t>A&lt;B &amp; &quot;C&quot; {{MONITORED}}|&lt;u&gt;|1|<tr class=\"sensor-row\""));
  std::string json;
  view.display_name = evil;
  DeviceSensorsJson(view, "", &json, false, nullptr);
  EXPECT_EQ(std::string::npos, json.find("<img"));
}

TEST_F(SensorsTabHtml, AvailableListGroupsSortsAndFlags) {
  auto def = [](int64_t pid, const std::string& name, const std::string& cat, const std::string& sub) {
    ParameterDefRow d;
    d.pid = pid;
    d.name = name;
    d.code = "c" + std::to_string(pid);
    d.method_code = "icmp";
    d.method_name = "ICMP";
    d.category = cat;
    d.subcategory = sub;
    return d;
  };
  std::string empty;
  AvailableCategoryGroupsHtml({}, &empty);
  EXPECT_EQ("<p class=\"cat-empty\">Everything discovered on this device is monitored or queued.</p>", empty);

  std::vector<ParameterDefRow> list = {def(1, "ping jitter", "availability", "ping"),
                                       def(2, "Ping", "availability", "ping"),
                                       def(3, "ping", "availability", "ping"),
                                       def(4, "Odd", "performance", "ping"),
                                       def(5, "Load", "performance", "cpu")};
  list[4].default_poll_interval = 300;
  list[4].method_code = "snmp";
  list[4].method_name = "";
  list[4].undetected = true;
  list[1].not_run_by_remote = true;
  list[1].remote_probe_label = "branch-07";
  std::string html;
  AvailableCategoryGroupsHtml(list, &html);
  const size_t ping = html.find("id=\"cat-pick-2\""), ping2 = html.find("id=\"cat-pick-3\""),
               jitter = html.find("id=\"cat-pick-1\""), load = html.find("id=\"cat-pick-5\""),
               odd = html.find("id=\"cat-pick-4\""), uncat = html.find("cat-uncat");
  EXPECT_LT(ping, ping2);
  EXPECT_LT(ping2, jitter);
  EXPECT_LT(jitter, load);
  EXPECT_LT(load, uncat);
  EXPECT_LT(uncat, odd);
  EXPECT_EQ(0u, html.find("<details class=\"cat-group\" data-cat=\"availability\"><summary><span "
                          "class=\"cat-group-name\">Device availability</span><span class=\"cat-group-count\" "
                          "data-group-count data-group-total=\"3\"><span data-count-num>3</span><span "
                          "class=\"nv-sr-only\"> sensors</span></span></summary><div class=\"cat-subs\"><details "
                          "class=\"cat-sub\" data-sub=\"ping\"><summary><span class=\"cat-sub-name\">Reachability "
                          "(Ping)</span>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"cat-meth\">SNMP</span> &middot; every 5 m &middot; <span "
                                         "class=\"cat-flag\" data-cat-flag=\"undetected\">not detected at "
                                         "discovery</span></span></label>"));
  EXPECT_NE(std::string::npos, html.find("data-hay=\"c5 snmp snmp device performance compute not detected at "
                                         "discovery\""));
  EXPECT_NE(std::string::npos, html.find(" &middot; <span class=\"cat-flag\" data-cat-flag=\"remote\">not run by the "
                                         "remote probe branch-07</span>"));
  EXPECT_NE(std::string::npos, html.find("not run by the remote probe branch-07\">"));
  EXPECT_NE(std::string::npos, html.find("<button type=\"button\" class=\"st-btn ms-addbtn\" data-sensor-add "
                                         "data-pid=\"2\" data-sensor-name=\"Ping\" aria-label=\"Add Ping\">+ "
                                         "Add</button>"));
}

TEST_F(SensorsTabHtml, MethodNotesWordForWord) {
  DeviceSensorContext ctx;
  ctx.remote_probe_label = "branch-07";
  ctx.probe_methods = {"snmp"};
  ctx.probe_methods_reported = true;
  ctx.server_reached = true;
  EXPECT_EQ("Not run by the remote probe branch-07: its agent has no collector for ICMP, so this sensor reports an "
            "error while branch-07 monitors the device. Assign the device to this server (Credentials & "
            "probe\xE2\x80\xA6) to collect it here, or add this server as a second place for this sensor with Also "
            "monitor from\xE2\x80\xA6; this server must be able to reach the device.",
            SensorAddNotice(ctx, "icmp", "ICMP"));
  ctx.probe_methods_reported = false;
  ctx.probe_methods.clear();
  ctx.server_reached = false;
  EXPECT_EQ("Not run by the remote probe branch-07: its agent has no collector for redis (this probe has not "
            "reported which methods it runs; the list assumed is the one every probe ran before this release), so "
            "this sensor reports an error while branch-07 monitors the device. Assign the device to this server "
            "(Credentials & probe\xE2\x80\xA6) to collect it here; this server must be able to reach the device.",
            SensorAddNotice(ctx, "redis", ""));
  EXPECT_EQ("", SensorAddNotice(ctx, "journey", ""));

  DeviceSensorContext linux;
  linux.detected_methods = {"snmp"};
  EXPECT_EQ("WMI was not detected on this device when it was discovered. WMI sensors answer No response until the "
            "credentials and the firewall allow them; Test shows the reason.",
            SensorAddNotice(linux, "wmi", ""));
  EXPECT_EQ("", SensorAddNotice(linux, "snmp", ""));
  DeviceSensorContext self;
  self.builtin_kind = 1;
  self.remote_probe_label = "x";
  EXPECT_EQ("", SensorAddNotice(self, "icmp", ""));

  EXPECT_EQ("The WMI sensor below is offered all the same, marked \xE2\x80\x9Cnot detected at discovery\xE2\x80\x9D.",
            UndetectedOfferedNote(1, "WMI"));
  AvailableSensorCounts counts;
  counts.undetected_wmi = 2;
  EXPECT_EQ("<p class=\"cat-note\" data-cat-note=\"wmi\">WMI was not detected on this device when it was discovered. "
            "WMI sensors answer No response until the credentials and the firewall allow them; Test shows the "
            "reason. The 2 WMI sensors below are offered all the same, marked \xE2\x80\x9Cnot detected at "
            "discovery\xE2\x80\x9D.</p>",
            AvailableListNotesHtml(linux, counts));
  DeviceSensorContext remote;
  remote.remote_probe_label = "branch-07";
  remote.probe_methods_reported = true;
  remote.server_reached = true;
  AvailableSensorCounts two;
  two.not_run = 2;
  EXPECT_EQ("<p class=\"cat-note\" data-cat-note=\"remote\">The remote probe branch-07 polls this device, and its "
            "agent has no collector for the protocol of 2 sensors below, marked \xE2\x80\x9Cnot run by the remote "
            "probe branch-07\xE2\x80\x9D: such a sensor reports an error while branch-07 monitors the device. Assign "
            "the device to this server (Credentials &amp; probe\xE2\x80\xA6) to collect them here, or, once such a "
            "sensor is added, add this server as a second place for it with Also monitor from\xE2\x80\xA6; this "
            "server must be able to reach the device.</p>",
            AvailableListNotesHtml(remote, two));
}

TEST_F(SensorsTabHtml, TextHelpersTaxonomyAndPageHelpers) {
  struct Ivl {
    int64_t s;
    const char* text;
  } ivl[] = {{-5, "default"}, {0, "default"}, {60, "1 m"}, {90, "90 s"}, {300, "5 m"}, {3600, "1 h"}, {7200, "2 h"}};
  for (const Ivl& c : ivl) EXPECT_EQ(c.text, ShortIntervalText(c.s)) << c.s;
  struct Grid {
    int64_t s, g;
  } grid[] = {{1, 30},  {2, 30},  {10, 30}, {31, 30}, {32, 30}, {33, 60},   {45, 60},
              {60, 60}, {62, 60}, {63, 90}, {0, 0},   {-10, -10}};
  for (const Grid& c : grid) EXPECT_EQ(c.g, CycleGridInterval(c.s)) << c.s;
  for (const char* m : {"events", "self", "flow", "expr", "probehealth", "push", "composite"})
    EXPECT_TRUE(IsCentralOnlyMethod(m)) << m;
  for (const char* m : {"icmp", "snmp", "", "Push"}) EXPECT_FALSE(IsCentralOnlyMethod(m)) << m;

  const std::string tax = SensorTaxonomyJson();
  EXPECT_EQ(0u, tax.find("{\"cats\":[{\"key\":\"availability\",\"name\":\"Device availability\",\"short\":"
                         "\"Availability\",\"five\":1,\"subs\":[{\"key\":\"ping\",\"name\":\"Reachability (Ping)\"},"));
  EXPECT_EQ(6u, Count(tax, "\"five\":"));
  EXPECT_EQ(46u + 6u, Count(tax, "{\"key\":"));
  EXPECT_EQ(40u, Count(tax, "{\"m\":"));
  EXPECT_NE(std::string::npos, tax.find("{\"key\":\"system\",\"name\":\"Norvane\",\"short\":\"System\",\"five\":0,"));
  EXPECT_NE(std::string::npos, tax.find("\"defaults\":[{\"m\":\"icmp\",\"k\":\"\",\"v\":\"\",\"c\":\"availability\","
                                        "\"s\":\"ping\"},"));
  EXPECT_NE(std::string::npos, tax.find("{\"m\":\"probehealth\",\"k\":\"\",\"v\":\"\",\"c\":\"system\",\"s\":\"probe\"}]}"));

  int64_t at = 0;
  int32_t collect = 0, interval = 0;
  EXPECT_TRUE(ParseIntervalShortNote("1700000000 45 30 1699990000", &at, &collect, &interval));
  EXPECT_EQ(1700000000, at);
  EXPECT_EQ(45, collect);
  EXPECT_EQ(30, interval);
  EXPECT_TRUE(ParseIntervalShortNote(" 5 -3 99999999999", &at, &collect, &interval));
  EXPECT_EQ(0, collect);
  EXPECT_EQ(2147483647, interval);
  EXPECT_FALSE(ParseIntervalShortNote("abc", &at, &collect, &interval));
  EXPECT_FALSE(ParseIntervalShortNote("1 2", &at, &collect, &interval));

  EXPECT_EQ("", AddedPlacesCountNote(0));
  EXPECT_EQ(" (1 of them an added place)", AddedPlacesCountNote(1));
  EXPECT_EQ(" (3 of them added places)", AddedPlacesCountNote(3));
  EXPECT_EQ("its history is kept for 1 day", HistoryKeptText(1));
  EXPECT_EQ("its history is kept for 90 days", HistoryKeptText(90));
  EXPECT_EQ("its history is kept with no age limit", HistoryKeptText(0));
  EXPECT_EQ(std::string::npos, MonitoredCategoryOptionsHtml(false).find("system"));
  EXPECT_NE(std::string::npos, MonitoredCategoryOptionsHtml(true).find("<option value=\"system\">Norvane</option>"));
  std::string methods;
  MethodSchemaJson({}, &methods);
  EXPECT_EQ("[]", methods);

  DeviceSensorsView view;
  view.did = 7;
  view.found = true;
  DeviceSensorRow a = Row(1, "Ping", "", ""), b = Row(2, "Ping", "", ""), c = Row(3, "CPU", "", "");
  b.primary_dpid = 1;
  view.rows = {a, b, c};
  std::string page;
  DeviceSensorsPage(view, "<span data-mon-count-sr>: {{MON_COUNT}}</span><b>{{MON_COUNT}}</b><!--{{DEVTABS_RESTORE}}-->", "", &page);
  EXPECT_EQ(0u, page.find("<span data-mon-count-sr>: 3 (1 of them an added place)</span><b>3</b><script>"));
  std::string json;
  DeviceSensorsJson(view, "", &json, false, nullptr);
  EXPECT_EQ(0u, json.find("{\"did\":7,\"monitored_count\":3,\"added_places\":1,\"monitored_html\":\""));
  view.found = false;
  DeviceSensorsPage(view, "[<!--{{DEVTABS_RESTORE}}-->]", "", &page);
  EXPECT_EQ("[]", page);
}

}  // namespace
