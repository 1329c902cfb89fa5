// The judging inputs' threshold reads on both dialects: the override rules
// come back for exactly the sensors of the pass, whether their ids form runs,
// pairs or lone ids, and the type rules for exactly their sensor types.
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

NV_PASS_DIALECTS(JudgingInputsDb);

}  // namespace
