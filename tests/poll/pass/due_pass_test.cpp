// The serial pass end to end on both databases with the built-in catalog and
// fake collectors by method: what is collected, held, judged and written
// back, what reaches the series store, and judge-only passes.
#include <cstring>

#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "service/config/sealed_value_key.h"
#include "tests/poll/pass/pass_fixture.h"

namespace {

using passtest::Fake;
using passtest::FakeCollect;
using passtest::kNow;
using passtest::Reading;

class DuePass : public passtest::PassFixture {};

TEST_P(DuePass, CollectsDueSensorsWithSettingsAndWritesStatusAndSeries) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t rtt = db_->AddSensor(d, "icmp_rtt", "NULL", "60", "{\"port\":\"8443\"}");
  db_->AddSensor(d, "icmp_loss", std::to_string(kNow - 10), "60");
  db_->Run("INSERT INTO nrvn_s_threshold (dpid, severity, operato, tvalue, duration_seconds, trigger_count, "
           "is_default, enabled) VALUES (" + std::to_string(rtt) + ", 'warning', '>', '50', 0, 1, 0, 1)");
  fake_.readings["icmp_rtt"] = {Reading("", 80)};
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  ASSERT_EQ(1u, fake_.seen.size());
  EXPECT_EQ(0u, fake_.seen[0].cfg.rfind("port=8443;", 0)) << fake_.seen[0].cfg;
  EXPECT_EQ("127.0.0.1", fake_.seen[0].address);
  EXPECT_EQ("warning|80", Status(rtt));
  EXPECT_EQ(80, Series(d, "icmp_rtt", kNow));
  EXPECT_EQ(1, sum.readings_stored);
  EXPECT_EQ(1, sum.devices_written);
  EXPECT_EQ(kNow, db_->Count("SELECT last_polled_at FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(rtt)));
  // Nothing is due again within the interval.
  EXPECT_EQ(0, Run(kNow + 30, &sum));
}

TEST_P(DuePass, JobsCarryTheCredentialsOfTheirKind) {
  uint8_t key[kCredentialKeyBytes];
  memset(key, 7, sizeof key);
  CredentialKeySet(key);
  const int64_t d = db_->AddDevice("127.0.0.1");
  ASSERT_EQ(0, SnmpV2cCommunitySave(db(), d, "c0mm"));
  ASSERT_EQ(0, WmiCredentialSave(db(), d, UserCredential{"dom\\op", "wpass", false, false}));
  ASSERT_EQ(0, SshCredentialSaveGlobal(db(), UserCredential{"root", "spass", false, false}));
  ApiCredential api;
  api.key = "token-id";
  api.secret = "token-secret";
  ASSERT_EQ(0, ApiCredentialSave(db(), "http", d, api));
  for (const char* type : {"sysuptime", "iis_queue", "linux_load1", "http_up"}) db_->AddSensor(d, type, "NULL", "60");
  PollCycleSummary sum;
  EXPECT_EQ(4, Run(kNow, &sum));
  CredentialKeyWipe();
  std::map<std::string, CollectJob> byMethod;
  for (const CollectJob& j : fake_.seen) byMethod[j.method] = j;
  EXPECT_EQ("c0mm", byMethod["snmp"].community);
  EXPECT_EQ("dom\\op", byMethod["wmi"].wmi_user);
  EXPECT_EQ("wpass", byMethod["wmi"].wmi_pass);
  EXPECT_EQ("root", byMethod["ssh"].ssh_user) << "the global default";
  EXPECT_EQ("spass", byMethod["ssh"].ssh_pass);
  EXPECT_EQ("token-id", byMethod["http"].cloud_key);
  EXPECT_EQ("token-secret", byMethod["http"].cloud_secret);
  EXPECT_TRUE(byMethod["http"].wmi_user.empty());
}

TEST_P(DuePass, FailedAndEmptyResults) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t bad = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t empty = db_->AddSensor(d, "icmp_loss", "NULL", "60");
  db_->Run("UPDATE nrvn_s_device_parameter SET last_value='7' WHERE dpid=" + std::to_string(empty));
  fake_.rc["icmp_rtt"] = -1;
  PollCycleSummary sum;
  EXPECT_EQ(2, Run(kNow, &sum));
  EXPECT_EQ(1, sum.judged_failed);
  EXPECT_EQ("error|", Status(bad));
  EXPECT_EQ(1.0, Series(d, "?icmp_rtt", kNow));
  EXPECT_EQ("ok|7", Status(empty)) << "no reading keeps status and value";
}

TEST_P(DuePass, FailingInputsHoldTheirSensorsAndNameEachInputOnce) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t snmp = db_->AddSensor(d, "sysuptime", "NULL", "60");
  db_->Run("DROP TABLE nrvn_s_device_credential");
  PollCycleSummary sum;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, Run(kNow, &sum));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, sum.held);
  ASSERT_EQ(1u, fake_.seen.size());
  EXPECT_EQ("icmp", fake_.seen[0].method);
  EXPECT_NE(std::string::npos, log.find("the SNMP credentials could not be read -- 1 sensor(s) HELD")) << log;
  EXPECT_EQ(0, db_->Count("SELECT COALESCE(last_polled_at,0) FROM nrvn_s_device_parameter WHERE dpid=" +
                          std::to_string(snmp)));

  db_->Run("DROP TABLE nrvn_s_dependency");
  fake_.seen.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, Run(kNow + 60, &sum));
  log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fake_.seen.empty());
  EXPECT_NE(std::string::npos, log.find("the SNMP credentials, the dependencies could not be read -- 2 sensor(s)"))
      << log;
  EXPECT_EQ(log.find("the dependencies"), log.rfind("the dependencies")) << "named once";
}

TEST_P(DuePass, CounterRatesWrapOnlyForSnmpCounter32) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "if_in_errors", "NULL", "60");
  db_->Run("UPDATE nrvn_s_device_parameter SET rate_state='1:c=4294967000,t=" + std::to_string(kNow - 10) +
           "' WHERE dpid=" + std::to_string(dp));
  fake_.readings["if_in_errors"] = {Reading("1", 100)};
  PollCycleSummary sum;
  EXPECT_EQ(1, Run(kNow, &sum));
  EXPECT_NEAR(39.6, Series(d, "if_in_errors:1", kNow), 1e-9);
  // The counter sample, then the baseline, the instance memory and the worst instance.
  const std::string t = std::to_string(kNow);
  EXPECT_EQ("1:c=100,t=" + t + ";~1=m39.6,v0,n1;@1=" + t + ",critical," + t + ";^1",
            db_->Rows("SELECT rate_state FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dp))[0]);
}

TEST_P(DuePass, LastPolledFollowsThePhaseSlot) {
  db_->Run("DELETE FROM nrvn_s_device");
  int64_t d = 0;
  for (int i = 0; i < 7; ++i) d = db_->AddDevice("127.0.0." + std::to_string(i + 1));
  ASSERT_GT(d, 0);
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", "NULL", "300");
  PollCycleContext ctx;
  ctx.tick_s = 30;
  PollCycleSummary sum;
  const int64_t slot = 1700000100;  // slot index 56666670
  EXPECT_EQ(1, RunDueSensorsWith(db(), stores_.get(), slot, FakeCollect, &fake_, &sum, &debounce_, nullptr, 0,
                                  nullptr, nullptr, &ctx, slot));
  const int64_t got = db_->Count("SELECT last_polled_at FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dp));
  EXPECT_LE(got, slot);
  EXPECT_GT(got, slot - 300);
  EXPECT_EQ(d % 10, (got / 30) % 10);
}

TEST_P(DuePass, JudgeOnlyTasksOfTwoCyclesGoOlderFirst) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t dp = db_->AddSensor(d, "icmp_rtt", std::to_string(kNow), "60");
  std::vector<PollTask> tasks(2);
  for (int i = 0; i < 2; ++i) {
    tasks[i].job.dpid = dp;
    tasks[i].job.did = d;
    tasks[i].result.finished = 1;
  }
  tasks[0].job.cycle_time = tasks[0].job.phase_time = kNow + 60;
  tasks[0].result.readings = {Reading("", 2)};
  tasks[1].job.cycle_time = tasks[1].job.phase_time = kNow;
  tasks[1].result.readings = {Reading("", 1)};
  PollCycleSummary sum;
  EXPECT_EQ(2, WriteBackResults(db(), stores_.get(), kNow + 70, tasks, &sum, &debounce_, nullptr, nullptr));
  EXPECT_EQ(2, sum.judged_late);
  EXPECT_EQ("ok|2", Status(dp)) << "the newer cycle is written last";
  EXPECT_EQ(1, Series(d, "icmp_rtt", kNow));
  EXPECT_EQ(2, Series(d, "icmp_rtt", kNow + 60));
  std::vector<PollTask> gone(1);
  gone[0].job.dpid = 999999;
  EXPECT_EQ(0, WriteBackResults(db(), stores_.get(), kNow, gone, &sum, &debounce_, nullptr, nullptr));
}

NV_PASS_DIALECTS(DuePass);

}  // namespace

namespace {

class Upstream : public DuePass {};

TEST_P(Upstream, FailingChildOfADownParentIsSuppressedAndLoopsEnd) {
  const int64_t parent = db_->AddDevice("127.0.0.1");
  const int64_t child = db_->AddDevice("127.0.0.2");
  const int64_t loopA = db_->AddDevice("127.0.0.3");
  const int64_t loopB = db_->AddDevice("127.0.0.4");
  const int64_t loopC = db_->AddDevice("127.0.0.5");
  db_->AddSensor(parent, "icmp_loss", std::to_string(kNow - 5), "60");
  db_->Run("UPDATE nrvn_s_device_parameter SET last_status='error' WHERE did=" + std::to_string(parent));
  const int64_t c = db_->AddSensor(child, "icmp_rtt", "NULL", "60");
  const int64_t a = db_->AddSensor(loopA, "icmp_rtt", "NULL", "60");
  db_->AddSensor(loopB, "icmp_loss", std::to_string(kNow - 5), "60");
  db_->AddSensor(loopC, "icmp_loss", std::to_string(kNow - 5), "60");
  for (auto [d, p] : {std::pair<int64_t, int64_t>{child, parent}, {loopA, loopB}, {loopB, loopC}, {loopC, loopB}})
    db_->Run("INSERT INTO nrvn_s_dependency (did, parent_did, dsource) VALUES (" + std::to_string(d) + ", " +
             std::to_string(p) + ", 'manual')");
  fake_.rc["icmp_rtt"] = -1;
  PollCycleSummary sum;
  EXPECT_EQ(2, Run(kNow, &sum));
  EXPECT_EQ("suppressed|", Status(c));
  EXPECT_EQ("error|", Status(a)) << "a loop without a down device ends without suppression";
}

NV_PASS_DIALECTS(Upstream);

}  // namespace
