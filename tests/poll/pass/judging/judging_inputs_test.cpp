// The judging inputs' threshold reads on both dialects: the override rules
// come back for exactly the sensors of the pass, whether their ids form runs,
// pairs or lone ids, and the type rules for exactly their sensor types; read
// side by side on connections of their own, the inputs and the held text
// are those of the reads one after another.
#include "poll/pass/judging/judging_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "inventory/credentials/api_credential.h"
#include "poll/pass/due_sensor_row.h"
#include "service/config/sealed_value_key.h"
#include "poll/pass/pass_connections.h"
#include "poll/pool/poll_pool.h"
#include "storage/dbu/dbu_connection_pool.h"
#include "tests/poll/pass/pass_test_db.h"

namespace {

using passtest::DialectTest;

constexpr int64_t kNow = 1700000010;

class JudgingInputsDb : public DialectTest {};

std::set<int64_t> Keys(const std::map<int64_t, std::vector<ThresholdRule>>& rules) {
  std::set<int64_t> keys;
  for (const auto& [key, list] : rules) keys.insert(key);
  return keys;
}

TEST_P(JudgingInputsDb, OverrideRulesComeBackForExactlyThePassesSensors) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  std::vector<int64_t> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(db_->AddSensor(d, i < 8 ? "icmp_rtt" : "icmp_loss", "NULL", "60"));
  for (size_t i = 1; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids[i - 1] + 1);  // the runs below are runs
  for (int64_t id : ids)
    db_->Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, trigger_count, "
             "is_default, enabled) VALUES (" + std::to_string(id) + ", 'warning', '>', '50', 0, 1, 0, " +
             (id == ids[13] ? "0" : "1") + ")");
  const struct {
    std::vector<size_t> asked;  // positions in ids
    std::vector<size_t> ruled;
  } cases[] = {
      {{0, 1, 2, 3, 5, 7, 8, 10, 11, 12, 13, 14}, {0, 1, 2, 3, 5, 7, 8, 10, 11, 12, 14}},  // runs, lone, pair
      {{4}, {4}},
      {{6, 7}, {6, 7}},
      {{0, 2, 4, 6, 8, 10, 12, 14}, {0, 2, 4, 6, 8, 10, 12, 14}},
      {{13}, {}},  // its only rule is off
  };
  const int64_t rtt = db_->Pid("icmp_rtt");
  const int64_t loss = db_->Pid("icmp_loss");
  for (const auto& c : cases) {
    std::vector<DueSensorRow> rows;
    std::set<int64_t> want;
    std::set<int64_t> pids;
    for (size_t at : c.asked) {
      DueSensorRow r;
      r.dpid = ids[at];
      r.did = d;
      r.pid = at < 8 ? rtt : loss;
      r.method = "icmp";
      rows.push_back(r);
      pids.insert(r.pid);
    }
    for (size_t at : c.ruled) want.insert(ids[at]);
    JudgingInputs in;
    ReadJudgingInputs(db(), rows, kNow, "", &in);
    EXPECT_TRUE(in.held.empty()) << in.held;
    EXPECT_EQ(Keys(in.override_rules), want) << c.asked.size() << " asked";
    std::set<int64_t> typesWithRules;
    for (int64_t pid : pids)
      if (db_->Count("SELECT COUNT(*) FROM nrvn_s_param_threshold_default WHERE pid=" + std::to_string(pid)) > 0)
        typesWithRules.insert(pid);
    EXPECT_EQ(Keys(in.default_rules), typesWithRules);
  }
}

TEST_P(JudgingInputsDb, LanguageModelSensorsReadTheDevicesHttpCredential) {
  uint8_t key[kCredentialKeyBytes];
  std::fill(key, key + sizeof key, 5);
  CredentialKeySet(key);
  const int64_t d = db_->AddDevice("127.0.0.1");
  ApiCredential api;
  api.key = "ops";
  api.secret = "tok1";
  api.meta = "{\"kind\":\"bearer\"}";
  ASSERT_EQ(0, ApiCredentialSave(db(), "http", d, api));
  DueSensorRow r;
  r.dpid = 1;
  r.did = d;
  r.method = "llm";
  JudgingInputs in;
  ReadJudgingInputs(db(), {r}, kNow, "", &in);
  EXPECT_TRUE(in.held.empty()) << in.held;
  ASSERT_EQ(1u, in.credentials.count(d));
  EXPECT_TRUE(in.credentials[d].http.found);
  EXPECT_EQ("tok1", in.credentials[d].http.secret);
  r.method = "journey";
  ReadJudgingInputs(db(), {r}, kNow, "", &in);
  EXPECT_EQ(0u, in.credentials.count(d));
  db_->Run("DELETE FROM nrvn_s_credential");
  CredentialKeyWipe();
}

int NoCollect(void*, const CollectJob&, std::vector<nv_reading_t>*) { return 0; }

TEST_P(JudgingInputsDb, ReadSideBySideTheInputsAreThoseReadOneAfterAnother) {
  // Twelve devices, each a parent of the next; three of them down (their
  // only sensor fails), spread over the ranges the down read is split into;
  // one in maintenance; rules of both kinds.
  std::vector<int64_t> dids;
  std::vector<DueSensorRow> rows;
  for (int i = 0; i < 12; ++i) {
    const int64_t d = db_->AddDevice("127.0.0.1");
    dids.push_back(d);
    const int64_t dpid = db_->AddSensor(d, i % 2 ? "icmp_rtt" : "icmp_loss", "NULL", "60");
    if (i == 1 || i == 6 || i == 11)
      db_->Run("UPDATE nrvn_s_device_parameter SET last_status='error' WHERE dpid=" + std::to_string(dpid));
    if (i > 0)
      db_->Run("INSERT INTO nrvn_s_dependency (did, parent_did, dsource) VALUES (" + std::to_string(d) + ", " +
               std::to_string(dids[i - 1]) + ", 'manual')");
    if (i % 4 == 0)
      db_->Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, trigger_count, "
               "is_default, enabled) VALUES (" + std::to_string(dpid) + ", 'warning', '>', '" + std::to_string(i) +
               "', 0, 1, 0, 1)");
    DueSensorRow r;
    r.dpid = dpid;
    r.did = d;
    r.pid = db_->Pid(i % 2 ? "icmp_rtt" : "icmp_loss");
    r.method = "icmp";
    rows.push_back(r);
  }
  db_->Run("INSERT INTO nrvn_s_maint_window (mname, did, starts_at, ends_at, created_at, created_by) VALUES ('m', " +
           std::to_string(dids[4]) + ", " + std::to_string(kNow - 60) + ", " + std::to_string(kNow + 60) + ", 0, 0)");
  CPollPool pool;
  pool.SetSize(4);
  {
    // Workers to share the parts with: they start with a dispatch.
    std::vector<PollResult> results(4);
    pool.Dispatch({{0}, {1}, {2}, {3}}, std::vector<CollectJob>(4), &results, NoCollect, nullptr, nullptr, nullptr, 0,
                  nullptr, nullptr, nullptr);
  }
  CDBUConnectionPool connections(db(), 4);
  const InputReadSpread spread = [&](int32_t parts, const std::function<void(int32_t, CDBU*)>& read) {
    RunPartsOnConnections(&pool, &connections, db(), parts, read);
  };
  const auto same = [](const JudgingInputs& a, const JudgingInputs& b) {
    EXPECT_EQ(a.held, b.held);
    EXPECT_EQ(a.hold_all, b.hold_all);
    EXPECT_EQ(a.down, b.down);
    EXPECT_EQ(a.parents, b.parents);
    EXPECT_EQ(a.in_maintenance, b.in_maintenance);
    EXPECT_EQ(Keys(a.default_rules), Keys(b.default_rules));
    EXPECT_EQ(Keys(a.override_rules), Keys(b.override_rules));
    for (const auto& [dpid, list] : a.override_rules) {
      ASSERT_EQ(1u, b.override_rules.count(dpid));
      ASSERT_EQ(list.size(), b.override_rules.at(dpid).size());
      EXPECT_EQ(list[0].value, b.override_rules.at(dpid)[0].value);
    }
  };
  JudgingInputs serial, sideBySide;
  ReadJudgingInputs(db(), rows, kNow, "", &serial);
  ReadJudgingInputs(db(), rows, kNow, "", &sideBySide, spread);
  EXPECT_EQ((std::set<int64_t>{dids[1], dids[6], dids[11]}), sideBySide.down);
  EXPECT_EQ(11u, sideBySide.parents.size());
  EXPECT_EQ(std::vector<int64_t>(1, dids[4]),
            std::vector<int64_t>(sideBySide.in_maintenance.begin(), sideBySide.in_maintenance.end()));
  EXPECT_EQ(3u, sideBySide.override_rules.size());
  EXPECT_TRUE(sideBySide.held.empty()) << sideBySide.held;
  EXPECT_GT(sideBySide.statements, serial.statements) << "the down read in ranges";
  same(serial, sideBySide);
  // Failed reads name their inputs once, in the same order.
  db_->Run("DROP TABLE nrvn_s_dependency");
  db_->Run("DROP TABLE nrvn_s_threshold");
  ReadJudgingInputs(db(), rows, kNow, "the debounce seed", &serial);
  ReadJudgingInputs(db(), rows, kNow, "the debounce seed", &sideBySide, spread);
  EXPECT_EQ("the debounce seed, the dependencies, the threshold overrides", sideBySide.held);
  same(serial, sideBySide);
  pool.StopWorkers();
}

NV_PASS_DIALECTS(JudgingInputsDb);

}  // namespace
