// The devices page on a real console over SQLite and MariaDB: the model's
// queries over a seeded inventory, the page as each tier gets it, the query
// keys and the hand-over of the map view, and the page kept compressed for
// the next requests: the same page, made again after a poll's write-back,
// an inventory edit, another program's edit, and once a status has turned
// stale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "collect/results/sensor_result_write.h"
#include "flows/attribution/flow_attribution.h"
#include "inventory/status/device_rollup.h"
#include "pages/devices/list/devices_model.h"
#include "pages/devices/list/devices_page.h"
#include "pages/devices/list/devices_page_cache.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "storage/dbu/dbu_write_watch.h"
#include "tests/pages/console_pages_fixture.h"
#include "tests/web/gzip_inflate.h"
#include "web/server/web_assets.h"

namespace {

using pagestest::ConsolePages;

class DevicesPage : public ConsolePages {
 protected:
  int64_t Row(const std::string& guid, const std::string& name, const std::string& address, int64_t parent,
              const std::string& kind, int monitored, const std::string& status = "discovered", int custom = 0,
              int64_t seq = 10) {
    return Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                       "is_custom, parent_device_id, tree_sequence, node_kind, first_discovered_at) VALUES ('" +
                       guid + "', '" + name + "', '" + address + "', '" + status + "', " + std::to_string(monitored) +
                       ", " + std::to_string(custom) + ", " + std::to_string(parent) + ", " + std::to_string(seq) +
                       ", '" + kind + "', 1000)");
  }
  // Two sites (one with a subgroup), seven devices in one group, a
  // dependency chain, a retired device and this server's own row.
  void Seed() {
    lab_ = Row("g-lab", "Lab", "", 0, "group", 0, "up", 0, 1);
    sub_ = Row("g-sub", "Printers", "", lab_, "group", 0, "up", 0, 2);
    dc_ = Row("g-dc", "DC <East>", "", 0, "group", 0, "up", 0, 3);
    retired_ = Row("norvane-retired-00000000000000000000", "Retired devices", "", 0, "group", 0, "up", 0, 4);
    Db().Run("INSERT INTO nrvn_s_group_rule (gid, rule_kind, rule_value, created_at) VALUES (" + std::to_string(lab_) +
             ", 'subnet', '10.1.0.0/16', 1)");
    for (int i = 0; i < 7; ++i) {
      Row("d-dc" + std::to_string(i), "dc-host-" + std::to_string(i), "10.2.0." + std::to_string(i + 1), dc_,
          "device", 0);
    }
    edge_ = Row("d-edge", "edge-fw", "10.1.0.1", lab_, "device", 1, "up");
    core_ = Row("d-core", "core-sw", "10.1.0.2", lab_, "device", 1, "up");
    Row("d-prn", "printer-1", "10.1.5.5", sub_, "device", 0);
    Row("d-old", "old-box", "10.9.9.9", retired_, "device", 0, "retired");
    Row("d-loose", "a\"b</script>", "192.168.7.7", 0, "device", 0, "discovered", 1);
    Db().AddSelfDevice();
    Db().Run("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + std::to_string(core_) +
             ", " + std::to_string(edge_) + ", 'manual', 1)");
  }
  std::string Page(const std::string& target, const std::string& tier = "junior") {
    nv_http_reply_t r = Get(target, SignIn(tier));
    EXPECT_EQ(200, r.status) << target;
    return r.body;
  }
  int64_t lab_ = 0, sub_ = 0, dc_ = 0, retired_ = 0, edge_ = 0, core_ = 0;
};

TEST_P(DevicesPage, ModelLoadsTheInventoryAndItsIndexes) {
  Seed();
  DeviceListModel model;
  std::string options;
  LoadDevicesPageModel(Db().Db(), {core_}, "monitored", " EDGE ", 2000, &model, &options);
  EXPECT_EQ(3u, model.groups_by_parent[0].size());
  EXPECT_EQ(1u, model.groups_by_parent[lab_].size());
  EXPECT_EQ(7u, model.devices_by_parent[dc_].size());
  EXPECT_EQ(edge_, model.dependency_parents[core_]);
  EXPECT_EQ(1u, model.rules_by_group[lab_].size());
  EXPECT_EQ("core-sw", model.device_names[core_]);
  EXPECT_EQ(1u, model.builtin_ids.count(retired_));
  EXPECT_TRUE(model.view.active);
  EXPECT_EQ((std::set<int64_t>{edge_}), model.view.visible_devices);
  EXPECT_EQ(1, model.device_count);
  EXPECT_NE(std::string::npos, options.find("<option value=\"monitored\" selected>Monitored Devices</option>"));
  EXPECT_NE(std::string::npos, options.find(">DC &lt;East&gt;</option>"));
  EXPECT_EQ(1000, model.rows.front().first_discovered_at);
}

TEST_P(DevicesPage, EveryTierGetsTheGroupedInventory) {
  Seed();
  for (const char* tier : {"junior", "mid", "senior"}) {
    const std::string body = Page("/devices", tier);
    EXPECT_NE(std::string::npos, body.find(std::string("data-nv-tier=\"") + tier + "\"")) << tier;
    EXPECT_NE(std::string::npos, body.find("<span class=\"nv-gname\">Lab</span>"));
    EXPECT_NE(std::string::npos, body.find("<span class=\"nv-gname\">DC &lt;East&gt;</span>"));
    EXPECT_NE(std::string::npos, body.find("Show 1 more"));
    EXPECT_NE(std::string::npos, body.find("<span class=\"nv-gname\">Retired</span>"));
    EXPECT_LT(body.find("nv-ungrouped"), body.find("<span class=\"nv-gname\">Retired</span>"));
    EXPECT_EQ(std::string::npos, body.find("a\"b</script>"));
    EXPECT_NE(std::string::npos, body.find("\"name\":\"a\\\"b\\u003c/script>\""));
    EXPECT_NE(std::string::npos, body.find(">a&quot;b&lt;/script&gt;</a>"));
    EXPECT_EQ(std::string::npos, body.find("{{"));
  }
}

TEST_P(DevicesPage, QueryKeysShapeThePage) {
  Seed();
  std::string body = Page("/devices?view=tree&q=%20Core%20Sw%26C%20");
  EXPECT_NE(std::string::npos, body.find("name=\"q\" value=\"core sw&amp;c\""));
  EXPECT_NE(std::string::npos, body.find("data-nv-count>0</span>"));
  EXPECT_NE(std::string::npos, body.find("No devices match this filter."));
  // The bootstrap list is never narrowed.
  EXPECT_NE(std::string::npos, body.find("\"name\":\"core-sw\""));

  body = Page("/devices?q=core");
  EXPECT_NE(std::string::npos, body.find("data-nv-count>1</span>"));
  EXPECT_NE(std::string::npos, body.find(">core-sw</a>"));
  EXPECT_EQ(std::string::npos, body.find(">dc-host-0</a>"));

  body = Page("/devices?show=bogus");
  EXPECT_NE(std::string::npos, body.find("<input type=\"hidden\" name=\"show\" value=\"\">"));
  EXPECT_NE(std::string::npos, body.find("<option value=\"all\" selected>"));
  // The address texts a template may carry.
  nv_devices_page_input_t in;
  in.db = Db().Db();
  in.tabs = {4, 9};
  in.show = "bogus";
  EXPECT_EQ("||4,9", DevicesPageHtml("{{SHOW_AMP}}|{{Q_AMP}}|{{TABS_CSV}}", in));
  in.show = "Group:12";
  in.search = "core sw&c";
  EXPECT_EQ("&amp;show=group:12|&amp;q=core%20sw%26c|group:12|core sw&amp;c",
            DevicesPageHtml("{{SHOW_AMP}}|{{Q_AMP}}|{{SHOW_VALUE}}|{{Q_VALUE}}", in));

  body = Page("/devices?show=group:" + std::to_string(dc_) + "&tabs=" + std::to_string(core_) + ",x,7");
  EXPECT_NE(std::string::npos, body.find("data-nv-count>7</span>"));
  EXPECT_EQ(std::string::npos, body.find("<span class=\"nv-gname\">Lab</span>"));
  EXPECT_NE(std::string::npos, body.find("<option value=\"group:" + std::to_string(dc_) + "\" selected>"));
  EXPECT_NE(std::string::npos, body.find("name=\"tabs\" value=\"" + std::to_string(core_) + ",7\""));
  EXPECT_NE(std::string::npos, body.find(">core-sw</a><a class=\"nv-dtab-x\""));

  body = Page("/devices");
  EXPECT_NE(std::string::npos, body.find("name=\"tabs\" value=\"\""));
  EXPECT_NE(std::string::npos, body.find(">All devices</a></nav>"));

  // The map view, the key compared without regard to case.
  nv_http_reply_t map = Get("/devices?view=MAP", SignIn("junior"));
  EXPECT_EQ(std::string::npos, map.body.find("nv-treebody"));
  EXPECT_NE(std::string::npos, map.body.find("window.NV_MAP = {"));
}

TEST_P(DevicesPage, EmptyInventoryAndANamelessSession) {
  const std::string body = Page("/devices");
  EXPECT_NE(std::string::npos, body.find("No devices yet. Run a discovery scan"));
  EXPECT_NE(std::string::npos, body.find("\"groups\":[]"));
  nv_devices_page_input_t in;
  in.db = Db().Db();
  EXPECT_EQ("operator", DevicesPageHtml("{{USER}}", in));
  in.userName = "<x>";
  EXPECT_EQ("&lt;x&gt;", DevicesPageHtml("{{USER}}", in));
}

TEST_P(DevicesPage, SeenByChipAndVantageFilterFromAProbesEndpointRows) {
  Seed();
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (5, 'p-5', 'branch <b>', 0, 'online')");
  const int64_t now = static_cast<int64_t>(time(nullptr));
  Db().Run("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES (5, "
           "'10.1.0.2', " + std::to_string(core_) + ", " + std::to_string(now - 120) + ")");
  std::string body = Page("/devices");
  const size_t chip = body.find("<span class=\"nv-depchip is-flat nv-seenchip\" data-seenby title=\"Seen by ");
  ASSERT_NE(std::string::npos, chip) << body;
  EXPECT_LT(body.find(">core-sw</a>"), chip);
  EXPECT_NE(std::string::npos, body.find("branch &lt;b&gt;", chip));
  EXPECT_EQ(std::string::npos, body.find("branch <b>"));
  EXPECT_NE(std::string::npos, body.find("<option value=\"probeonly:5\">Found only by branch &lt;b&gt;</option>"));
  body = Page("/devices?show=probeonly:5");
  EXPECT_NE(std::string::npos, body.find("data-nv-count>1</span>"));
  EXPECT_NE(std::string::npos, body.find(">core-sw</a>"));
  EXPECT_EQ(std::string::npos, body.find(">edge-fw</a>"));
}

TEST_P(DevicesPage, FlowChipAndFilterFromPublishedExporterRows) {
  Seed();
  ClearFlowAttribution();
  SetFlowListenerState("netflow", 1);
  SetFlowListenerState("sflow", 1);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  FlowExporterStatusRow row;
  row.address = "10.1.0.1";  // edge-fw
  row.protocol = "netflow";
  row.packets = 20;
  row.records = 200;
  row.firstSeen = now - 600;
  row.lastSeen = now - 5;
  FlowExporterStatusRow silent = row;  // core-sw, quiet for 3 h 05 m
  silent.address = "10.1.0.2";
  silent.protocol = "sflow";
  silent.packets = 1;
  silent.records = 1;
  silent.lastSeen = now - (3 * 3600 + 5 * 60);
  silent.firstSeen = silent.lastSeen;
  PublishFlowExporters({row, silent}, now);
  std::string body = Page("/devices");
  ClearFlowAttribution();
  const size_t chip = body.find("<span class=\"nv-depchip is-flat nv-flowchip\" data-flow=\"receiving\" title=\"10.1.0.1: "
                                "sending to this server, last packet ");
  ASSERT_NE(std::string::npos, chip) << body;
  EXPECT_LT(body.find(">edge-fw</a>"), chip);
  EXPECT_LT(chip, body.find(">core-sw</a>"));
  EXPECT_NE(std::string::npos, body.find(">sending flow<span class=\"nv-sr\"> — Flow: 10.1.0.1: sending to this server"));
  EXPECT_NE(std::string::npos, body.find(" ago (NETFLOW, 20 packets)"));
  EXPECT_NE(std::string::npos,
            body.find("<span class=\"nv-depchip is-flat nv-flowchip\" data-flow=\"silent\" title=\"10.1.0.2: silent, "
                      "last packet 3 h 05 m ago (SFLOW, 1 packet)\">flow silent 3 h 05 m<span class=\"nv-sr\"> — Flow: "
                      "10.1.0.2: silent, last packet 3 h 05 m ago (SFLOW, 1 packet)</span></span>"))
      << body;
  EXPECT_NE(std::string::npos, body.find("<optgroup label=\"By flow\">"));
  // Nothing published: the flow filter says flow is not being counted.
  body = Page("/devices?show=flowon");
  EXPECT_NE(std::string::npos, body.find("Norvane is not counting flow right now"));
}

class KeptDevicesPage : public DevicesPage {
 protected:
  // A sensor on core-sw, ok, polled at polledAt every 60 s; its dpid.
  int64_t CoreSensor(int64_t polledAt) {
    const int64_t mid = Db().Insert("INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, "
                                    "created_at) VALUES ('keptcheck', 'Kept check', 1, 'config', 0)");
    const int64_t pid = Db().Insert("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, "
                                    "default_poll_interval) VALUES ('kept.time', 'Kept time', " +
                                    std::to_string(mid) + ", 'gauge', 1, 60)");
    return Db().Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, last_polled_at, "
                       "last_status) VALUES (" + std::to_string(core_) + ", " + std::to_string(pid) + ", 60, 1, " +
                       std::to_string(polledAt) + ", 'ok')");
  }
  nv_http_reply_t Gzipped(const std::string& cookie) {
    return Get("/devices", cookie, "Accept-Encoding: gzip\r\n");
  }
};

TEST_P(KeptDevicesPage, TheKeptPageIsThePageUntilAWriteBackOrAnEditChangesIt) {
  Seed();
  const int64_t dpid = CoreSensor(static_cast<int64_t>(time(nullptr)) + 3600);
  const std::string cookie = SignIn("junior");
  // The poll write-back of core-sw's sensor, reported as the due pass reports it.
  const auto writeBack = [&](const char* status, int64_t polledAt) {
    SensorResultRow result;
    result.dpid = dpid;
    result.last_polled_at = polledAt;
    result.last_value = "9";
    result.last_status = status;
    CDeviceRollupWriteBack report(Db().Db());
    std::string error;
    ASSERT_EQ(0, WriteSensorResult({result}, Db().Db(), nullptr, &error)) << error;
    report.Report({result}, true);
  };
  struct Step {
    const char* name;
    const char* status;  // core-sw's marker
    const char* label;   // and its link
    std::function<void()> then;
  };
  const int64_t later = static_cast<int64_t>(time(nullptr)) + 3600;
  const std::vector<Step> steps = {
      {"first", "<span class=\"nv-st up", ">core-sw</a>", [&] { writeBack("warning", later); }},
      {"after a write-back that changed the status", "<span class=\"nv-st warn", ">core-sw</a>",
       [&] { writeBack("warning", later + 60); }},
      {"after one that moved the poll time only", "<span class=\"nv-st warn", ">core-sw</a>",
       [&] { Db().Run("UPDATE nrvn_s_device SET display_name='core-renamed' WHERE did=" + std::to_string(core_)); }},
      {"after an inventory edit", "<span class=\"nv-st warn", ">core-renamed</a>", [] {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const nv_http_reply_t first = Gzipped(cookie), kept = Gzipped(cookie);
    EXPECT_EQ("gzip", first.HeaderValue("Content-Encoding"));
    EXPECT_EQ(first.body, kept.body) << "the second request gets the kept page";
    const std::string page = Inflate(first.body);
    EXPECT_EQ(Page("/devices"), page) << "the page as it is made without gzip";
    const size_t row = page.find("data-did=\"" + std::to_string(core_) + "\"");
    ASSERT_NE(std::string::npos, row);
    EXPECT_NE(std::string::npos, page.find(step.status, row)) << "core-sw's status";
    EXPECT_NE(std::string::npos, page.find(step.label));
    step.then();
  }
}

TEST_P(KeptDevicesPage, AKeptPageIsMadeAgainOnceAStatusTurnsStale) {
  Seed();
  constexpr int64_t kPolled = 1800000000;
  CoreSensor(kPolled);
  std::string templateText;
  ASSERT_TRUE(WebAssetText("devices.tmpl.html", &templateText));
  nv_devices_page_input_t in;
  in.db = Db().Db();
  in.userName = "kept";
  // Stale once older than three intervals: from 181 s after the poll on.
  for (const int64_t age : {int64_t{100}, int64_t{180}, int64_t{181}, int64_t{240}}) {
    SCOPED_TRACE("age " + std::to_string(age));
    in.now = kPolled + age;
    nv_devices_page_answer_t answer;
    DevicesPageAnswer(templateText, in, &answer);
    ASSERT_TRUE(answer.gzip);
    const std::string page = Inflate(*answer.gzip);
    EXPECT_EQ(DevicesPageHtml(templateText, in), page);
    EXPECT_EQ(age > 180, page.find("<span class=\"nv-st up stale") != std::string::npos);
  }
}

// Another program's edit (the sqlite3 or mariadb client, whose writes no
// watch of this process counts) shows on the kept page and in the live
// status feed within a few seconds, and
// every table a kept copy watches carries MariaDB's marker triggers.
TEST_P(KeptDevicesPage, AnotherProgramsEditShowsOnTheKeptPage) {
  Seed();
  const int64_t dpid = CoreSensor(static_cast<int64_t>(time(nullptr)) + 3600);
  std::string why;
  ASSERT_GE(DbuEnsureOutsideWriteMark(Db().Db(), &why), 0) << why;
  const std::string cookie = SignIn("junior");
  const nv_http_reply_t first = Gzipped(cookie), kept = Gzipped(cookie);
  EXPECT_EQ(first.body, kept.body);
  const std::string topic = "\"topic\":\"device:" + std::to_string(core_) + ":status\",\"status\":";
  EXPECT_NE(std::string::npos, Get("/api/status", cookie).body.find(topic + "\"monitored\""));
  const std::string edit = "UPDATE nrvn_s_device SET display_name='renamed-outside' WHERE did=" +
                           std::to_string(core_) + "; UPDATE nrvn_s_device_parameter SET last_status='critical' "
                           "WHERE dpid=" + std::to_string(dpid);
  std::string cmd;
  if (GetParam() == CDBU::kSqlite) {
    cmd = "timeout 60 sqlite3 '" + (Db().Dir() / "engine.db").string() + "' \"" + edit + "\"";
  } else {
    dbtest::MysqlEnv env;
    ASSERT_TRUE(dbtest::GetMysqlEnv(&env));
    cmd = "MYSQL_PWD='" + env.password + "' timeout 60 mariadb --no-defaults -h " + env.host + " -P " +
          std::to_string(env.port) + " -u " + env.user + " " + Db().Text("SELECT DATABASE()") + " -e \"" + edit +
          "\"";
  }
  ASSERT_EQ(0, system(cmd.c_str())) << cmd;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string page = Inflate(Gzipped(cookie).body);
  while (page.find(">renamed-outside</a>") == std::string::npos && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    page = Inflate(Gzipped(cookie).body);
  }
  EXPECT_NE(std::string::npos, page.find(">renamed-outside</a>"));
  EXPECT_EQ(std::string::npos, page.find(">core-sw</a>"));
  // The live status feed (built at most every 2 s) reads the same roll-ups.
  std::string feed = Get("/api/status", cookie).body;
  while (feed.find(topic + "\"degraded\"") == std::string::npos && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    feed = Get("/api/status", cookie).body;
  }
  EXPECT_NE(std::string::npos, feed.find(topic + "\"degraded\"")) << feed;
  for (const std::string& table : DbuWatchedTables()) {
    bool marked = false;
    for (int i = 0; i < kDbuOutsideWriteTableCount; ++i) marked = marked || table == kDbuOutsideWriteTables[i];
    EXPECT_TRUE(marked) << table << " is watched but has no marker trigger";
  }
}

NV_ENGINE_DIALECTS(DevicesPage);
NV_ENGINE_DIALECTS(KeptDevicesPage);

}  // namespace
