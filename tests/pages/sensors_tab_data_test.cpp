// The device sensors tab's data over SQLite and MariaDB: the catalog each
// kind of device is offered, the fit of a method on a device, the device
// facts (remote probe and its methods, detected methods), the sensor list
// with its threshold summaries, added places and newest error, the slow
// collection notes, and the view and JSON the tab answers with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "pages/sensors/tab/method_notes.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "pages/sensors/tab/sensor_list.h"
#include "pages/sensors/tab/sensors_view.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

constexpr int64_t kNow = 1700000000;

struct Fixture {
  int64_t self = 0, health = 0, core = 0, branch = 0, bare = 0;
  int64_t ping = 0, cpu = 0, svc = 0, selfCpu = 0, link = 0, beat = 0, redis = 0, journey = 0;
  int64_t dpPing = 0, dpCpu = 0, dpGone = 0, dpWhole = 0, dpPaused = 0, dpDisabled = 0, dpRedis = 0;
};

class SensorsTabData : public enginetest::DialectTest {
 protected:
  int64_t Method(const std::string& code, const std::string& name, int builtin) {
    return Db().Insert("INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, credential_type, "
                       "config_schema, created_at) VALUES ('" + code + "', '" + name + "', " +
                       std::to_string(builtin) + ", 'config', '', '{\"f\":\"<x>\"}', 0)");
  }
  int64_t Def(int64_t mid, const std::string& code, const std::string& name, int builtin, int interval,
              const std::string& config, const std::string& cat, const std::string& sub) {
    return Db().Insert("INSERT INTO nrvn_s_parameter_def (code, pname, pdesc, mid, value_type, unit, is_builtin, "
                       "default_poll_interval, collection_config, created_by, category, subcategory) VALUES ('" +
                       code + "', '" + name + "', '', " + std::to_string(mid) + ", 'gauge', 'ms', " +
                       std::to_string(builtin) + ", " + std::to_string(interval) + ", '" + config + "', 0, '" + cat +
                       "', '" + sub + "')");
  }
  int64_t Sensor(int64_t did, int64_t pid, const std::string& status, int64_t vantage, int64_t primary) {
    return Db().Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                       "rate_state, enabled, last_polled_at, last_value, last_status, vantage_pbid, primary_dpid) "
                       "VALUES (" + std::to_string(did) + ", " + std::to_string(pid) + ", 0, '', '', 1, " +
                       std::to_string(kNow - 30) + ", '12', '" + status + "', " + std::to_string(vantage) + ", " +
                       std::to_string(primary) + ")");
  }
  void Probe(int64_t pbid, const std::string& name, int local, const std::string& status, int paused,
             const std::string& caps) {
    Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, capabilities, paused) VALUES (" +
             std::to_string(pbid) + ", 'pg" + std::to_string(pbid) + "', '" + name + "', " + std::to_string(local) +
             ", '" + status + "', " + (caps.empty() ? std::string("NULL") : "'" + caps + "'") + ", " +
             std::to_string(paused) + ")");
  }
  Fixture Seed() {
    Fixture f;
    const int64_t icmp = Method("icmp", "ICMP", 1), snmp = Method("snmp", "", 1), wmi = Method("wmi", "", 1);
    const int64_t self = Method("self", "Self", 1), ph = Method("probehealth", "Probe health", 1);
    const int64_t push = Method("push", "Push", 1), redis = Method("redis", "Redis", 0);
    const int64_t journey = Method("journey", "Journey", 0);
    f.ping = Def(icmp, "icmp_rtt", "Ping", 1, 60, "", "availability", "ping");
    f.cpu = Def(snmp, "cpu_load", "CPU load", 1, 300, "", "performance", "cpu");
    f.svc = Def(wmi, "svc", "Services", 0, 60, "wmi_key=Name;wmi_require_instances=1", "applications", "service");
    f.selfCpu = Def(self, "self_cpu", "Server CPU", 1, 60, "", "system", "host");
    f.link = Def(ph, "probe_link", "Probe link", 1, 60, "", "system", "probe");
    f.beat = Def(push, "beat", "Heartbeat", 0, 60, "", "availability", "heartbeat");
    f.redis = Def(redis, "redis_mem", "Redis memory", 0, 60, "", "applications", "databases");
    f.journey = Def(journey, "login", "Login journey", 0, 60, "", "applications", "web");
    Probe(2, "branch-07", 0, "online", 0, "{\"methods\":[\"snmp\"]}");
    Probe(5, "", 0, "online", 0, "");
    Probe(6, "edge", 0, "online", 1, "");
    Probe(7, "dis", 0, "disabled", 1, "");
    f.self = Db().AddDevice("This server", "127.0.0.1", kSelfDeviceGuid);
    f.health = Db().AddDevice("Probe health", "", "norvane-probe-abc");
    f.core = Db().AddDevice("Core <sw> & co", "10.0.0.1");
    f.branch = Db().AddDevice("branch host", "10.0.0.2");
    f.bare = Db().AddDevice("bare", "10.0.0.3", "norvane-probe-");
    Db().Run("UPDATE nrvn_s_device SET sys_object_id='1.3.6.1.4.1.8072', os_name='Linux', monitored_by_probe_id=2 "
             "WHERE did=" + std::to_string(f.core));
    Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=5 WHERE did=" + std::to_string(f.branch));
    f.dpPing = Sensor(f.core, f.ping, "ok", 0, 0);
    f.dpCpu = Sensor(f.core, f.cpu, "ok", 0, 0);
    f.dpGone = Sensor(f.core, f.ping, "ok", 9, f.dpPing);
    f.dpWhole = Sensor(f.core, f.ping, "ok", 2, f.dpPing);
    f.dpPaused = Sensor(f.core, f.ping, "ok", 6, f.dpPing);
    f.dpDisabled = Sensor(f.core, f.ping, "ok", 7, f.dpPing);
    f.dpRedis = Sensor(f.core, f.redis, "error", 0, 0);
    const std::string t = "INSERT INTO nrvn_s_param_threshold_default (pid, severity, operato, tvalue) VALUES (";
    Db().Run(t + std::to_string(f.ping) + ", 'warning', '>', '80')");
    Db().Run(t + std::to_string(f.ping) + ", 'critical', '>', '95')");
    Db().Run(t + std::to_string(f.cpu) + ", 'warning', '>', '70')");
    Db().Run(t + std::to_string(f.redis) + ", 'warning', '~', '3')");
    const std::string own = "INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES (";
    Db().Run(own + std::to_string(f.dpCpu) + ", 'critical', '<', '5', 0, 1)");
    Db().Run(own + std::to_string(f.dpPing) + ", 'critical', '<', '1', 0, 0)");
    const std::string alert = "INSERT INTO nrvn_s_alert (did, dpid, severity, state, message, raised_at) VALUES (" +
                              std::to_string(f.core) + ", " + std::to_string(f.dpRedis) + ", 'critical', ";
    Db().Run(alert + "'active', 'error: old text', 1699990000)");
    Db().Run(alert + "'active', 'error: connection refused', 1699999000)");
    Db().Run(alert + "'cleared', 'error: newer but cleared', 1699999500)");
    const std::string note = "INSERT INTO nrvn_s_appstate (k, v) VALUES ('sensor.interval_short:";
    Db().Run(note + std::to_string(f.dpPing) + "', '" + std::to_string(kNow - 100) + " 45 30 1699990000')");
    Db().Run(note + std::to_string(f.dpCpu) + "', 'abc')");
    Db().Run(note + std::to_string(f.dpRedis) + "', '" + std::to_string(kNow - 86401) + " 45 30 0')");
    return f;
  }
  std::vector<std::string> Catalog(int64_t did) {
    std::vector<ParameterDefRow> rows;
    EXPECT_EQ(0, LoadSensorCatalog(Db().Db(), &rows, did));
    std::vector<std::string> names;
    for (const ParameterDefRow& r : rows) names.push_back(r.name);
    return names;
  }
};

TEST_P(SensorsTabData, CatalogOffersTheBuiltInMethodsOnlyToTheBuiltInDevices) {
  const Fixture f = Seed();
  using V = std::vector<std::string>;
  // Built-in definitions first, then by name.
  const V ordinary = {"CPU load", "Ping", "Heartbeat", "Login journey", "Redis memory", "Services"};
  EXPECT_EQ((V{"Server CPU"}), Catalog(f.self));
  EXPECT_EQ((V{"Probe link"}), Catalog(f.health));
  EXPECT_EQ(ordinary, Catalog(f.core));
  EXPECT_EQ(ordinary, Catalog(987654));
  EXPECT_EQ((V{"CPU load", "Ping", "Probe link", "Server CPU", "Heartbeat", "Login journey", "Redis memory",
               "Services"}),
            Catalog(0));
  // The statement matches the bare prefix; the kind rule does not.
  EXPECT_EQ((V{"Probe link"}), Catalog(f.bare));
  EXPECT_EQ(0, GetBuiltinDeviceKind(Db().Db(), f.bare));
  EXPECT_EQ(1, GetBuiltinDeviceKind(Db().Db(), f.self));
  EXPECT_EQ(2, GetBuiltinDeviceKind(Db().Db(), f.health));
  EXPECT_EQ(-1, GetBuiltinDeviceKind(Db().Db(), 987654));
  EXPECT_EQ(1, LoadSensorCatalog(nullptr, nullptr, 1));

  struct Case {
    const char* method;
    int64_t did;
    bool fits;
  } cases[] = {{"snmp", f.self, false},     {"self", f.self, true},     {"self", f.core, false},
               {"probehealth", 0, false},   {"snmp", 987654, false},    {"snmp", 0, true},
               {"probehealth", f.health, true}, {"snmp", f.health, false}, {"snmp", f.bare, true}};
  for (const Case& c : cases) EXPECT_EQ(c.fits, MethodFitsDevice(Db().Db(), c.method, c.did)) << c.method << c.did;

  std::string code = "stale";
  EXPECT_EQ(1, GetParameterMethodCode(Db().Db(), &code, f.cpu));
  EXPECT_EQ("snmp", code);
  EXPECT_EQ(0, GetParameterMethodCode(Db().Db(), &code, 987654));
  EXPECT_EQ("", code);
  EXPECT_EQ(0, GetParameterMethodCode(Db().Db(), &code, 0));
}

TEST_P(SensorsTabData, ContextNamesTheRemoteProbeItsMethodsAndWhatDiscoverySaw) {
  const Fixture f = Seed();
  DeviceSensorContext core;
  LoadDeviceSensorContext(Db().Db(), &core, f.core);
  EXPECT_EQ("branch-07", core.remote_probe_label);
  EXPECT_TRUE(core.probe_methods_reported);
  EXPECT_EQ((std::set<std::string>{"snmp"}), core.detected_methods);
  EXPECT_TRUE(core.capabilities_loaded);
  EXPECT_FALSE(core.server_reached);
  struct Case {
    const char* method;
    bool notRun;
  } reported[] = {{"icmp", true}, {"snmp", false}, {"wmi", true}, {"push", false}, {"composite", false}};
  for (const Case& c : reported) EXPECT_EQ(c.notRun, MethodNotRunByRemoteProbe(core, c.method)) << c.method;

  DeviceSensorContext branch;
  LoadDeviceSensorContext(Db().Db(), &branch, f.branch);
  EXPECT_EQ("probe 5", branch.remote_probe_label);
  EXPECT_FALSE(branch.probe_methods_reported);
  EXPECT_TRUE(branch.detected_methods.empty());
  EXPECT_FALSE(MethodNotRunByRemoteProbe(branch, "journey"));
  EXPECT_TRUE(MethodNotRunByRemoteProbe(branch, "redis"));
  EXPECT_FALSE(branch.server_reached);
  EXPECT_EQ(std::string::npos, SensorAddNotice(branch, "redis", "Redis").find("Also monitor from"));
  // This server reached it once; a later failed try from the remote probe
  // does not count for this server.
  Db().Run("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at, last_ok_at, how, detail) VALUES (" +
           std::to_string(f.branch) + ", 1, 1699999000, 1699999000, 'ping', '')");
  Db().Run("INSERT INTO nrvn_s_device_reach (did, pbid, last_try_at, last_ok_at, how, detail) VALUES (" +
           std::to_string(f.core) + ", 2, 1699999000, 1699999000, 'ping', '')");
  LoadDeviceSensorContext(Db().Db(), &branch, f.branch);
  EXPECT_TRUE(branch.server_reached);
  EXPECT_TRUE(ServerReachedDevice(Db().Db(), f.branch));
  EXPECT_FALSE(ServerReachedDevice(Db().Db(), f.core));
  EXPECT_FALSE(ServerReachedDevice(Db().Db(), 0));
  EXPECT_NE(std::string::npos, SensorAddNotice(branch, "redis", "Redis")
                                   .find(", or add this server as a second place for this sensor with Also monitor"));

  DeviceSensorContext self;
  LoadDeviceSensorContext(Db().Db(), &self, f.self);
  EXPECT_EQ(1, self.builtin_kind);
  EXPECT_TRUE(self.detected_methods.empty());
  EXPECT_FALSE(self.capabilities_loaded);
  EXPECT_EQ("", SensorAddNotice(self, "snmp", ""));

  // Linux with a sysObjectID: WMI undetected, SNMP not.
  std::vector<ParameterDefRow> catalog, marked;
  LoadSensorCatalog(Db().Db(), &catalog, f.core);
  AvailableSensorCounts counts;
  EXPECT_EQ(4, MarkAvailableSensors(catalog, core, &marked, &counts));  // icmp, wmi, journey, redis
  EXPECT_EQ(0, counts.undetected_snmp);
  EXPECT_EQ(1, counts.undetected_wmi);
  for (const ParameterDefRow& r : marked) {
    EXPECT_EQ(r.method_code == "wmi", r.undetected) << r.name;
    EXPECT_EQ(r.not_run_by_remote ? "branch-07" : "", r.remote_probe_label) << r.name;
  }
}

TEST_P(SensorsTabData, SensorListSummarisesThresholdsPlacesAndTheNewestError) {
  const Fixture f = Seed();
  std::vector<DeviceSensorRow> rows;
  ASSERT_EQ(0, LoadDeviceSensorList(Db().Db(), &rows, f.core));
  ASSERT_EQ(7u, rows.size());
  struct Want {
    int64_t dpid;
    const char* thresholds;
    int own;
    const char* label;
    const char* stopped;
    const char* state;
  } want[] = {
      {f.dpCpu, "crit < 5 ms", 1, "", "", ""},
      {f.dpPing, "warn > 80 ms \xC2\xB7 crit > 95 ms", 0, "", "", ""},
      {f.dpGone, "warn > 80 ms \xC2\xB7 crit > 95 ms", 0, "probe 9 (deleted)", "stopped: probe 9 was deleted", ""},
      {f.dpWhole, "warn > 80 ms \xC2\xB7 crit > 95 ms", 0, "branch-07", "stopped: branch-07 now polls the whole device", ""},
      {f.dpPaused, "warn > 80 ms \xC2\xB7 crit > 95 ms", 0, "edge", "", " (paused)"},
      {f.dpDisabled, "warn > 80 ms \xC2\xB7 crit > 95 ms", 0, "dis", "", " (disabled)"},
      {f.dpRedis, "warn unusual by 3 sigma", 0, "", "", ""},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].pname + " " + std::to_string(rows[i].dpid));
    EXPECT_EQ(want[i].dpid, rows[i].dpid);
    EXPECT_EQ(f.core, rows[i].did);
    EXPECT_EQ(want[i].thresholds, rows[i].thresholds_text);
    EXPECT_EQ(want[i].own, rows[i].own_thresholds);
    EXPECT_EQ(want[i].label, rows[i].place_label);
    EXPECT_EQ(want[i].stopped, rows[i].stopped_reason);
    EXPECT_EQ(want[i].state, rows[i].place_state);
  }
  EXPECT_EQ("connection refused", rows[6].error_message);
  EXPECT_EQ(1699999000, rows[6].error_raised_at);
  EXPECT_EQ("", rows[1].error_message);
  EXPECT_EQ(1, LoadDeviceSensorList(Db().Db(), &rows, 0));
  EXPECT_EQ(1, LoadDeviceSensorList(nullptr, &rows, f.core));
}

TEST_P(SensorsTabData, ViewTakesCurrentSlowNotesAndLeavesMonitoredTypesOutOfTheOffer) {
  const Fixture f = Seed();
  DeviceSensorsView view;
  view.now = kNow;
  LoadDeviceSensorsView(&view, Db().Db(), f.core, true);
  ASSERT_TRUE(view.found);
  EXPECT_EQ("Core <sw> & co", view.display_name);
  for (const DeviceSensorRow& r : view.rows) {
    SCOPED_TRACE(r.dpid);
    EXPECT_EQ(r.dpid == f.dpPing ? 45 : 0, r.slow_collect_s);
    EXPECT_EQ(r.dpid == f.dpPing ? 30 : 0, r.slow_interval_s);
  }
  std::vector<std::string> offered;
  for (const ParameterDefRow& r : view.available) offered.push_back(r.name);
  EXPECT_EQ((std::vector<std::string>{"Heartbeat", "Login journey", "Services"}), offered);
  EXPECT_EQ(1, view.counts.undetected_wmi);
  EXPECT_EQ(2, view.counts.not_run);

  std::string json;
  DeviceSensorsJson(view, "", &json, true, nullptr);
  const std::string head = "{\"did\":" + std::to_string(f.core) + ",\"monitored_count\":7,\"added_places\":4,"
                           "\"available_count\":3,\"monitored_html\":\"";
  EXPECT_EQ(head, json.substr(0, head.size()));
  EXPECT_NE(std::string::npos, json.find("\"available_html\":\""));
  EXPECT_EQ(std::string::npos, json.find("Core <sw>"));

  DeviceSensorsView mon;
  mon.now = kNow;
  LoadDeviceSensorsView(&mon, Db().Db(), f.core, false);
  EXPECT_TRUE(mon.available.empty());
  std::string monJson;
  DeviceSensorsJson(mon, "", &monJson, false, nullptr);
  EXPECT_EQ(std::string::npos, monJson.find("available_"));

  DeviceSensorsView missing;
  LoadDeviceSensorsView(&missing, Db().Db(), 987654, true);
  EXPECT_FALSE(missing.found);
  EXPECT_EQ(987654, missing.did);
  std::string missingJson;
  DeviceSensorsJson(missing, "", &missingJson, true, nullptr);
  EXPECT_EQ(0u, missingJson.find("{\"did\":987654,\"monitored_count\":0,\"available_count\":0,"));

  std::vector<CollectionMethodRow> methods;
  ASSERT_EQ(0, LoadCollectionMethods(Db().Db(), &methods));
  ASSERT_EQ(8u, methods.size());
  EXPECT_EQ("ICMP", methods[2].name);  // built-in first, then by name ("" first)
  EXPECT_EQ("Journey", methods[6].name);
  std::string methodsJson;
  MethodSchemaJson(methods, &methodsJson);
  EXPECT_NE(std::string::npos, methodsJson.find("{\"code\":\"icmp\",\"name\":\"ICMP\",\"schema\":\"{\\\"f\\\":\\\"<x>\\\"}\"},"));
}

NV_ENGINE_DIALECTS(SensorsTabData);

// A threshold reads in the unit of the value beside it.
TEST(SensorsTabThresholds, EachThresholdReadsInTheSensorsUnit) {
  const struct {
    const char* op;
    const char* value;
    const char* unit;
    const char* want;
  } cases[] = {
      {">", "20", "s", "> 20 s"},
      {">", "200", "ms", "> 200 ms"},
      {">", "1000", "ms", "> 1 s"},
      {">", "10", "percent", "> 10 %"},
      {"<", "1", "bool", "< 1"},
      {"!=", "3", "status", "!= 3"},
      {">", "2.5e3", "bytes", "> 2.4 KB"},
      {">", "many", "ms", "> many"},
      {"", "3", "ms", "3 ms"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, ThresholdEntryText({c.op, c.value}, c.unit)) << c.op << " " << c.value << " " << c.unit;
}

}  // namespace
