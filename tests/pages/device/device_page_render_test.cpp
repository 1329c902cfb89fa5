// The device page's HTML, chart and strip over small models: the fixed
// fragments each case must hold (and must not), under UTC.
#include "pages/device/render/device_page_render.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "pages/device/data/device_page_model.h"
#include "pages/device/render/availability_strip.h"
#include "pages/device/render/device_history_chart.h"
#include "platform/process/child_process.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kNow = 1773000000;  // 2026-03-08 20:00:00 UTC

class Utc : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new Utc);

DevicePageModel Device() {
  DevicePageModel m;
  m.did = 7;
  m.found = true;
  m.display_name = "edge-rtr";
  m.status = "up";
  m.is_monitored = 1;
  m.node_kind = "device";
  m.guid = "seed-7";
  m.availability_known = true;
  m.observed_seconds = 2592000;
  m.first_observed_from = kNow - 40 * 86400;
  m.first_data_at = kNow - 40 * 86400;
  return m;
}

DevicePageViewer Viewer() {
  DevicePageViewer v;
  v.now = kNow;
  v.display_name = "Ann";
  return v;
}

DevicePageSensor Sensor(int64_t dpid, const std::string& name, const std::string& status) {
  DevicePageSensor s;
  s.dpid = dpid;
  s.code = "cpu";
  s.name = name;
  s.method = "snmp";
  s.unit = "%";
  s.last_value = "42";
  s.last_status = status;
  s.last_polled_at = kNow - 30;
  s.interval_s = 60;
  return s;
}

std::string Render(const DevicePageModel& m, const DevicePageViewer& v = Viewer()) {
  std::string out;
  EXPECT_EQ(RenderDevicePage(m, v, &out), 0);
  return out;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct PageCase {
  const char* name;
  void (*edit)(DevicePageModel*, DevicePageViewer*);
  std::vector<const char*> has;
  std::vector<const char*> lacks;
};

void NoEdit(DevicePageModel*, DevicePageViewer*) {}

const PageCase kCases[] = {
    {"not found",
     [](DevicePageModel* m, DevicePageViewer*) {
       *m = DevicePageModel();
       m->did = 999;
       m->asked_id = "999";
     },
     {"<title>device 999 — Norvane</title>", "<h1>Device not found</h1>",
      "There is no device with id <b class=\"st-mono\">999</b>. It may have been removed, or the link may be wrong.",
      "href=\"/devices\">Back to all devices</a>", "</section></main></div></body></html>"},
     {"nv.devtabs", "data-dd-ack", "Sensors —"}},
    // An id that is no number is named as the link gave it, never as 0.
    {"not an id",
     [](DevicePageModel* m, DevicePageViewer*) {
       *m = DevicePageModel();
       m->asked_id = "abc<x>";
     },
     {"<h1>Device not found</h1>",
      "The link names no device: <b class=\"st-mono\">abc&lt;x&gt;</b> is no device id. It may have been removed, or "
      "the "
      "link may be wrong."},
     {"id <b class=\"st-mono\">0</b>"}},
    {"no id",
     [](DevicePageModel* m, DevicePageViewer*) { *m = DevicePageModel(); },
     {"<h1>Device not found</h1>", "The link names no device (it has no device id)."},
     {"id <b class=\"st-mono\">0</b>"}},
    {"built-in device",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->guid = "norvane-server-0001";
       m->sys_name = "other-name";
     },
     {"<span class=\"dd-nameowner\">Norvane maintains this device&#39;s name.</span>",
      "Discovered as <b>other-name</b>"},
     {"data-dd-rename", "data-dd-adopt", "data-dd-did"}},
    {"renamable with a discovered name",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->sys_name = "rtr-01";
       m->sys_name_seen_at = kNow - 3600;
       m->discovery_methods = "snmp";
     },
     {"data-dd-rename aria-label=\"Rename this device\">Rename</button>", "value=\"edge-rtr\"",
      " at 08 Mar 19:00<span class=\"dd-discsrc\">· seen by snmp</span>",
      "data-dd-adopt=\"7\" aria-label=\"Use discovered name rtr-01 for this device\"", "<script data-dd-did=\"7\">"},
     {"class=\"dd-nameowner\""}},
    {"junior viewer",
     [](DevicePageModel*, DevicePageViewer* v) {
       v->tier = "junior";
       v->may_edit_devices = false;
       v->may_configure_monitoring = false;
     },
     {"data-nv-tier=\"junior\"", "Changing how this device is judged down requires a mid or senior role."},
     {"href=\"/settings\"><span", "data-dd-rename", "data-avs-mode=\"auto\"", "data-reach-check=\""}},
    {"not monitored",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->is_monitored = 0;
       m->observing = 0;
       m->status = "warning";
     },
     {"border:1px solid #71767a\">NOT MONITORED</span>",
      "<div class=\"dd-banner warn\">This device is not being monitored - no sensors are collected and no alerts fire. "
      "Use <a href=\"/device/sensors?did=7\">Manage sensors</a> to enable monitoring.</div>",
      "style=\"background:#e5a000;color:#1b1b1b\">WARNING</span>"},
     {"class=\"dd-frozen\"", "Availability</span>", "data-avs-card", "availrole"}},
    {"frozen",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->observing = 0;
       m->observe_since = kNow - 600;
       m->blind = 1;
       m->sensors.push_back(Sensor(1, "Ping", "ok"));
     },
     {"title=\"Statuses frozen since 19:50:00 — Norvane is network-blind (its own link is down); this is the last "
      "known state, not the current one\" style=\"background:#fff;color:#008817;border:1px dashed #008817\">UP",
      "<span class=\"dd-frozen\" role=\"status\" data-dd-frozen><i aria-hidden=\"true\"></i>Statuses frozen since "
      "19:50:00 — Norvane is network-blind (its own link is down); the status above is the last known state, not the "
      "current one</span>"},
     {}},
    {"starting up",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->observing = 0;
       m->never_beat = 1;
     },
     {"title=\"Norvane is starting up — no poll cycle has run yet; this is the last recorded state, not yet "
      "re-observed\"",
      "Norvane is starting up — no poll cycle has run yet; the status above is the last recorded state, not yet "
      "re-observed</span>"},
     {}},
    {"stale",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status_stale = 1;
       m->observed_at = kNow - 900;
       m->sensors.push_back(Sensor(1, "Ping", "ok"));
     },
     {"title=\"Last observed 19:45:00 — older than 3 poll intervals; this may not be the current state\"",
      ">UP · as of 19:45:00</span>"},
     {"class=\"dd-frozen\""}},
    {"down with one child",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "down";
       m->child_count = 1;
       m->current_outage_from = kNow - 3600;
       m->outages.push_back(TimeInterval{kNow - 3600, kNow});
       m->open_alert_id = 55;
     },
     {"<span class=\"dd-since\">since 19:00:00 · 60 m — 1 downstream device affected</span>",
      "<span class=\"tk-sev tk-sev-crit\">CRITICAL</span><b class=\"h\">Device down — no sensor on this device is "
      "answering</b>",
      "<strong>Impact:</strong> 1 downstream device Unreachable — their alerts are suppressed",
      "<dt>Children</dt><dd>1 — Unreachable, suppressed</dd>", "data-dd-ack=\"55\">Acknowledge alert</button>",
      "href=\"/ticket?aid=55\">Open incident NV-55</a>", "<a class=\"st-btn\" href=\"/device/sensors?did=7\">",
      "<div class=\"dd-sdown\">DOWN — no sensor answering since 19:00:00</div>", "/api/ticket/ack"},
     {"st-btn st-btn-primary\" href=\"/device/sensors"}},
    {"down: the cause is an availability source, not the first sensor failing with it",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "down";
       m->current_outage_from = kNow - 600;
       m->outages.push_back(TimeInterval{kNow - 600, kNow});
       m->sensors.push_back(Sensor(1, "Processor load", "error"));
       DevicePageSensor ping = Sensor(2, "Ping round-trip", "error");
       ping.is_avail_source = 1;
       m->sensors.push_back(ping);
     },
     {"<strong>Suspected cause:</strong> Ping round-trip"},
     {"Suspected cause:</strong> Processor load"}},
    {"down with no availability source failing names no cause",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "down";
       m->sensors.push_back(Sensor(1, "Processor load", "error"));
     },
     {"Device down — no sensor on this device is answering"},
     {"Suspected cause"}},
    {"down: the badge is the device-down incident's severity, error reading ERROR",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "down";
       m->open_alert_id = 56;
       m->down_alert_severity = "error";
     },
     {"<span class=\"tk-sev tk-sev-crit\">ERROR</span><b class=\"h\">Device down"},
     {"CRITICAL"}},
    {"down: a device-down incident raised as warning reads WARNING",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "down";
       m->open_alert_id = 57;
       m->down_alert_severity = "warning";
     },
     {"<span class=\"tk-sev tk-sev-warn\">WARNING</span><b class=\"h\">Device down"},
     {"CRITICAL"}},
    {"identity names the device type as the list does",
     [](DevicePageModel* m, DevicePageViewer*) { m->type_name = "server"; },
     {"<dt>Type</dt><dd>server</dd>"},
     {"<dt>Type</dt><dd>device</dd>"}},
    {"degraded without a cause",
     [](DevicePageModel* m, DevicePageViewer*) { m->status = "degraded"; },
     {"style=\"background:#fff;color:#b50909;border:1px solid #b50909\">DEGRADED</span>",
      "<span class=\"tk-sev tk-sev-degr\">DEGRADED</span><b class=\"h\">Sensor failing — a monitored sensor is in "
      "error "
      "— the device is still answering its other sensors</b>"},
     {"Suspected cause", "Impact:"}},
    {"a warning sensor before a critical one",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "warning";
       m->sensors.push_back(Sensor(1, "Memory", "warning"));
       m->sensors.push_back(Sensor(2, "Disk", "critical"));
     },
     {"<strong>Suspected cause:</strong> Disk — last reading 42 % — see its graph below",
      "A monitored sensor crossed its warning threshold", "<h2>Sensors — 2</h2>"},
     {"Suspected cause:</strong> Memory"}},
    {"markup in the name",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->display_name = "<b>x</b> & 'y'";
       m->group_name = "G<1>";
     },
     {"<title>&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39; — Norvane</title>",
      "<b aria-current=\"page\">&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39;</b>",
      "<h1 data-dd-name>&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39;</h1>",
      "value=\"&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39;\"", "<span>G&lt;1&gt;</span>",
      "<span class=\"dd-gchip\">G&lt;1&gt;</span>"},
     {"<b>x</b>"}},
    {"no sensors",
     NoEdit,
     {"<h2>Sensors — 0</h2>", "<div class=\"dd-xaxis\"><span class=\"sp\"></span><span class=\"lb\"><span>20:00</span>",
      "Automatic — Down only when no sensor answers", "None of this device’s sensors can prove it is reachable.",
      "<dt>Methods</dt><dd>—</dd>", "<dt>Last response</dt><dd class=\"\">no sample stored for this device</dd>",
      "up — no outages in this range"},
     {"class=\"dd-catstrip\"", "class=\"dd-srow-list\"", "<span class=\"hint\">"}},
    {"flow exporters in address order, a silent one in red, flow sensors offered for the receiving primary",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->primary_address = "10.0.0.7";
       m->flow_status_loaded = true;
       m->flow_status.status = kFlowReceiving;
       m->flow_status.exporters.push_back({"10.0.0.7", "netflow", kFlowReceiving, kNow - 30, 100, 0});
       m->flow_status.exporters.push_back({"10.0.0.9", "sflow", kFlowSilent, kNow - 11100, 1, 11100});
     },
     {"<div class=\"rp-kv\" data-flow><dt>Flow</dt><dd>10.0.0.7: sending to this server, last packet 30 s ago "
      "(NETFLOW, 100 packets) <a class=\"rp-xlink\" href=\"/flows?exporter=10.0.0.7\">View traffic</a> <a "
      "class=\"rp-xlink\" href=\"/device/sensors?did=7&amp;add=traffic.flows\">Add flow sensors</a><br><span "
      "class=\"red\">10.0.0.9: silent, last packet 3 h 05 m ago (SFLOW, 1 packet)</span> <a class=\"rp-xlink\" "
      "href=\"/flows?exporter=10.0.0.9\">View traffic</a></dd></div>"},
     {}},
    {"monitored without a sensor is not up",
     NoEdit,
     {">NO SENSORS</span>"},
     {">UP</span>", ">UP ·"}},
    {"added by hand, not discovered",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "discovered";
       m->is_monitored = 0;
       m->is_custom = true;
       m->first_discovered_at = m->last_seen_at = kNow - 13;
     },
     {">ADDED BY HAND</span>", "<dt>Added by hand</dt>", "<dt>Last seen by discovery</dt><dd>— not seen by discovery</dd>"},
     {"last seen by discovery 13", ">DISCOVERED<", "<dt>Discovered</dt>"}},
    {"added by hand and seen by a discovery since",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "discovered";
       m->is_monitored = 0;
       m->is_custom = true;
       m->first_discovered_at = kNow - 600;
       m->last_seen_at = kNow - 60;
     },
     {"last seen by discovery 60 s ago", "<dt>Added by hand</dt>"},
     {}},
    {"a discovered device",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "discovered";
       m->is_monitored = 0;
       m->first_discovered_at = m->last_seen_at = kNow - 13;
     },
     {">DISCOVERED</span>", "last seen by discovery 13 s ago", "<dt>Discovered</dt>"},
     {"Added by hand"}},
    {"an incident to acknowledge",
     [](DevicePageModel* m, DevicePageViewer*) { m->open_alert_id = 5; },
     {"data-dd-ack=\"5\">Acknowledge alert</button>", "Open incident NV-5"},
     {"data-dd-acked"}},
    {"an acknowledged incident leaves nothing to acknowledge",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->open_alert_id = 5;
       m->open_alert_acknowledged = true;
     },
     {"<span class=\"dd-ack-status\" data-dd-acked>Acknowledged</span><a class=\"st-btn\" href=\"/ticket?aid=5\">Open "
      "incident NV-5</a><a class=\"st-btn st-btn-primary\" href=\"/device/sensors?did=7\">Manage sensors</a>"},
     {"data-dd-ack=", ">Acknowledge alert</button>"}},
    {"a degraded device's availability is up, its dot green",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->status = "degraded";
       m->sensors.push_back(Sensor(1, "Disk", "critical"));
       m->sensors.push_back(Sensor(2, "Ping", "ok"));
     },
     {"<span class=\"m\" aria-hidden=\"true\" style=\"background:#008817\"></span>Availability</span>",
      "up — no outages in this range"},
     {}},
    {"monitored, no availability reading yet",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->availability_known = false;
       m->observed_seconds = 0;
       m->sensors.push_back(Sensor(1, "Ping", "ok"));
     },
     {"Monitored — no availability reading of it in this range yet", "No availability reading yet. This device is monitored"},
     {"Not monitored in this range", "Not monitored during this window"}},
    {"the server's own sensors measure no response",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->availability_known = false;
       m->observed_seconds = 0;
       DevicePageSensor cpu = Sensor(1, "CPU", "ok");
       cpu.method = "self";
       cpu.last_polled_at = kNow - 5;
       m->sensors.push_back(cpu);
     },
     {"<dt>Last response</dt><dd class=\"\">none measured — its sensors read it directly; newest reading 5 s ago</dd>",
      "Not measured — none of its sensors tells whether the device answers", "Not measured. None of this device's sensors"},
     {"no sample stored for this device", "Not monitored in this range"}},
    {"not monitored",
     [](DevicePageModel* m, DevicePageViewer*) {
       m->availability_known = false;
       m->observed_seconds = 0;
       m->is_monitored = 0;
       m->status = "discovered";
     },
     {"Not monitored during this window"},
     {"No availability reading yet"}},
    {"a value's time is its reading's, not the poll slot's",
     [](DevicePageModel* m, DevicePageViewer*) {
       DevicePageSensor disk = Sensor(1, "Disk used", "ok");
       disk.instance_names = {"/", "/var"};
       disk.interval_s = 300;
       disk.last_polled_at = kNow - 270;  // the device's phase slot
       disk.chart_times = {kNow - 600, kNow - 20};
       disk.chart_values = {40, 42};
       m->sensors.push_back(disk);
     },
     {"<div class=\"dd-sscale\">now <b>42 %</b> at 19:59:40</div>"},
     {"at 19:55:30"}},
    {"no flow row without exporters",
     [](DevicePageModel* m, DevicePageViewer*) { m->flow_status_loaded = true; },
     {},
     {"data-flow", "<dt>Flow</dt>"}},
    {"tabs in links",
     [](DevicePageModel* m, DevicePageViewer* v) {
       v->tabs_param = "&amp;tabs=7,9";
       m->parent_device_id = 3;
       m->parent_name = "core";
     },
     {"<a href=\"/devices?tabs=7,9\">Devices</a>", "href=\"/device?did=7&amp;range=7d&amp;tabs=7,9\"",
      "href=\"/device?did=3&amp;tabs=7,9\">core</a>", "nv.devtabs"},
     {}},
};

TEST(DevicePageRenderTest, CasesHoldTheirFragments) {
  for (const PageCase& c : kCases) {
    DevicePageModel m = Device();
    DevicePageViewer v = Viewer();
    c.edit(&m, &v);
    const std::string html = Render(m, v);
    for (const char* part : c.has) {
      EXPECT_NE(html.find(part), std::string::npos)
          << c.name << ": " << part << "\nin: " << html.substr(html.find("<div class=\"dd-title\""), 2500);
    }
    for (const char* part : c.lacks) EXPECT_EQ(html.find(part), std::string::npos) << c.name << ": " << part;
    EXPECT_EQ(html.rfind("</html>"), html.size() - 7) << c.name;
  }
}

TEST(DevicePageRenderTest, NullOutWritesNothing) {
  EXPECT_EQ(RenderDevicePage(Device(), Viewer(), nullptr), 0);
}

TEST(DevicePageRenderTest, ThirteenTimelineRowsListTwelve) {
  DevicePageModel m = Device();
  for (int i = 0; i < 13; ++i) m.timeline.push_back(TimelineRow{kNow - i * 60, "ALERT", "Ping <lost>", i == 0 ? 9 : 0});
  const std::string html = Render(m);
  EXPECT_EQ(Count(html, "<li class=\"dd-ev\">"), 12u);
  EXPECT_NE(html.find("<span class=\"ev-chip ev-chip-ALERT\">ALERT</span><span>Ping &lt;lost&gt;</span><a "
                      "class=\"tk st-mono\" href=\"/ticket?aid=9\" aria-label=\"Open incident NV-9\">NV-9</a>"),
            std::string::npos);
  EXPECT_NE(html.find("1 more in the full stream — <a class=\"lnk\" href=\"/events?did=7&amp;range=2592000\">"),
            std::string::npos);
}

TEST(DevicePageRenderTest, ErrorBudgetLevels) {
  struct {
    int64_t downtime;
    const char* figure;
    const char* used;
  } cases[] = {
      {1296, "<b class=\"green\">99.95%</b>", "<dd class=\"\">22 m · 50%</dd>"},
      {2593, "<b class=\"amber\">99.90%</b>", "<dd class=\"\">43 m · 100%</dd>"},
      {2607, "<b class=\"red\">99.90%</b>", "<dd class=\"red\">43 m · 101%</dd>"},
  };
  for (const auto& c : cases) {
    DevicePageModel m = Device();
    m.downtime_seconds = c.downtime;
    const std::string html = Render(m);
    EXPECT_NE(html.find(c.figure), std::string::npos) << c.downtime;
    EXPECT_NE(html.find(c.used), std::string::npos) << c.downtime;
    EXPECT_NE(html.find("<dt>Downtime · budget 43 m</dt>"), std::string::npos);
  }
}

// A device measured for minutes has a budget of seconds: the downtime is
// not printed glued to "budget 1 s" as "1 s 45 s · 4500%".
TEST(DevicePageRenderTest, ShortMeasuredSpanNamesTheBudgetOfThatSpan) {
  DevicePageModel m = Device();
  m.observed_seconds = 1200;
  m.downtime_seconds = 45;
  const std::string html = Render(m);
  EXPECT_NE(html.find("<dt>Downtime</dt><dd class=\"red\">45 s (error budget 1 s for the 20 m measured so far)</dd>"),
            std::string::npos)
      << html.substr(html.find("rp-kv-list"), 400);
  EXPECT_EQ(html.find("4500%"), std::string::npos);
}

TEST(DevicePageRenderTest, RemoteProbeVantageIsStopped) {
  DevicePageModel m = Device();
  m.probe_name = "branch-probe";
  m.monitored_by_probe_id = 5;
  DevicePageSensor primary = Sensor(1, "Ping", "ok");
  DevicePageSensor copy = Sensor(2, "Ping", "ok");
  copy.primary_dpid = 1;
  copy.vantage_pbid = 5;
  m.sensors = {primary, copy};
  const std::string html = Render(m);
  EXPECT_NE(html.find("<dt>Probe</dt><dd>branch-probe</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Also monitored from</dt><dd>probe 5 (stopped)</dd>"), std::string::npos) << html;
  EXPECT_NE(html.find(">Ping from probe 5</a>"), std::string::npos);
}

TEST(DevicePageRenderTest, GroupHasNoReachCheck) {
  DevicePageModel m = Device();
  m.node_kind = "group";
  m.vantage_loaded = true;
  const std::string html = Render(m);
  EXPECT_NE(html.find("<dt>Type</dt><dd>group</dd>"), std::string::npos);
  EXPECT_EQ(html.find("data-reach-check"), std::string::npos);
  m.node_kind = "device";
  EXPECT_NE(Render(m).find("data-reach-check=\"7\">Check reach from this server</button>"), std::string::npos);
}

TEST(DevicePageRenderTest, LegendFollowsTheHeadingOnlyWhenABandWasDrawn) {
  DevicePageModel m = Device();
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  for (int64_t t = kNow - 86400; t <= kNow - 60; t += 60) {
    if (t > kNow - 50000 && t < kNow - 40000) continue;
    s.chart_times.push_back(t);
    s.chart_values.push_back(10);
    s.polled_times.push_back(t);
  }
  m.sensors = {s};
  const std::string quiet = Render(m);
  EXPECT_EQ(quiet.find("<span class=\"hint\">"), std::string::npos);
  // A gap with polls but no readings: a no-response band and the legend.
  s.gap_intervals.push_back(TimeInterval{kNow - 50040, kNow - 39960});
  s.polled_times.clear();
  for (int64_t t = kNow - 86400; t <= kNow - 60; t += 60) s.polled_times.push_back(t);
  s.series_loaded = 1;
  m.sensors = {s};
  const std::string html = Render(m);
  const size_t heading = html.find("<h2>Sensors — 1</h2>");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_EQ(html.find("<span class=\"hint\">shaded band = the sensor did not answer while Norvane was watching</span>"),
            heading + std::string("<h2>Sensors — 1</h2>").size());
  EXPECT_NE(html.find("<title>No response"), std::string::npos);
}

// The sensor row's caption and scale line read as the values are shown: a
// database size stored in gigabytes but of 432 KB is "in bytes", and a
// range of one value is steady at it; a range of two has both ends.
TEST(DevicePageRenderTest, TheScaleLineReadsTheValuesAsShown) {
  DevicePageModel m = Device();
  DevicePageSensor s = Sensor(1, "Database size", "ok");
  s.code = "db_size";
  s.unit = "gigabytes";
  const double kb432 = 432.0 * 1024 / 1073741824.0;
  for (int64_t t = kNow - 3600; t <= kNow - 60; t += 60) {
    s.chart_times.push_back(t);
    s.chart_values.push_back(kb432);
    s.polled_times.push_back(t);
  }
  m.sensors = {s};
  std::string html = Render(m);
  EXPECT_NE(html.find("<div class=\"dd-snote\">polled value, in bytes</div>"), std::string::npos) << html;
  EXPECT_NE(html.find("<div class=\"dd-sscale\">steady at 432 KB in this range</div>"), std::string::npos) << html;
  EXPECT_EQ(html.find("GB"), std::string::npos);
  s.chart_values.back() = 2 * kb432;
  m.sensors = {s};
  html = Render(m);
  EXPECT_NE(html.find("<div class=\"dd-sscale\">scale 432–864 KB</div>"), std::string::npos) << html;
  // One value reads as values do everywhere: one alert, a ping below 1 ms.
  const struct {
    const char* unit;
    double value;
    const char* line;
  } steady[] = {{"alerts", 1, "steady at 1 alert in this range"}, {"ms", 0, "steady at &lt; 1 ms in this range"}};
  for (const auto& c : steady) {
    s.unit = c.unit;
    s.chart_values.assign(s.chart_times.size(), c.value);
    m.sensors = {s};
    html = Render(m);
    EXPECT_NE(html.find(std::string("<div class=\"dd-sscale\">") + c.line + "</div>"), std::string::npos) << c.unit;
  }
}

// The chart alone.
std::string Chart(const DevicePageSensor& s, int64_t from = kNow - 86400, int64_t notObs = 0, int32_t* a = nullptr,
                  int32_t* b = nullptr) {
  std::string out;
  DeviceHistoryChart(s, from, kNow, kNow, notObs, 30, "CPU", &out, a, b);
  return out;
}

TEST(DeviceHistoryChartTest, LoneReadingIsACircle) {
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  s.chart_times = {kNow - 43200};
  s.chart_values = {5};
  s.polled_times = {kNow - 43200};
  s.gap_intervals = {{kNow - 86400, kNow - 43200}, {kNow - 43200, kNow}};
  const std::string svg = Chart(s);
  EXPECT_NE(svg.find("<circle cx=\"300.0\" cy=\"6.9\" r=\"2\" fill=\"#2e6ea6\"></circle>"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("<polyline"), std::string::npos);
  EXPECT_NE(svg.find(", no data after 08:00:00"), std::string::npos);
}

TEST(DeviceHistoryChartTest, NoReadingsAndACreationMidRange) {
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  int32_t a = 0, b = 0;
  std::string svg = Chart(s, kNow - 86400, 0, &a, &b);
  EXPECT_NE(svg.find("aria-label=\"CPU, no data collected in this range, Norvane itself was not observing for 24 h of this range"), std::string::npos) << svg;
  EXPECT_NE(svg.find("data-dd-nd><title>Norvane not observing 20:00:00–20:00:00 (24 h)"), std::string::npos) << svg;
  EXPECT_EQ(a, kChartNotObserving);
  // Created six hours ago: the band starts there, not at the range start.
  s.created_at = kNow - 21600;
  svg = Chart(s);
  EXPECT_NE(svg.find("<rect x=\"450.0\" y=\"0\" width=\"150.0\""), std::string::npos) << svg;
  // Created after the range: nothing to draw.
  s.created_at = kNow + 10;
  svg = Chart(s);
  EXPECT_EQ(svg.find("<rect x="), std::string::npos);
}

TEST(DeviceHistoryChartTest, OverrunOfThreePeriods) {
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  const int64_t t0 = kNow - 3600;
  for (int64_t t = kNow - 7200; t <= t0; t += 60) {
    s.chart_times.push_back(t);
    s.chart_values.push_back(1);
    s.polled_times.push_back(t);
  }
  for (int64_t t = t0 + 180; t <= kNow - 60; t += 60) {
    s.chart_times.push_back(t);
    s.chart_values.push_back(1);
    s.polled_times.push_back(t);
  }
  s.overrun_times = {t0};
  s.overrun_seconds = {170};
  s.overrun_own = {0};
  s.overrun_waited_labels = {""};
  s.gap_intervals = {{t0, t0 + 180}};
  int32_t a = 0, b = 0;
  const std::string svg = Chart(s, kNow - 7200, 0, &a, &b);
  EXPECT_EQ(b & kChartOverrun, kChartOverrun) << svg;
  EXPECT_NE(svg.find("2 m: 19:01:00–19:03:00 ("), std::string::npos) << svg;
  EXPECT_NE(svg.find("1 span where collection took longer than the 60 s interval"), std::string::npos);
}

TEST(DeviceHistoryChartTest, InstanceLinesTwoToFourButNotFive) {
  for (size_t n : {2u, 4u, 5u}) {
    DevicePageSensor s = Sensor(1, "CPU", "ok");
    for (int64_t t = kNow - 600; t < kNow; t += 60) {
      s.chart_times.push_back(t);
      s.chart_values.push_back(3);
      s.polled_times.push_back(t);
    }
    for (size_t i = 0; i < n; ++i) {
      s.instance_names.push_back("i" + std::to_string(i));
      s.instance_chart_values.push_back(std::vector<double>(s.chart_times.size(), static_cast<double>(i)));
    }
    const std::string svg = Chart(s, kNow - 600);
    const bool lines = n <= 4;
    EXPECT_EQ(Count(svg, "data-dd-faint"), lines ? n : 0u) << n;
    EXPECT_NE(svg.find(lines ? "stroke-width=\"2.5\"" : "stroke=\"#2e6ea6\" stroke-width=\"2\""), std::string::npos);
    EXPECT_NE(svg.find(", the line is the highest of its " + std::to_string(n) + " instances"), std::string::npos);
    EXPECT_EQ(svg.find("each instance also faintly") != std::string::npos, lines) << n;
  }
}

TEST(DeviceHistoryChartTest, NotObservingTail) {
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  for (int64_t t = kNow - 7200; t <= kNow - 3600; t += 60) {
    s.chart_times.push_back(t);
    s.chart_values.push_back(1);
    s.polled_times.push_back(t);
  }
  s.gap_intervals = {{kNow - 3600, kNow}};
  int32_t a = 0, b = 0;
  const std::string svg = Chart(s, kNow - 7200, kNow - 3590, &a, &b);
  EXPECT_EQ(a & kChartNotObserving, kChartNotObserving) << svg;
  EXPECT_EQ(b & kChartNoResponse, 0) << svg;
  EXPECT_NE(svg.find("Norvane itself was not observing for 59 m of this range"), std::string::npos) << svg;
}

// Polls skipped behind a slower sensor inside a stretch without polls: a
// waited band named after that sensor, the rest not observing.
TEST(DeviceHistoryChartTest, WaitedBandsNameTheSlowerSensor) {
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  const int64_t from = kNow - 7200;
  for (int64_t t = from; t <= kNow - 60; t += 60) {
    if (t > kNow - 3600 && t < kNow - 1800) continue;
    s.chart_times.push_back(t);
    s.chart_values.push_back(1);
    s.polled_times.push_back(t);
  }
  s.gap_intervals = {{kNow - 3600, kNow - 1800}};
  s.skip_times = {kNow - 3000, kNow - 2940, kNow - 2880};
  s.skip_labels = {"", "Disk <sda>", ""};
  s.skip_dpids = {0, 9, 0};
  int32_t a = 0, b = 0;
  const std::string svg = Chart(s, from, 0, &a, &b);
  EXPECT_EQ(a & kChartWaited, kChartWaited) << svg;
  EXPECT_NE(svg.find("<title>Waited for "), std::string::npos) << svg;
  EXPECT_NE(svg.find("(Disk &lt;sda&gt;, a slower sensor of the same method on this device)</title>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(", 1 span where this sensor waited for Disk &lt;sda&gt;, a slower sensor of the same method"),
            std::string::npos)
      << svg;
  DevicePageModel m = Device();
  m.sensors = {s};
  const std::string html = Render(m);
  EXPECT_NE(html.find("neutral hatch = Norvane itself not observing; or waited for a slower sensor of the same method"),
            std::string::npos);
}

// The points of a line are written exactly as "%.1f" writes them, ties
// and negative zero included.
TEST(DeviceHistoryChartTest, PointsAreWrittenAsPrintfWritesThem) {
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  s.interval_s = 1;
  // A 6000 s window puts reading k at x = k / 10; the values hit ties
  // and near-ties of the tenths.
  const double values[] = {0, 0.05, 0.15, 0.25, 1e-9, 33.35, 99.95, 12.345, 7, 43, 86, 50.5};
  const int n = 12;
  for (int i = 0; i < 240; ++i) {
    s.chart_times.push_back(kNow - 6000 + i * 3 + i % 7);
    s.chart_values.push_back(values[i % n] + i * 0.0125);
    s.polled_times.push_back(s.chart_times.back());
  }
  const std::string svg = Chart(s, kNow - 6000);
  const size_t at = svg.find("<polyline points=\"");
  ASSERT_NE(at, std::string::npos) << svg;
  const std::string points = svg.substr(at + 18, svg.find('"', at + 18) - at - 18);
  double low = 0, high = 0;
  for (double v : s.chart_values) high = std::max(high, v);
  high *= 1.06;
  std::string expected;
  for (size_t i = 0; i < s.chart_times.size(); ++i) {
    char buf[128];
    snprintf(buf, sizeof buf, "%.1f,%.1f ", static_cast<double>(s.chart_times[i] - (kNow - 6000)) / 6000.0 * 600.0,
             90.0 - (s.chart_values[i] - low) / (high - low) * 86.0 - 2.0);
    expected += buf;
  }
  EXPECT_EQ(points, expected);
}

TEST(DeviceHistoryChartTest, TextsAroundTheCharts) {
  EXPECT_EQ(RangeWords("7d"), "7 days");
  EXPECT_EQ(RangeWords("30d"), "30 days");
  EXPECT_EQ(RangeWords(""), "24 hours");
  EXPECT_EQ(RangeWords("7D"), "24 hours");
  std::vector<std::string> labels;
  ChartAxisLabels("7d", &labels, kNow - 7 * 86400, kNow);
  EXPECT_EQ(labels, (std::vector<std::string>{"Sun", "Tue", "Thu", "Sat", "Sun"}));
  labels.clear();
  ChartAxisLabels("30d", &labels, kNow - 30 * 86400, kNow);
  EXPECT_EQ(labels.front(), "06 Feb");
  DevicePageModel m = Device();
  EXPECT_EQ(OutageSinceNote(m, kNow - 86400, kNow), "");
  m.outages = {{kNow - 90000, kNow}};
  EXPECT_EQ(OutageSince(m), kNow - 90000);
  EXPECT_EQ(OutageSinceNote(m, kNow - 86400, kNow), "since 07 Mar 19:00 (began before this range)");
  m.down_since_observation_start = 1;
  m.outage_cause = 4;
  EXPECT_EQ(OutageSinceNote(m, kNow - 86400, kNow), "for at least 25 h (already down when Norvane resumed observing)");
}

// A locale writing "1,5" and German day and month names, compiled by
// localedef into folder; null when the system cannot make one.
locale_t CommaDecimalLocale(const std::filesystem::path& folder) {
  if (access("/usr/bin/localedef", X_OK) != 0) return static_cast<locale_t>(0);
  const std::string source = (folder / "nv_comma.src").string();
  std::ofstream(source) << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_COLLATE\ncopy \"POSIX\"\nEND LC_COLLATE\n"
                           "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n"
                           "LC_TIME\nabday \"So\";\"Mo\";\"Di\";\"Mi\";\"Do\";\"Fr\";\"Sa\"\n"
                           "day \"Sonntag\";\"Montag\";\"Dienstag\";\"Mittwoch\";\"Donnerstag\";\"Freitag\";\"Samstag\"\n"
                           "abmon \"Jan\";\"Feb\";\"Mrz\";\"Apr\";\"Mai\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Okt\";\"Nov\";"
                           "\"Dez\"\nmon \"Januar\";\"Februar\";\"Maerz\";\"April\";\"Mai\";\"Juni\";\"Juli\";\"August\";"
                           "\"September\";\"Oktober\";\"November\";\"Dezember\"\nd_t_fmt \"%a %d %b %Y %T\"\n"
                           "d_fmt \"%d.%m.%Y\"\nt_fmt \"%T\"\nam_pm \"\";\"\"\nt_fmt_ampm \"\"\nEND LC_TIME\n"
                           "LC_MONETARY\ncopy \"POSIX\"\nEND LC_MONETARY\nLC_MESSAGES\ncopy \"POSIX\"\nEND LC_MESSAGES\n";
  CChildProcess localedef;
  int input = -1;
  if (localedef.Start({"/usr/bin/localedef", "--quiet", "-c", "-i", source, "-f", "ANSI_X3.4-1968",
                       (folder / "nv_comma").string()},
                      {}, &input) != 0)
    return static_cast<locale_t>(0);
  close(input);
  if (!localedef.WaitExit(60000)) return static_cast<locale_t>(0);
  setenv("LOCPATH", folder.c_str(), 1);
  const locale_t comma = newlocale(LC_ALL_MASK, "nv_comma", static_cast<locale_t>(0));
  unsetenv("LOCPATH");
  return comma;
}

// The page, its charts, its strip and the axis labels are written with a
// decimal point and English names under a thread locale that writes "1,5"
// and "Do" (C.UTF-8 alone where no such locale can be made).
TEST(DevicePageLocaleTest, TheSameTextUnderACommaDecimalLocale) {
  DevicePageModel m = Device();
  m.range_text = "7d";
  m.range_seconds = 7 * 86400;
  m.downtime_seconds = 1296;
  m.outages = {{kNow - 5000, kNow - 3700}};
  DevicePageSensor s = Sensor(1, "CPU", "ok");
  for (int i = 0; i < 300; ++i) {
    s.chart_times.push_back(kNow - 7 * 86400 + i * 2013);
    s.chart_values.push_back(12.345 + i * 0.37);
    s.polled_times.push_back(s.chart_times.back());
  }
  s.gap_intervals = {{s.chart_times[100], s.chart_times[101]}};
  m.sensors = {s};
  auto texts = [&m, &s]() {
    std::vector<std::string> out;
    out.push_back(Render(m));
    out.push_back(Chart(s, kNow - 7 * 86400));
    std::string strip;
    AvailabilityStrip(m, &strip, kNow - 7 * 86400, kNow);
    out.push_back(strip);
    std::vector<std::string> labels;
    ChartAxisLabels("7d", &labels, kNow - 7 * 86400, kNow);
    ChartAxisLabels("30d", &labels, kNow - 30 * 86400, kNow);
    ChartAxisLabels("24h", &labels, kNow - 86400, kNow);
    for (const std::string& l : labels) out.push_back(l);
    return out;
  };
  const std::vector<std::string> inC = texts();
  ASSERT_EQ(inC.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(inC.begin() + 3, inC.begin() + 8),
            (std::vector<std::string>{"Sun", "Tue", "Thu", "Sat", "Sun"}));
  EXPECT_EQ(inC[8], "06 Feb");
  EXPECT_EQ(inC[13], "20:00");
  EXPECT_NE(inC[0].find("<b class=\"green\">99.95%</b>"), std::string::npos);
  EXPECT_NE(inC[1].find("<polyline points=\"0.0,"), std::string::npos) << inC[1];

  const std::filesystem::path folder = dbtest::TempDir("device-page-locale");
  std::vector<locale_t> locales;
  const locale_t comma = CommaDecimalLocale(folder);
  if (comma) locales.push_back(comma);
  const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8) locales.push_back(utf8);
  for (size_t i = 0; i < locales.size(); ++i) {
    const locale_t previous = uselocale(locales[i]);
    char decimal[16];
    snprintf(decimal, sizeof decimal, "%.1f", 1.5);
    const bool isComma = locales[i] == comma;
    if (isComma) {
      char day[16];
      const struct tm thursday = {0, 0, 12, 5, 2, 126, 4, 63, 0, 0, nullptr};
      strftime(day, sizeof day, "%a", &thursday);
      EXPECT_STREQ(decimal, "1,5");
      EXPECT_STREQ(day, "Do");
    }
    const std::vector<std::string> inLocale = texts();
    uselocale(previous);
    ASSERT_EQ(inLocale.size(), inC.size());
    for (size_t t = 0; t < inC.size(); ++t) EXPECT_EQ(inLocale[t], inC[t]) << (isComma ? "comma " : "C.UTF-8 ") << t;
  }
  if (!comma) std::printf("no comma-decimal locale could be made: C.UTF-8 only\n");
  for (locale_t l : locales) freelocale(l);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

TEST(AvailabilityStripTest, LeadInAndOutageWidths) {
  DevicePageModel m = Device();
  m.range_text = "24h";
  m.first_observed_from = kNow - 21600;
  std::string svg;
  AvailabilityStrip(m, &svg, kNow - 86400, kNow);
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"450.0\" height=\"18\" fill=\"url(#ddnd)\""), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"450.0\" y=\"0\" width=\"150.0\" height=\"18\" fill=\"#008817\" rx=\"3\">"),
            std::string::npos);
  EXPECT_NE(svg.find("no outages in the measured part of the range; the hatched span before it was not monitored\""),
            std::string::npos);
  for (const char* range : {"30d", "24h"}) {
    DevicePageModel o = Device();
    o.range_text = range;
    o.outages = {{kNow - 100, kNow - 99}, {kNow - 99 * 86400, kNow - 98 * 86400}};
    o.unobserved_intervals = {{kNow - 500, kNow - 400}};
    const int64_t span = std::string(range) == "30d" ? 30 * 86400 : 86400;
    std::string s;
    AvailabilityStrip(o, &s, kNow - span, kNow);
    EXPECT_NE(s.find(std::string("width=\"") + (std::string(range) == "30d" ? "3.0" : "2.0") +
                     "\" height=\"18\" fill=\"url(#dddown)\""),
              std::string::npos)
        << range << s;
    EXPECT_NE(s.find("— 1 outage segment; 1 hatched span inside the range is time Norvane"), std::string::npos) << s;
  }
}

}  // namespace
