// The network map on a real console over SQLite and MariaDB: the map
// document's containers, nodes, edges and notes, the query keys of the map
// view, the side panel's sensors answer with trends from the time-series
// store, the saved map positions and the maintenance windows API.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>

#include "inventory/devices/ingest_store.h"
#include "inventory/status/device_status.h"
#include "pages/devices/list/devices_model.h"
#include "pages/devices/map_page.h"
#include "pages/devices/map_sensors_api.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

using pagestest::ConsolePages;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MapPage : public ConsolePages {
 protected:
  int64_t Row(const std::string& name, int64_t parent, const std::string& kind, int64_t seq = 10,
              const std::string& status = "discovered", int64_t type = 0) {
    static int serial = 0;
    const int n = ++serial;
    return Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                       "is_custom, parent_device_id, tree_sequence, node_kind, first_discovered_at, device_type_id) "
                       "VALUES ('m-" + std::to_string(n) + "', '" + name + "', '10.0.0." +
                       std::to_string(n % 250) + "', '" + status + "', 0, 0, " + std::to_string(parent) + ", " +
                       std::to_string(seq) + ", '" + kind + "', 1000, " + std::to_string(type) + ")");
  }
  std::string Document(int64_t focus, const char* show = nullptr, const std::string& search = "") {
    nv_map_page_input_t in;
    in.db = Db().Db();
    in.focusGid = focus;
    in.show = show;
    in.search = search;
    in.now = time(nullptr);
    return MapPageHtml("{{FOCUS_NAME}}|{{MAP_JSON}}", in);
  }
  static std::string Id(int64_t v) { return std::to_string(v); }
  std::string Cookie(const std::string& tier) { return SignIn(tier); }
};

// Three sites out of order, one device at the top, a device stored under a
// device, subgroups of B, rules, a retired device and a dependency chain.
TEST_P(MapPage, DocumentContainersNodesAndEdges) {
  const int64_t a = Row("A", 0, "group", 20), b = Row("B <&>", 0, "group", 10), c = Row("C", 0, "group", 30);
  const int64_t b2 = Row("B2", b, "group", 5), b1 = Row("B1", b, "group", 1), deep = Row("Deep", b1, "group", 1);
  const int64_t da = Row("dev-a", a, "device"), db = Row("dev-b", b, "device"), dc = Row("dev-c", c, "device");
  const int64_t top = Row("dev-top", 0, "device"), inner = Row("dev-inner", da, "device");
  const int64_t d1 = Row("dev-b1", b1, "device"), d2 = Row("dev-b2", b2, "device"), dd = Row("dev-deep", deep, "device");
  const int64_t old = Row("dev-old", b, "device", 10, "retired");
  Db().Run("INSERT INTO nrvn_s_group_rule (gid, rule_kind, rule_value, created_at) VALUES (" + Id(b) +
           ", 'subnet', '10.1.0.0/16', 1), (" + Id(b) + ", 'devtype', '3', 2), (" + Id(a) + ", 'devtype', '7', 1), (" +
           Id(c) + ", 'manual', '', 1)");
  Db().Run("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + Id(d1) + ", " + Id(db) +
           ", 'manual', 1), (" + Id(dc) + ", " + Id(da) + ", 'manual', 1)");

  std::string all = Document(0);
  EXPECT_EQ(0u, all.find("All sites|"));
  EXPECT_TRUE(Has(all, "\"mode\":\"all\""));
  const size_t pb = all.find("{\"gid\":" + Id(b) + ",\"name\":\"B \\u003c&>\",\"kind\":\"site\",\"rule\":\"IP in 10.1.0.0/16\""),
               pa = all.find("{\"gid\":" + Id(a) + ",\"name\":\"A\",\"kind\":\"site\",\"rule\":\"Type is #7\",\"count\":2}"),
               pc = all.find("{\"gid\":" + Id(c) + ",\"name\":\"C\",\"kind\":\"site\",\"rule\":\"\",\"count\":1}"),
               pu = all.find("{\"gid\":0,\"name\":\"Ungrouped\",\"kind\":\"site\",\"rule\":\"\",\"count\":1}");
  ASSERT_NE(std::string::npos, pb) << all;
  EXPECT_LT(pb, pa);
  EXPECT_LT(pa, pc);
  EXPECT_LT(pc, pu);
  // B holds its own device and the three in its subgroups; the device
  // stored under dev-a is in A's box.
  EXPECT_TRUE(Has(all, "\"count\":4}")) << all;
  EXPECT_TRUE(Has(all, "{\"did\":" + Id(inner) + ",\"name\":\"dev-inner\",\"type\":\"\",\"ip\":\"10.0.0."));
  EXPECT_TRUE(Has(all, ",\"container\":" + Id(a) + ",\"dep\":0,"));
  EXPECT_TRUE(Has(all, "{\"did\":" + Id(top) + ",\"name\":\"dev-top\""));
  EXPECT_FALSE(Has(all, "dev-old"));
  EXPECT_TRUE(Has(all, "{\"from\":" + Id(db) + ",\"to\":" + Id(d1) + ",\"down\":false}"));
  EXPECT_TRUE(Has(all, "{\"from\":" + Id(da) + ",\"to\":" + Id(dc) + ",\"down\":false}"));
  EXPECT_TRUE(Has(all, "\"status\":\"discovered\""));
  EXPECT_TRUE(Has(all, "\"observed_at\":0,\"stale\":0,\"as_of\":\"\",\"nodata\":0"));
  EXPECT_TRUE(Has(all, "\"unmon\":8}")) << all;
  EXPECT_TRUE(Has(all, "{\"id\":" + Id(b) + ",\"name\":\"B \\u003c&>\",\"focused\":false}"));

  // Group mode: B and its subgroups; devices deeper down are not shown.
  std::string group = Document(b);
  EXPECT_EQ(0u, group.find("B &lt;&amp;&gt;|"));
  EXPECT_TRUE(Has(group, "\"mode\":\"group\",\"focused\":{\"gid\":" + Id(b) + ",\"name\":\"B \\u003c&>\",\"scope\":\"IP in 10.1.0.0/16\""));
  const size_t s0 = group.find("{\"gid\":" + Id(b) + ",\"name\":\"B \\u003c&>\",\"kind\":\"site\"");
  const size_t s1 = group.find("{\"gid\":" + Id(b1) + ",\"name\":\"B1\",\"kind\":\"sub\"");
  const size_t s2 = group.find("{\"gid\":" + Id(b2) + ",\"name\":\"B2\",\"kind\":\"sub\"");
  ASSERT_NE(std::string::npos, s0) << group;
  EXPECT_LT(s0, s1);
  EXPECT_LT(s1, s2);
  EXPECT_TRUE(Has(group, "\"name\":\"dev-b1\"") && Has(group, "\"name\":\"dev-b2\""));
  EXPECT_FALSE(Has(group, "dev-deep") || Has(group, "dev-a\"") || Has(group, "{\"from\":" + Id(da)));
  EXPECT_TRUE(Has(group, "\"focused\":true"));
  // As the handler asks for it (show=group:B): a device stored under a
  // device of B is drawn in B's box too.
  const int64_t under = Row("dev-under", db, "device");
  group = Document(b, ("group:" + Id(b)).c_str());
  EXPECT_TRUE(Has(group, "{\"did\":" + Id(under) + ",\"name\":\"dev-under\"")) << group;
  EXPECT_TRUE(Has(group, "\"name\":\"dev-b1\""));
  (void)dd;
  (void)d2;

  // A focus on a device or on a group that no longer exists.
  for (int64_t focus : {da, int64_t{999999}}) {
    const std::string doc = Document(focus);
    EXPECT_EQ(0u, doc.find("All sites|")) << focus;
    EXPECT_TRUE(Has(doc, "\"mode\":\"all\"")) << focus;
    EXPECT_FALSE(Has(doc, "\"focused\":true")) << focus;
  }
  // The retired filter shows the retired device.
  EXPECT_TRUE(Has(Document(0, "retired"), "dev-old"));
  (void)old;
}

TEST_P(MapPage, StatusesNoDataStaleAndDownEdges) {
  const int64_t g = Row("Site", 0, "group", 1);
  const int64_t up = Db().AddDevice("up-box", "10.0.1.1"), quiet = Db().AddDevice("quiet-box", "10.0.1.2");
  const int64_t fresh = Db().AddDevice("fresh-box", "10.0.1.3");
  Db().Run("UPDATE nrvn_s_device SET parent_device_id=" + Id(g) + " WHERE did IN (" + Id(up) + "," + Id(quiet) + "," +
           Id(fresh) + ")");
  const int64_t pid = Db().AddType("icmp", "ping", "Ping");
  const int64_t now = time(nullptr);
  const int64_t s1 = Db().AddSensor(up, pid, 60, "error");
  Db().AddSensor(quiet, pid, 60, "ok");
  const int64_t s3 = Db().AddSensor(fresh, pid, 60, "ok");
  Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=" + Id(now - 600) + " WHERE dpid=" + Id(s1));
  Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=" + Id(now - 5) + " WHERE dpid=" + Id(s3));
  Db().Run("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + Id(fresh) + ", " +
           Id(up) + ", 'manual', 1)");
  std::vector<DeviceStatusRow> statuses;
  ASSERT_EQ(0, LoadDeviceStatuses(Db().Db(), &statuses, true));
  std::string upWord;
  for (const auto& s : statuses) if (s.did == up) upWord = s.status;
  ASSERT_EQ("down", upWord);
  const std::string doc = Document(0);
  EXPECT_TRUE(Has(doc, "{\"from\":" + Id(up) + ",\"to\":" + Id(fresh) + ",\"down\":true}")) << doc;
  EXPECT_TRUE(Has(doc, "\"name\":\"quiet-box\",\"type\":\"\",\"ip\":\"10.0.1.2\",\"status\":\"monitored\",\"container\":" +
                           Id(g) + ",\"dep\":0,\"observed_at\":0,\"stale\":0,\"as_of\":\"\",\"nodata\":1}"))
      << doc;
  EXPECT_TRUE(Has(doc, "\"observed_at\":" + Id(now - 600) + ",\"stale\":1,\"as_of\":\"" + FormatHourMinute(now - 600) +
                           "\",\"nodata\":0}"));
  EXPECT_TRUE(Has(doc, "\"observed_at\":" + Id(now - 5) + ",\"stale\":0,\"as_of\":\"\",\"nodata\":0}"));
  EXPECT_TRUE(Has(doc, "\"up\":0,\"down\":1,\"degraded\":0,\"warn\":0,\"unreach\":1,\"nodata\":1,\"unmon\":0}")) << doc;
}

TEST_P(MapPage, NotesOfTheFlowAndVantageFilters) {
  const int64_t g = Row("Site", 0, "group", 1);
  Row("box", g, "device");
  std::string doc = Document(0, "flowon");
  EXPECT_TRUE(Has(doc, "\"note\":\"Norvane is not counting flow right now")) << doc;
  EXPECT_TRUE(Has(doc, "\"nodes\":[]"));
  EXPECT_FALSE(Has(Document(0), "\"note\""));
  Db().Run("DROP TABLE nrvn_s_discovered_endpoint");
  doc = Document(0, "seenonly");
  EXPECT_TRUE(Has(doc, "\"note\":\"Could not read which vantages saw the devices. Try again, or choose All Devices in Show.\""));
}

TEST_P(MapPage, MapQueryKeysThroughTheDevicesPage) {
  const int64_t g = Row("Lab", 0, "group", 1);
  Row("lab-box", g, "device");
  Row("loose-box", 0, "device");
  const std::string cookie = Cookie("junior");
  struct Case {
    std::string target;
    std::string mode;
    std::string heading;
  } cases[] = {
      {"/devices?view=map", "all", "All sites"},
      {"/devices?view=MAP&group=" + Id(g), "group", "Lab"},
      {"/devices?view=map&group=12", "all", "All sites"},
      {"/devices?view=map&group=0", "all", "All sites"},
      {"/devices?view=map&group=abc", "all", "All sites"},
      {"/devices?view=map&show=monitored&group=" + Id(g), "all", "All sites"},
      {"/devices?view=map&show=group:" + Id(g) + "&group=12", "group", "Lab"},
  };
  for (const auto& c : cases) {
    nv_http_reply_t r = Get(c.target, cookie);
    ASSERT_EQ(200, r.status) << c.target;
    EXPECT_TRUE(Has(r.body, "\"mode\":\"" + c.mode + "\"")) << c.target;
    EXPECT_TRUE(Has(r.body, "<span class=\"nv-map-focus\">" + c.heading + "</span>")) << c.target;
    EXPECT_TRUE(Has(r.body, "window.NV_MAP = {\"now\":")) << c.target;
    EXPECT_FALSE(Has(r.body, "{{")) << c.target;
    EXPECT_FALSE(Has(r.body, "nv-treebody")) << c.target;
  }
  EXPECT_TRUE(Has(Get("/devices?view=map&group=" + Id(g), cookie).body,
                  "<option value=\"group:" + Id(g) + "\" selected>"));
  EXPECT_FALSE(Has(Get("/devices?view=map&show=monitored", cookie).body, "loose-box"));
}

class MapSensors : public MapPage {
 protected:
  void SetUp() override {
    MapPage::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    folder_ = std::filesystem::temp_directory_path() / ("nv-map-tsdb-" + std::to_string(getpid()) + "-" +
                                                        std::to_string(GetParam()));
    std::filesystem::remove_all(folder_);
    stores_ = std::make_unique<CTsdbStoreSet>(folder_.string());
  }
  void TearDown() override {
    stores_.reset();
    std::filesystem::remove_all(folder_);
    MapPage::TearDown();
  }
  std::filesystem::path folder_;
  std::unique_ptr<CTsdbStoreSet> stores_;
};

TEST_P(MapSensors, PanelAnswer) {
  const std::string cookie = Cookie("junior");
  for (const char* q : {"", "?did=0", "?did=-3", "?did=abc"}) {
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"did_required\",\"message\":\"No device was named: the request has no device id.\"}",
        Get(std::string("/api/map/device/sensors") + q, cookie).body)
        << q;
  }
  const int64_t now = 1700000000;
  const int64_t parent = Db().AddDevice("", "10.9.0.1");
  const int64_t did = Db().AddDevice("host", "10.9.0.2");
  Db().Run("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + Id(did) + ", " +
           Id(parent) + ", 'manual', 1)");
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (7, 'p-7', 'branch', 0, 'online')");
  const int64_t ping = Db().AddType("icmp", "ping", "Ping");
  const int64_t cpu = Db().AddType("snmp", "cpu", "CPU");
  const int64_t a = Db().AddSensor(did, ping, 60, "ok");
  const int64_t b = Db().AddSensor(did, cpu, 0, "warning");
  const int64_t c = Db().AddSensor(did, ping, 60, "ok");
  Db().Run("UPDATE nrvn_s_parameter_def SET default_poll_interval=0 WHERE pid=" + Id(cpu));
  Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=" + Id(now - 200) + " WHERE dpid=" + Id(a));
  Db().Run("UPDATE nrvn_s_device_parameter SET last_polled_at=" + Id(now - 150) + " WHERE dpid=" + Id(b));
  // Copies of the first sensor polled from probe 7, this server and probe 9.
  const int64_t c7 = Db().AddSensor(did, ping, 60, "ok");
  const int64_t c1 = Db().AddSensor(did, ping, 60, "ok");
  const int64_t c9 = Db().AddSensor(did, ping, 60, "ok");
  Db().Run("UPDATE nrvn_s_device_parameter SET primary_dpid=" + Id(a) + ", vantage_pbid=7 WHERE dpid=" + Id(c7));
  Db().Run("UPDATE nrvn_s_device_parameter SET primary_dpid=" + Id(a) + ", vantage_pbid=1 WHERE dpid=" + Id(c1));
  Db().Run("UPDATE nrvn_s_device_parameter SET primary_dpid=" + Id(a) + ", vantage_pbid=9 WHERE dpid=" + Id(c9));
  Db().Run("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
           Id(did) + ", " + Id(a) + ", 'critical', 'acknowledged', '', 'first <one>', 36000), (" + Id(did) + ", " +
           Id(b) + ", 'warning', 'active', '', 'second', 39600)");
  int64_t newest = 0;
  ASSERT_EQ(1, CDBU::SelectFirstInt64(Db().Db(), "SELECT aid FROM nrvn_s_alert WHERE message = 'second'", &newest));
  // A day of readings: the first and last second, and a NaN that is skipped.
  CTsdbDeviceStore* store = stores_->GetOrOpen(static_cast<uint32_t>(did));
  store->Write(now - 86400, {{"ping", 10.0}});
  store->Write(now - 3600, {{"ping", std::nan("")}});
  store->Write(now, {{"ping", 30.0}});
  store->Write(now - 1000, {{"cpu", 5.5}});
  store->Write(now - 900, {{"cpu", 6.5}});

  const std::string json = MapDeviceSensorsJson(Db().Db(), stores_.get(), did, now);
  EXPECT_EQ(0u, json.find("{\"ok\":true,\"now\":1700000000,\"observe\":{\"observing\":")) << json;
  EXPECT_TRUE(Has(json, "\"type\":\"\",\"ip\":\"10.9.0.2\",\"status\":\"up\",\"parent\":\"10.9.0.1\",")) << json;
  const std::string first = "\"alert\":{\"aid\":";
  ASSERT_TRUE(Has(json, first));
  // The newest of the two open alerts.
  EXPECT_TRUE(Has(json, first + Id(newest) + ",\"severity\":\"warning\",\"label\":\"WARNING\",\"message\":\"CPU: second\",\"state\":\"active\"}"))
      << json;
  const std::string stale = "{\"dpid\":" + Id(a) + ",\"name\":\"Ping\",\"status\":\"ok\",\"label\":\"OK\",\"value\":\"\",\"unit\":\"\",\"value_text\":\"\","
                            "\"last_polled\":" + Id(now - 200) + ",\"interval_s\":60,\"stale\":1,\"as_of\":\"" +
                            FormatHourMinute(now - 200) + "\",\"series\":[10.000,";
  EXPECT_TRUE(Has(json, stale)) << json;
  EXPECT_TRUE(Has(json, ",null,30.000]}")) << json;
  EXPECT_TRUE(Has(json, "{\"dpid\":" + Id(b) + ",\"name\":\"CPU\",\"status\":\"warning\",\"label\":\"WARNING\",\"value\":\"\",\"unit\":\"\",\"value_text\":\"\","
                        "\"last_polled\":" + Id(now - 150) + ",\"interval_s\":60,\"stale\":0,\"as_of\":\"\","
                        "\"series\":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
                        "null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,6.000]}"))
      << json;
  EXPECT_TRUE(Has(json, "\"last_polled\":0,\"interval_s\":60,\"stale\":0,\"as_of\":\"\""));
  // Order: each primary is followed by its copies.
  const size_t pa = json.find("\"dpid\":" + Id(a) + ","), p7 = json.find("\"name\":\"Ping from branch\""),
               p1 = json.find("\"name\":\"Ping from this server\""), p9 = json.find("\"name\":\"Ping from probe 9 (deleted)\""),
               pb = json.find("\"dpid\":" + Id(b) + ","), pc = json.find("\"dpid\":" + Id(c) + ",");
  ASSERT_NE(std::string::npos, p7) << json;
  ASSERT_NE(std::string::npos, p9) << json;
  EXPECT_LT(pa, p7);
  EXPECT_LT(p7, p1);
  EXPECT_LT(p1, p9);
  EXPECT_LT(p9, pb);
  EXPECT_LT(pb, pc);

  // Values read as every page shows them: a size by its own prefix, a
  // percent to one decimal, one alert in the singular.
  const int64_t self = Db().AddDevice("self", "10.9.0.4");
  const struct {
    const char* unit;
    const char* value;
    const char* text;
  } values[] = {{"gigabytes", "0.000411987", "432 KB"}, {"percent", "62.117", "62.1 %"}, {"alerts", "1", "1 alert"},
                {"ms", "42 (estimated)", "42 ms (estimated)"}};
  for (const auto& v : values) {
    const int64_t type = Db().AddType("self", std::string("self.") + v.unit, v.unit);
    Db().Run(std::string("UPDATE nrvn_s_parameter_def SET unit='") + v.unit + "' WHERE pid=" + Id(type));
    const int64_t dpid = Db().AddSensor(self, type, 60, "ok");
    Db().Run(std::string("UPDATE nrvn_s_device_parameter SET last_value='") + v.value + "' WHERE dpid=" + Id(dpid));
  }
  const std::string selfJson = MapDeviceSensorsJson(Db().Db(), nullptr, self, now);
  for (const auto& v : values)
    EXPECT_TRUE(Has(selfJson, std::string("\"unit\":\"") + v.unit + "\",\"value_text\":\"" + v.text + "\""))
        << v.unit << ": " << selfJson;

  // Readings only in the last 45 minutes: 31 nulls and one value.
  const int64_t lone = Db().AddDevice("lone", "10.9.0.3");
  Db().AddSensor(lone, ping, 60, "ok");
  stores_->GetOrOpen(static_cast<uint32_t>(lone))->Write(now - 2000, {{"ping", 2.0}});
  std::string nulls;
  for (int i = 0; i < 31; ++i) nulls += "null,";
  EXPECT_TRUE(Has(MapDeviceSensorsJson(Db().Db(), stores_.get(), lone, now), "\"series\":[" + nulls + "2.000]"));

  // The parent's address names it; a missing device answers empty.
  const std::string parentJson = Get("/api/map/device/sensors?did=" + Id(did), cookie).body;
  EXPECT_TRUE(Has(parentJson, "\"parent\":\"10.9.0.1\"")) << parentJson;
  EXPECT_TRUE(Has(parentJson, "\"name\":\"Ping from branch\""));
  EXPECT_TRUE(Has(MapDeviceSensorsJson(Db().Db(), nullptr, 999999, now),
                  "\"type\":\"\",\"ip\":\"\",\"status\":\"\",\"parent\":\"\",\"alert\":null,\"sensors\":[]}"));
}

TEST_P(MapSensors, PositionsSaveAndList) {
  const std::string junior = Cookie("junior"), mid = Cookie("mid");
  // The positions not read (here: their table is not there yet) are no
  // empty layout.
  const nv_http_reply_t unread = Get("/api/device/positions", junior);
  EXPECT_EQ(503, unread.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"the product database could not be read\"}",
            unread.body);
  EXPECT_EQ("{}", MapPositionsJson(nullptr));
  CIngestStoreCDBU store(Db().Db());
  ASSERT_EQ(0, store.EnsureMapPositionTable());
  EXPECT_EQ("{}", Get("/api/device/positions", junior).body);
  EXPECT_EQ("{\"ok\":true}", Post("/api/device/position", mid, "did=5&x=-20&y=abc").body);
  EXPECT_EQ("{\"ok\":true}", Post("/api/device/position", mid, "did=31&x=40&y=80").body);
  EXPECT_EQ("{\"ok\":true}", Post("/api/device/position", mid, "did=31&x=0&y=-5").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
            Post("/api/device/position", mid, "did=0&x=1&y=1").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_did\",\"message\":\"No device was named: the request has no device id.\"}",
            Post("/api/device/position", mid, "x=1").body);
  EXPECT_EQ("{\"5\":[-20,0],\"31\":[0,-5]}", Get("/api/device/positions", junior).body);
  // Moving devices needs a mid.
  EXPECT_FALSE(Has(Post("/api/device/position", junior, "did=5&x=1&y=1").body, "\"ok\":true"));
}

TEST_P(MapSensors, MaintenanceWindows) {
  const std::string senior = Cookie("senior"), junior = Cookie("junior");
  const int64_t dev = Db().AddDevice("core <1>", "10.7.0.1");
  const int64_t now = time(nullptr);
  struct Refusal {
    std::string body;
    std::string error;
  } refusals[] = {
      {"name=a&duration_min=0", "bad_duration"},
      {"name=a&duration_min=-5", "bad_duration"},
      {"name=a&duration_min=527041", "bad_duration"},
      {"name=a&duration_min=abc", "bad_duration"},
      {"name=a&did=-1&duration_min=0", "bad_duration"},
      {"name=a&did=-1&duration_min=60", "bad_device"},
      {"name=" + std::string(129, 'n') + "&duration_min=60", "too_long"},
      {"name=" +
           [] {
             std::string s;
             for (int i = 0; i < 65; ++i) s += "%F0%9F%98%80";
             return s;
           }() +
           "&duration_min=60",
       "too_long"},
      {"name=past&starts_at=" + Id(now - 366 * 86400) + "&duration_min=60", "bad_window"},
      {"name=far&starts_at=" + Id(now + 11LL * 366 * 86400) + "&duration_min=60", "bad_window"},
      {"name=huge&starts_at=9223372036854775807&duration_min=527040", "bad_window"},
      // A window that could hold nothing back, or whose start was misread.
      {"name=gone&did=424242&duration_min=60", "bad_device"},
      {"name=typo&did=abc&duration_min=60", "bad_device"},
      {"name=when&starts_at=tomorrow&duration_min=60", "bad_start"},
  };
  for (const auto& r : refusals) {
    const std::string answer = Post("/api/maintenance/add", senior, r.body).body;
    EXPECT_TRUE(Has(answer, "\"ok\":false,\"error\":\"" + r.error + "\"")) << r.body << " -> " << answer;
  }
  EXPECT_TRUE(Has(Post("/api/maintenance/add", senior, "name=past&starts_at=" + Id(now - 366 * 86400) + "&duration_min=60").body,
                  "\"message\":\"This window has already ended."));
  EXPECT_TRUE(Has(Post("/api/maintenance/add", senior, "name=a&duration_min=0").body,
                  "\"message\":\"No window was added: the duration is a whole number of minutes from 1 to 527040.\""));
  EXPECT_TRUE(Has(Post("/api/maintenance/add", senior, "name=gone&did=424242&duration_min=60").body,
                  "\"message\":\"No window was added: there is no device with id 424242.\""));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_maint_window"));

  std::string fourByte;
  for (int i = 0; i < 64; ++i) fourByte += "%F0%9F%98%80";
  const std::string ok[] = {"name=" + std::string(128, 'n') + "&duration_min=527040",
                            "name=" + fourByte + "&did=" + Id(dev) + "&duration_min=60",
                            "name=later&did=" + Id(dev) + "&starts_at=" + Id(now + 3600) + "&duration_min=60"};
  std::string answers[3];
  for (int i = 0; i < 3; ++i) {
    answers[i] = Post("/api/maintenance/add", senior, ok[i]).body;
    EXPECT_TRUE(Has(answers[i], "{\"ok\":true,\"mwid\":")) << answers[i];
  }
  EXPECT_TRUE(Has(answers[0], "\"active\":true}"));
  EXPECT_TRUE(Has(answers[2], "\"active\":false}"));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='maint.save' AND entity_type='maint' "
                           "AND detail LIKE 'maintenance window \"later\" on device " +
                           Id(dev) + ", 60 min'"));
  // Windows that end now, or ended a second ago, are not listed; one whose
  // device was removed since is listed by the device's id.
  Db().Run(
      "INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at, created_at, created_by) VALUES "
      "('ending', 0, 1, " +
      Id(now) + ", 1, 1), ('ended', 0, 1, " + Id(now - 1) + ", 1, 1), ('all', 0, " + Id(now - 10) + ", " +
      Id(now + 100000) + ", 1, 1), ('removed', 424242, 1, " + Id(now + 100000) + ", 1, 1)");
  const std::string list = Get("/api/maintenance/list", junior).body;
  EXPECT_EQ(0u, list.find("{\"ok\":true,\"now\":")) << list;
  EXPECT_FALSE(Has(list, "\"ending\"") || Has(list, "\"ended\""));
  EXPECT_TRUE(Has(list, "\"name\":\"all\",\"did\":0,\"scope\":\"All devices\",\"starts_at\":" + Id(now - 10) +
                            ",\"ends_at\":" + Id(now + 100000) + ",\"active\":true}"));
  EXPECT_TRUE(Has(list, "\"did\":424242,\"scope\":\"device 424242\"")) << list;
  EXPECT_TRUE(Has(list, "\"did\":" + Id(dev) + ",\"scope\":\"core <1>\""));
  EXPECT_TRUE(Has(list, "\"devices\":[{\"did\":" + Id(dev) + ",\"name\":\"core <1>\"}]"));

  // Delete: refusals, a missing id, and a window in force ends.
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_args\",\"message\":\"Nothing was deleted: no window was named.\"}",
            Post("/api/maintenance/delete", senior, "mwid=0").body);
  EXPECT_EQ("{\"ok\":true}", Post("/api/maintenance/delete", senior, "mwid=987654").body);
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='maint.delete' AND entity_id='987654' "
                           "AND detail='deleted maintenance window 987654'"));
  const int64_t all = Db().Scalar("SELECT mwid FROM nrvn_s_maint_window WHERE mname='all'");
  EXPECT_EQ("{\"ok\":true}", Post("/api/maintenance/delete", senior, "mwid=" + Id(all)).body);
  EXPECT_FALSE(Has(Get("/api/maintenance/list", junior).body, "\"name\":\"all\""));
  // A junior may read the list but not change it.
  EXPECT_FALSE(Has(Post("/api/maintenance/add", junior, "name=x&duration_min=5").body, "\"ok\":true"));
}

NV_ENGINE_DIALECTS(MapPage);
NV_ENGINE_DIALECTS(MapSensors);

}  // namespace

namespace {

TEST(MapTexts, ObserveStateAndRuleTexts) {
  ObserveState s;
  s.observing = 1;
  s.since = 0;
  s.tick = 15;
  s.last_beat = 0;
  EXPECT_EQ("{\"observing\":1,\"since\":0,\"since_hm\":\"\",\"blind\":0,\"starting\":1,\"tick_s\":15}",
            ObserveStateJson(s));
  s.observing = 0;
  s.since = 1700000000;
  s.blind = 1;
  s.last_beat = 5;
  EXPECT_EQ("{\"observing\":0,\"since\":1700000000,\"since_hm\":\"" + FormatHourMinute(1700000000) +
                "\",\"blind\":1,\"starting\":0,\"tick_s\":15}",
            ObserveStateJson(s));

  const std::map<int64_t, std::string> types = {{3, "Router <core>"}, {7, "Switch"}};
  std::map<int64_t, std::vector<GroupRuleRow>> rules;
  rules[1] = {{1, 1, "probe", "12"}, {2, 1, "subnet", "10.0.0.0/8"}};
  rules[2] = {{3, 2, "devtype", "3"}};
  rules[3] = {{4, 3, "devtype", "03"}};
  rules[4] = {{5, 4, "manual", ""}};
  rules[5] = {{6, 5, "sysname", "x"}};
  const struct {
    int64_t gid;
    const char* text;
  } cases[] = {{1, "assigned to probe 12"}, {2, "Type is Router <core>"}, {3, "Type is #03"},
               {4, ""},                     {5, ""},                      {9, ""}};
  for (const auto& c : cases) EXPECT_EQ(c.text, MapGroupRuleText(types, rules, c.gid)) << c.gid;
}

}  // namespace

namespace {

TEST(MapTexts, NoDatabaseGivesAnEmptyAllSitesMap) {
  nv_map_page_input_t in;
  in.now = 1700000000;
  const std::string doc = MapPageHtml("{{USER}}|{{FOCUS_NAME}}|{{MAP_JSON}}", in);
  EXPECT_EQ(0u, doc.find("operator|All sites|{\"now\":1700000000,\"observe\":{")) << doc;
  EXPECT_TRUE(Has(doc, "\"mode\":\"all\",\"focused\":{\"gid\":0,\"name\":\"All sites\",\"scope\":\"\",\"up\":0,"
                       "\"down\":0,\"degraded\":0,\"warn\":0,\"unreach\":0,\"nodata\":0,\"unmon\":0},\"groups\":[],"
                       "\"containers\":[],\"nodes\":[],\"edges\":[]}"))
      << doc;
  in.show = "seenonly";
  EXPECT_TRUE(Has(MapPageHtml("{{MAP_JSON}}", in), "\"note\":\"Could not read which vantages saw the devices."));
}

}  // namespace
