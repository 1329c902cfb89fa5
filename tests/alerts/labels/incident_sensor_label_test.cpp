// Sensor labels with their polling place, from the column block.
#include "alerts/labels/incident_sensor_label.h"

#include <gtest/gtest.h>

#include "tests/alerts/alerts_test_db.h"

namespace {

TEST(IncidentSensorLabel, PlacesAndLabels) {
  nv_incident_sensor_t s = IncidentSensorInit();
  EXPECT_EQ("", IncidentSensorLabel(s));  // sensor row gone
  s.dpid = 4;
  s.pname = "Ping";
  EXPECT_EQ("Ping", IncidentSensorLabel(s));
  EXPECT_EQ("", IncidentSensorPlaceText(s));
  s.instance_count = 2;
  s.device_probe = 1;
  EXPECT_EQ("Ping from this server", IncidentSensorLabel(s));
  s.instance_count = 0;
  s.primary_dpid = 3;
  s.vantage_pbid = 7;
  s.pbid = 7;
  EXPECT_EQ("Ping from probe 7", IncidentSensorLabel(s));
  s.pbname = "branch";
  EXPECT_EQ("Ping from branch", IncidentSensorLabel(s));
  s.pbid = 0;
  EXPECT_EQ("probe 7 (deleted)", IncidentSensorPlaceText(s));
  EXPECT_EQ("", SensorLabelWithPlace("", 3, 0, "x"));
}

struct Read {
  std::vector<nv_incident_sensor_t> rows;
};

int TakeLabelRow(void* user, void* row, const unsigned long* lengths, int) {
  nv_incident_sensor_t s;
  ReadIncidentSensor(row, lengths, 1, &s);
  static_cast<Read*>(user)->rows.push_back(s);
  return 0;
}

class IncidentSensorBlock : public alertstest::DialectTest {};

TEST_P(IncidentSensorBlock, TheColumnBlockFillsTheRecordForAnAddedPlace) {
  Exec(
      "INSERT INTO nrvn_s_parameter_def (pid, code, pname, mid, value_type, is_builtin, default_poll_interval) "
      "VALUES (31, 'ping', 'Ping', 1, 'number', 1, 60)");
  Exec("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (7, 'g7', '', 0, 'online')");
  const int64_t did = AddDevice("web", "10.0.0.9");
  Exec("INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, primary_dpid) VALUES (500, " +
       std::to_string(did) + ", 31, 1, 0), (501, " + std::to_string(did) + ", 31, 1, 500)");
  Exec("UPDATE nrvn_s_device_parameter SET vantage_pbid=7 WHERE dpid=501");
  Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, raised_at) VALUES (" + std::to_string(did) +
       ", 501, 'error', 'active', 1), (" + std::to_string(did) +
       ", 500, 'error', 'active', 2), (1, 9999, 'error', "
       "'active', 3)");
  const std::string sql = std::string("SELECT a.aid, ") + IncidentSensorColumnsSql() + " FROM nrvn_s_alert a " +
                          IncidentSensorJoinsSql() + " ORDER BY a.aid";
  Read read;
  ASSERT_GE(db()->Select(sql.c_str(), -1, TakeLabelRow, &read), 0) << db()->LastErrorText();
  ASSERT_EQ(3u, read.rows.size());
  EXPECT_EQ("Ping from probe 7", IncidentSensorLabel(read.rows[0]));
  EXPECT_EQ("Ping from this server", IncidentSensorLabel(read.rows[1]));
  EXPECT_EQ("", IncidentSensorLabel(read.rows[2]));
}

NV_ALERT_DIALECTS(IncidentSensorBlock);

}  // namespace
