// The live status message on SQLite and MariaDB with a scripted observe
// state: the observe object, the "monitor:observe" update, one update per
// device with staleness, and the own-network incident that makes it blind.
#include <gtest/gtest.h>

#include "inventory/status/device_status.h"
#include "inventory/status/observe_status.h"
#include "service/text/json_text.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

ObserveState g_state;

void ScriptedState(ObserveState* out, int64_t) { *out = g_state; }

class ObserveStatusDb : public provtest::ProvisioningDb {
 protected:
  void SetUp() override {
    provtest::ProvisioningDb::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    g_state = ObserveState();
    SetObserveStateSource(ScriptedState);
  }
  void TearDown() override {
    SetObserveStateSource(nullptr);
    provtest::ProvisioningDb::TearDown();
  }
  void Incident(const std::string& state, int64_t raisedAt) {
    Exec("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, raised_at) VALUES (1, 0, "
         "'critical', '" + state + "', 'norvane:monitor.offline', " + std::to_string(raisedAt) + ")");
  }
};

TEST_P(ObserveStatusDb, BeforeTheFirstCycleTheServiceIsStarting) {
  EXPECT_EQ("{\"now\":1000,\"observe\":{\"observing\":0,\"since\":0,\"blind\":0,\"tick_s\":30,\"last_beat\":0},"
            "\"updates\":[{\"topic\":\"monitor:observe\",\"observing\":0,\"since\":0,\"since_hm\":\"\",\"blind\":0,"
            "\"starting\":1,\"tick_s\":30}]}",
            ObserveStatusJson(db(), 1000));
  SetObserveStateSource(nullptr);
  EXPECT_EQ(ObserveStatusJson(nullptr, 1000), ObserveStatusJson(db(), 1000));
}

TEST_P(ObserveStatusDb, DevicesCarryStatusLabelAndStaleness) {
  g_state.observing = 1;
  g_state.tick = 30;
  g_state.last_beat = 100000;
  const int64_t fresh = AddDevice("fresh");
  const int64_t stale = AddDevice("stale");
  const int64_t behind = AddDevice("behind");
  Exec("UPDATE nrvn_s_device SET is_monitored=1");
  for (int64_t did : {fresh, stale}) {
    const int64_t dpid = AddSensor(did, Pid("sysuptime"));
    Exec("UPDATE nrvn_s_device_parameter SET last_status='" + std::string(did == fresh ? "ok" : "error") +
         "', last_polled_at=" + std::string(did == fresh ? "99990" : "99000") + " WHERE dpid=" + std::to_string(dpid));
  }
  Exec("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + std::to_string(behind) +
       ", " + std::to_string(stale) + ", 'manual', 0)");
  const std::string json = ObserveStatusJson(db(), 100010);
  EXPECT_NE(std::string::npos,
            json.find("\"observe\":{\"observing\":1,\"since\":0,\"blind\":0,\"tick_s\":30,\"last_beat\":100000}"));
  EXPECT_NE(std::string::npos, json.find("\"starting\":0"));
  EXPECT_NE(std::string::npos, json.find("{\"topic\":\"device:" + std::to_string(fresh) +
                                         ":status\",\"status\":\"monitored\",\"label\":\"Monitored\","
                                         "\"observed_at\":99990,\"stale\":0,\"as_of\":\"\"}"));
  EXPECT_NE(std::string::npos, json.find("{\"topic\":\"device:" + std::to_string(stale) +
                                         ":status\",\"status\":\"down\",\"label\":\"Down\",\"observed_at\":99000,"
                                         "\"stale\":1,\"as_of\":\"" + FormatHourMinute(99000) + "\"}"));
  EXPECT_NE(std::string::npos, json.find("{\"topic\":\"device:" + std::to_string(behind) +
                                         ":status\",\"status\":\"unreachable\",\"label\":\"Unreachable\""));
  EXPECT_EQ(std::string::npos, json.find("fresh"));  // names never appear
  const int64_t odd = AddDevice("odd");
  Exec("UPDATE nrvn_s_device SET status='odd\"word' WHERE did=" + std::to_string(odd));
  EXPECT_NE(std::string::npos,
            ObserveStatusJson(db(), 100010).find("\"status\":\"odd\\\"word\",\"label\":\"Odd\\\"word\""));
}

TEST_P(ObserveStatusDb, AnOpenOwnNetworkIncidentMakesTheServiceBlind) {
  g_state.observing = 1;
  g_state.last_beat = 5000;
  Incident("cleared", 3000);
  ObserveState state;
  EXPECT_EQ(0, LoadObserveState(db(), &state, 5010));
  EXPECT_EQ(1, state.observing);
  Incident("acknowledged", 4000);
  Incident("active", 4500);
  EXPECT_EQ(1, LoadObserveState(db(), &state, 5010));
  EXPECT_EQ(0, state.observing);
  EXPECT_EQ(1, state.blind);
  EXPECT_EQ(4000, state.since);
  const std::string json = ObserveStatusJson(db(), 5010);
  EXPECT_NE(std::string::npos, json.find("\"since_hm\":\"" + FormatHourMinute(4000) + "\",\"blind\":1"));
}

TEST(ObserveStatus, StatusTextsAreEscapedAndCapitalised) {
  EXPECT_EQ("Down", CapitalizeFirst("down"));
  EXPECT_EQ("", CapitalizeFirst(""));
  EXPECT_EQ("9x", CapitalizeFirst("9x"));
  std::string out;
  JsonEscapeAppend(&out, "a\"b\\\n\x01\x7f");
  EXPECT_EQ("a\\\"b\\\\\\n\\u0001\x7f", out);
}

NV_PROVISIONING_DIALECTS(ObserveStatusDb);

}  // namespace
