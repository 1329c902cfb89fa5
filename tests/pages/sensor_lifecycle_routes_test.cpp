// The sensors tab's changes through the device controller over a real
// server on SQLite and MariaDB: adding from the catalog, removing a sensor
// with the places it is also monitored from, pausing and resuming, the
// instance filter and the availability role; the tiers that may post them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pages/sensors/tab/sensor_text.h"
#include "collect/settings/flat_json.h"
#include "poll/reach/reach_records.h"
#include "storage/dbu/dbu_bind.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "tests/pages/device_console_fixture.h"

namespace {

using pagestest::DeviceConsole;
using pagestest::JoinedRow;

int64_t FixedNow() { return 1700000000; }

std::string N(int64_t v) { return std::to_string(v); }

class SensorLifecycle : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    device_.SetClock(FixedNow);
    did_ = Db().AddDevice("core-1", "10.0.0.1");
    cpu_ = Db().AddType("snmp", "cpu_load", "CPU load");
    ping_ = Db().AddType("icmp", "icmp_rtt", "Ping");
    self_ = Db().AddType("self", "self_cpu", "Service CPU");
    mid_ = SignIn("mid");
  }
  std::string Audit(const std::string& action, const std::string& entityId) {
    return JoinedRow(Db().Db(), "SELECT entity_type, detail FROM nrvn_s_audit_log WHERE action='" + action +
                                    "' AND entity_id='" + entityId + "' ORDER BY alid DESC");
  }
  int64_t OpenAlert(int64_t dpid) {
    return Db().Insert("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at, "
                       "notify_pending) VALUES (" + N(did_) + ", " + N(dpid) + ", 'warning', 'active', '9', 'm', 1, 1)");
  }
  int64_t Place(int64_t primary, int64_t pbid) {
    return Db().Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                       "rate_state, enabled, last_status, primary_dpid, vantage_pbid) VALUES (" + N(did_) + ", " +
                       N(cpu_) + ", 60, '', '', 1, 'ok', " + N(primary) + ", " + N(pbid) + ")");
  }
  int64_t did_ = 0, cpu_ = 0, ping_ = 0, self_ = 0;
  std::string mid_;
};

TEST_P(SensorLifecycle, AddAttachesOnceAndRefusesWhatDoesNotFit) {
  const nv_http_reply_t first = Post("/api/device/sensor/add", mid_, "did=" + N(did_) + "&pid=" + N(cpu_));
  ASSERT_EQ(200, first.status);
  EXPECT_EQ(0u, first.body.find("{\"ok\":true")) << first.body;
  const nv_http_reply_t again = Post("/api/device/sensor/add", mid_, "did=" + N(did_) + "&pid=" + N(cpu_));
  EXPECT_EQ(0u, again.body.find("{\"ok\":true")) << again.body;
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + N(did_) + " AND pid=" + N(cpu_)));
  EXPECT_EQ("device|attached sensor pid " + N(cpu_), Audit("device.update", N(did_)));
  EXPECT_EQ(2, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='device.update'"));

  const int64_t group = Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
                                    "is_monitored, is_custom, parent_device_id, tree_sequence, node_kind) VALUES "
                                    "('g-1', 'Site', '', 'up', 0, 0, 0, 1, 'group')");
  const struct {
    std::string form, answer;
  } refusals[] = {
      {"did=0&pid=" + N(cpu_),
       "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
       "again.\"}"},
      {"did=" + N(did_) + "&pid=-3",
       "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
       "again.\"}"},
      {"did=" + N(did_) + "&pid=987654",
       "{\"ok\":false,\"error\":\"not_found\",\"message\":\"Nothing was added: this sensor is not in the catalog (it "
       "may have been removed). Reload the page.\"}"},
      {"did=987654&pid=" + N(ping_),
       "{\"ok\":false,\"error\":\"not_found\",\"message\":\"Nothing was added: this device no longer exists. Reload "
       "the page.\"}"},
      {"did=" + N(group) + "&pid=" + N(ping_),
       "{\"ok\":false,\"error\":\"is_group\",\"message\":\"Nothing was added: sensors belong to devices, not to "
       "groups.\"}"},
      {"did=" + N(did_) + "&pid=" + N(self_),
       "{\"ok\":false,\"error\":\"sensor_not_for_device\",\"message\":\"This sensor measures the Norvane service "
       "itself, not this device. It is already attached to the built-in monitoring device under the Monitoring "
       "group.\"}"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.form);
    const nv_http_reply_t a = Post("/api/device/sensor/add", mid_, r.form);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(r.answer, a.body);
  }
  // Nothing was written by a refusal.
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter"));
  EXPECT_EQ(2, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='device.update'"));

  // A junior may not change sensors, by session or by token; a mid's
  // writing token may.
  const std::string junior = SignIn("junior");
  const std::string juniorToken = Token("junior", true);
  for (const std::string uri : {"/api/device/sensor/add", "/api/device/sensor/remove", "/api/device/sensor/pause",
                                "/api/device/sensor/instances", "/api/device/availrole"}) {
    SCOPED_TRACE(uri);
    for (const std::string& who : {junior, juniorToken}) {
      const nv_http_reply_t refused = Post(uri, who, "did=" + N(did_) + "&pid=" + N(ping_) + "&dpid=1");
      EXPECT_EQ(403, refused.status);
      EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", refused.body);
    }
  }
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE pid=" + N(ping_)));
  const nv_http_reply_t byToken =
      Post("/api/device/sensor/add", Token("mid", true), "did=" + N(did_) + "&pid=" + N(ping_));
  EXPECT_EQ(0u, byToken.body.find("{\"ok\":true")) << byToken.body;
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE pid=" + N(ping_)));
}

TEST_P(SensorLifecycle, RemovingAPrimaryTakesItsPlacesAndClosesEveryOpenIncident) {
  const int64_t primary = Db().AddSensor(did_, cpu_, 60);
  const int64_t a = Place(primary, 4), b = Place(primary, 5);
  const int64_t other = Db().AddSensor(did_, ping_, 60);
  for (int64_t dpid : {primary, a, b, other}) OpenAlert(dpid);
  Db().Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, is_default, enabled) VALUES (" + N(a) +
           ", 'warning', '>', '5', 1, 1)");

  const nv_http_reply_t r = Post("/api/device/sensor/remove", mid_, "dpid=" + N(primary));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("{\"ok\":true,\"vantages_removed\":2,\"message\":\"Removed the sensor and the 2 other places it was also "
            "monitored from.\"}",
            r.body);
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE pid=" + N(cpu_)));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_threshold WHERE dpid=" + N(a)));
  EXPECT_EQ(3, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_alert WHERE state='cleared' AND cleared_at=1700000000 AND "
                           "notify_pending=0"));
  // Another sensor's incident stays open.
  EXPECT_EQ("active", JoinedRow(Db().Db(), "SELECT state FROM nrvn_s_alert WHERE dpid=" + N(other)));
  EXPECT_EQ("sensor|removed sensor dpid " + N(primary) + " and its 2 added vantages (dpid " + N(a) + ", " + N(b) + ")",
            Audit("device.update", N(primary)));

  // A place removed on its own: its incident closes, the suffix names its
  // primary, the primary stays.
  const int64_t keep = Db().AddSensor(did_, cpu_, 60);
  const int64_t alone = Place(keep, 4);
  OpenAlert(alone);
  EXPECT_EQ("{\"ok\":true}", Post("/api/device/sensor/remove", mid_, "dpid=" + N(alone)).body);
  EXPECT_EQ("cleared", JoinedRow(Db().Db(), "SELECT state FROM nrvn_s_alert WHERE dpid=" + N(alone)));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + N(keep)));
  EXPECT_EQ("sensor|removed sensor dpid " + N(alone) + " (an added vantage of sensor dpid " + N(keep) + ")",
            Audit("device.update", N(alone)));

  // A sensor that is already gone: ok, and audited.
  EXPECT_EQ("{\"ok\":true}", Post("/api/device/sensor/remove", mid_, "dpid=987654").body);
  EXPECT_EQ("sensor|removed sensor dpid 987654", Audit("device.update", "987654"));
  for (const std::string form : {"", "dpid=0", "dpid=-4", "dpid=x"}) {
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"bad_dpid\",\"message\":\"No sensor was named: the request has no sensor id.\"}",
        Post("/api/device/sensor/remove", mid_, form).body)
        << form;
  }
}

TEST_P(SensorLifecycle, PauseAndResume) {
  const int64_t dpid = Db().AddSensor(did_, cpu_, 60);
  const struct {
    std::string form;
    int enabled;
    const char* detail;
  } steps[] = {
      {"dpid=" + N(dpid), 0, "sensor|paused sensor"},
      {"dpid=" + N(dpid) + "&enabled=2", 1, "sensor|resumed sensor"},
      {"dpid=" + N(dpid) + "&enabled=0", 0, "sensor|paused sensor"},
      {"dpid=" + N(dpid) + "&enabled=1", 1, "sensor|resumed sensor"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.form);
    EXPECT_EQ("{\"ok\":true}", Post("/api/device/sensor/pause", mid_, s.form).body);
    EXPECT_EQ(s.enabled, Db().Scalar("SELECT enabled FROM nrvn_s_device_parameter WHERE dpid=" + N(dpid)));
    EXPECT_EQ(s.detail, Audit("device.update", N(dpid)));
  }
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"Nothing was changed: there is no sensor with that "
            "id. It may have been removed.\"}",
            Post("/api/device/sensor/pause", mid_, "dpid=987654").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_dpid\",\"message\":\"No sensor was named: the request has no sensor id.\"}",
            Post("/api/device/sensor/pause", mid_, "enabled=1").body);
}

TEST(SensorInstanceList, CleansEachItem) {
  const struct {
    const char* in;
    const char* out;
    size_t count;
  } cases[] = {
      {" eth0 , eth1,,Gi0/1", "eth0,eth1,Gi01", 3},
      {"", "", 0},
      {" , ,", "", 0},
      {"C:\\ label, D:", "C: label,D:", 2},
      {"a,a,a", "a,a,a", 3},
      {"caf\xc3\xa9 1,\xe2\x82\xac", "caf 1", 1},
      {"x;DROP TABLE y--,'\"<>", "xDROP TABLE y--", 1},
      {"if_1.2_3:4-5", "if_1.2_3:4-5", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    size_t n = 99;
    EXPECT_EQ(c.out, CleanInstanceList(c.in, &n));
    EXPECT_EQ(c.count, n);
  }
}

TEST_P(SensorLifecycle, InstanceFilterKeepsTheRestOfTheOverride) {
  const int64_t dpid = Db().AddSensor(did_, cpu_, 60);
  const std::string uri = "/api/device/sensor/instances";
  auto override = [&] {
    return JoinedRow(Db().Db(), "SELECT collection_config_override FROM nrvn_s_device_parameter WHERE dpid=" + N(dpid));
  };
  Db().Run("UPDATE nrvn_s_device_parameter SET rate_state='123:456' WHERE dpid=" + N(dpid));
  EXPECT_EQ("{\"ok\":true,\"instances\":3}",
            Post(uri, mid_, "dpid=" + N(dpid) + "&instances=+eth0+%2C+eth1%2C%2CGi0%2F1").body);
  EXPECT_EQ("{\"instances\":\"eth0,eth1,Gi01\"}", override());
  EXPECT_EQ("", JoinedRow(Db().Db(), "SELECT rate_state FROM nrvn_s_device_parameter WHERE dpid=" + N(dpid)));
  EXPECT_EQ("sensor|set 3 monitored instances", Audit("device.update", N(dpid)));
  // An empty list takes the key away again.
  EXPECT_EQ("{\"ok\":true,\"instances\":0}", Post(uri, mid_, "dpid=" + N(dpid) + "&instances=").body);
  EXPECT_EQ("", override());

  Db().Run("UPDATE nrvn_s_device_parameter SET collection_config_override='{\"scale\":\"2\"}' WHERE dpid=" + N(dpid));
  EXPECT_EQ("{\"ok\":true,\"instances\":1}", Post(uri, mid_, "dpid=" + N(dpid) + "&instances=sda").body);
  EXPECT_EQ("{\"scale\":\"2\",\"instances\":\"sda\"}", override());

  Db().Run("UPDATE nrvn_s_device_parameter SET collection_config_override='scale=2' WHERE dpid=" + N(dpid));
  EXPECT_EQ("{\"ok\":false,\"error\":\"override_not_json\",\"message\":\"Nothing was saved: the sensor \\\"CPU "
            "load\\\" (id " + N(dpid) + ") has a per-device override that is not in Norvane's JSON form, and Norvane "
            "does not overwrite it (the instance filter would lose it). Clear that sensor's "
            "collection_config_override and try again.\"}",
            Post(uri, mid_, "dpid=" + N(dpid) + "&instances=sda").body);
  EXPECT_EQ("scale=2", override());

  EXPECT_EQ("{\"ok\":false,\"error\":\"not_found\",\"message\":\"Nothing was saved: there is no sensor with that id. "
            "It may have been removed.\"}",
            Post(uri, mid_, "dpid=987654&instances=a").body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Post(uri, mid_, "instances=a").body);
}

TEST_P(SensorLifecycle, InstanceFilterAndAConcurrentOverrideWriterBothKeepTheirKey) {
  const int64_t dpid = Db().AddSensor(did_, cpu_, 60);
  CDBU* db = Db().Db();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::atomic<int> lastScale{-1};
  // Another writer of the same override, holding the sequence lock over its
  // read and write as every override writer does.
  std::thread other([&] {
    for (int i = 0; i < 100000 && !stop.load(); ++i) {
      CDBUSequenceHold hold(db);
      const std::string now = JoinedRow(
          db, "SELECT COALESCE(collection_config_override,'') FROM nrvn_s_device_parameter WHERE dpid=" + N(dpid));
      std::string next;
      if (!JsonSetField(now, "scale", std::to_string(i), &next)) continue;
      CDBUBindList b;
      b.AddText(next.c_str(), static_cast<int32_t>(next.size()));
      b.AddInt64(dpid);
      if (db->UpdatePrepared("UPDATE nrvn_s_device_parameter SET collection_config_override=? WHERE dpid=?", -1, &b) >=
          0) {
        ++written;
        lastScale = i;
      }
    }
  });
  // The other writer is under way before the filter's writes start: on a
  // loaded machine its thread may otherwise not run until they are done.
  for (int waited = 0; written.load() == 0 && waited < 60000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ("{\"ok\":true,\"instances\":1}",
              Post("/api/device/sensor/instances", mid_, "dpid=" + N(dpid) + "&instances=if" + N(i)).body);
  }
  stop = true;
  other.join();
  EXPECT_GT(written.load(), 0);
  const std::string last =
      JoinedRow(db, "SELECT collection_config_override FROM nrvn_s_device_parameter WHERE dpid=" + N(dpid));
  EXPECT_NE(std::string::npos, last.find("\"instances\":\"if19\"")) << last;
  // The filter's writes never put back a scale value read before the
  // other writer's newest one.
  EXPECT_NE(std::string::npos, last.find("\"scale\":\"" + std::to_string(lastScale.load()) + "\"")) << last;
}

// Each change the database refuses (a trigger fails the sensor row's
// update or insert) says what was not done and why, and changes nothing.
TEST_P(SensorLifecycle, ChangesTheDatabaseRefusesSayWhatWasNotDone) {
  const int64_t dpid = Db().AddSensor(did_, ping_, 60);
  for (const char* op : {"UPDATE", "INSERT"}) {
    if (GetParam() == CDBU::kSqlite) {
      Db().Run(std::string("CREATE TRIGGER nvt_refuse_") + op + " BEFORE " + op +
               " ON nrvn_s_device_parameter BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    } else {
      Db().Run(std::string("CREATE TRIGGER nvt_refuse_") + op + " BEFORE " + op +
               " ON nrvn_s_device_parameter FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused by the "
               "test'");
    }
  }
  const std::string notWritten = "the product database could not be written. Try again.\"}";
  const struct {
    const char* uri;
    std::string form, answer;
  } cases[] = {
      {"/api/device/sensor/pause", "dpid=" + N(dpid),
       "{\"ok\":false,\"error\":\"failed\",\"message\":\"The sensor was not paused: " + notWritten},
      {"/api/device/sensor/instances", "dpid=" + N(dpid) + "&instances=eth0",
       "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"The instance filter was not saved: " + notWritten},
      {"/api/device/availrole", "dpid=" + N(dpid) + "&role=reach",
       "{\"ok\":false,\"error\":\"failed\",\"message\":\"The availability role was not set: the product database did "
       "not take the sensor's read or its change. Try again.\"}"},
      {"/api/device/sensor/add", "did=" + N(did_) + "&pid=" + N(cpu_),
       "{\"ok\":false,\"error\":\"add_failed\",\"message\":\"Nothing was added: " + notWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(c.answer, Post(c.uri, mid_, c.form).body);
  }
  Db().Run("DROP TRIGGER nvt_refuse_UPDATE");
  Db().Run("DROP TRIGGER nvt_refuse_INSERT");
  EXPECT_EQ("1|", JoinedRow(Db().Db(), "SELECT enabled, COALESCE(avail_role,'') FROM nrvn_s_device_parameter WHERE "
                                       "dpid=" + N(dpid)));
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + N(did_)));
  EXPECT_EQ("", Audit("device.update", N(dpid)));
}

TEST_P(SensorLifecycle, AvailabilityRoleAnswers) {
  const int64_t ping = Db().AddSensor(did_, ping_, 60);
  const int64_t self = Db().AddSensor(did_, self_, 60);
  const std::string uri = "/api/device/availrole";
  auto role = [&](int64_t dpid) {
    return JoinedRow(Db().Db(), "SELECT COALESCE(avail_role,'') FROM nrvn_s_device_parameter WHERE dpid=" + N(dpid));
  };
  const struct {
    std::string form, answer, role;
    int64_t dpid;
  } cases[] = {
      {"dpid=" + N(ping) + "&role=reach", "{\"ok\":true}", "reach", ping},
      {"dpid=" + N(ping) + "&role=REACH",
       "{\"ok\":false,\"error\":\"bad_role\",\"message\":\"That is not an availability role: choose one the list "
       "offers.\"}",
       "reach", ping},
      {"dpid=" + N(ping) + "&role=", "{\"ok\":true}", "", ping},
      {"dpid=" + N(self) + "&role=health", "{\"ok\":true}", "health", self},
      {"dpid=" + N(self) + "&role=reach",
       "{\"ok\":false,\"error\":\"not_availability_source\",\"message\":\"This sensor is collected on the Norvane "
       "server, so it keeps reporting OK after the device stops answering. Choose a sensor that reaches the device "
       "\\u2014 ping, SNMP, or a port check.\"}",
       "health", self},
      {"dpid=" + N(ping) + "&role=reach_value", "{\"ok\":true}", "reach_value", ping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(c.answer, Post(uri, mid_, c.form).body);
    EXPECT_EQ(c.role, role(c.dpid));
  }
  EXPECT_EQ("sensor|role reach_value on dpid " + N(ping), Audit("availrole.set", N(ping)));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"no_such_sensor\",\"message\":\"There is no such sensor on this device: it may have "
      "been removed.\"}",
      Post(uri, mid_, "dpid=987654&role=health").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad_dpid\",\"message\":\"No sensor was named: the request has no sensor id.\"}",
            Post(uri, mid_, "role=health").body);
}

TEST_P(SensorLifecycle, PlacesReadAndAdd) {
  const int64_t primary = Db().AddSensor(did_, cpu_, 60);
  const std::string seats = ",\"seats\":\"A device counts once, however many places monitor it.\"}";
  const std::string uri = "/api/device/sensor/vantage";
  EXPECT_EQ("{\"ok\":true,\"dpid\":" + N(primary) + ",\"did\":" + N(did_) +
                ",\"code\":\"cpu_load\",\"method\":\"snmp\",\"cap\":4,\"used\":1,\"places\":[{\"dpid\":" +
                N(primary) + ",\"pbid\":1,\"name\":\"this server\",\"primary\":true}],\"candidates\":[]" + seats,
            Get(uri + "?dpid=" + N(primary), mid_).body);
  // An added vantage answers its primary's places.
  const int64_t a = Place(primary, 4);
  const std::string viaPlace = Get(uri + "?dpid=" + N(a), mid_).body;
  EXPECT_EQ(0u, viaPlace.find("{\"ok\":true,\"dpid\":" + N(primary) + ",")) << viaPlace;
  EXPECT_NE(std::string::npos, viaPlace.find("\"used\":2,")) << viaPlace;
  EXPECT_NE(std::string::npos, viaPlace.find("{\"dpid\":" + N(a) + ",\"pbid\":4,\"name\":\"probe 4 (deleted)\","
                                             "\"primary\":false}"))
      << viaPlace;

  const int64_t group = Db().Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, "
                                    "is_monitored, is_custom, parent_device_id, tree_sequence, node_kind) VALUES "
                                    "('g-2', 'Site', '', 'up', 0, 0, 0, 1, 'group')");
  const int64_t ofGroup = Db().AddSensor(group, cpu_, 60);
  const int64_t ofSelf = Db().AddSensor(Db().AddSelfDevice(), self_, 60);
  const struct {
    std::string query, answer;
  } refusals[] = {
      {"",
       "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
       "again.\"}"},
      {"?dpid=-1",
       "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
       "again.\"}"},
      {"?dpid=987654",
       "{\"ok\":false,\"error\":\"not_found\",\"message\":\"There is no sensor with that id. It may have been "
       "removed.\"}"},
      {"?dpid=" + N(ofGroup),
       "{\"ok\":false,\"error\":\"group\",\"message\":\"A group is not polled from anywhere; its devices are.\"}"},
      {"?dpid=" + N(ofSelf),
       "{\"ok\":false,\"error\":\"built_in\",\"message\":\"The built-in devices are monitored by this server "
       "only.\"}"},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.answer, Get(uri + r.query, mid_).body) << r.query;

  // Adding: this server polls it already, a place that is no enabled
  // remote probe, an enabled probe that never tried the device, and one
  // that reached it.
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_offered\",\"why\":\"place\",\"message\":\"Not added: This server "
            "already monitors this sensor.\"}",
            Post(uri, mid_, "dpid=" + N(primary) + "&pbid=1").body);
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"unknown_probe\",\"message\":\"That probe is not known: it may have been removed.\"}",
      Post(uri, mid_, "dpid=" + N(primary) + "&pbid=9").body);
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (9, 'p-9', 'edge', 0, 'online')");
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (8, 'p-8', 'off', 0, 'disabled')");
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"unknown_probe\",\"message\":\"That probe is not known: it may have been removed.\"}",
      Post(uri, mid_, "dpid=" + N(primary) + "&pbid=8").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"not_offered\",\"why\":\"never tried\",\"message\":\"Not added: edge "
            "has never tried to reach this device.\"}",
            Post(uri, mid_, "dpid=" + N(primary) + "&pbid=9").body);
  ReachWriteCacheClear();
  ASSERT_EQ(1, RecordDeviceReach(Db().Db(), true, did_, 9, time(nullptr), "ping", "", 0));
  const std::string added = Post(uri, mid_, "dpid=" + N(primary) + "&pbid=9").body;
  EXPECT_EQ(0u, added.find("{\"ok\":true,\"dpid\":" + N(primary) + ",\"sibling\":")) << added;
  EXPECT_NE(std::string::npos, added.find(",\"pbid\":9,\"name\":\"edge\",\"places\":3,\"cap\":4,")) << added;
  EXPECT_EQ(1, Db().Scalar("SELECT COALESCE(desired_config_version,0) FROM nrvn_s_probe WHERE pbid=9"))
      << "the probe's plan takes the new place";
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      Post(uri, mid_, "dpid=" + N(primary)).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"built_in\",\"message\":\"The built-in devices are monitored by this "
            "server only.\"}",
            Post(uri, mid_, "dpid=" + N(ofSelf) + "&pbid=1").body);
  EXPECT_EQ(3, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did=" + N(did_)));
}

NV_ENGINE_DIALECTS(SensorLifecycle);

}  // namespace
