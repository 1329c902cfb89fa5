// The plan version bumps and their failed-bump memory, and a probe's own
// settings (scopes, addresses, flow and update settings), on SQLite and on
// the throwaway MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/central/plans/plan_versions.h"
#include "probes/central/registry/probe_registry.h"
#include "tests/probes/central/plan_test_db.h"

using centraltest::Logged;

namespace {

class PlanVersions : public centraltest::PlanDb {
 protected:
  void SetUp() override {
    PlanDb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Logged([&] { RetryFailedPlanBumps(db()); });  // nothing owed from an earlier test
    ASSERT_EQ(0, PendingPlanBumps());
    ASSERT_EQ(0, CProbeRegistry(db()).EnsureLocalProbeRow("This server", 1000));
    AddProbe(3);
    AddProbe(4);
    AddDevice(10, 1);  // local, no remote vantage
    AddSensor(100, 10, 1);
    AddDevice(20, 3);  // probe 3, one sensor with probe 4 as vantage
    AddSensor(200, 20, 1);
    AddSensor(201, 20, 1, 4);
    AddDevice(30, 4);
    AddSensor(300, 30, 1);
  }
  // A second connection, closed, so that every statement on it fails.
  std::unique_ptr<CDBU> Closed() {
    std::unique_ptr<CDBU> closed = Reconnect();
    closed->DisconnectFromDBServer();
    return closed;
  }
};

TEST_P(PlanVersions, BumpsReachTheRemoteProbesConcerned) {
  struct Step {
    const char* name;
    int (*bump)(CDBU*, int64_t);
    int64_t id;
    int result;
    const char* versions;
  };
  const Step steps[] = {
      {"local device without remote vantage", BumpProbePlanForDevice, 10, 0, "3|0 4|0"},
      {"probe 3's device with a sensor on probe 4", BumpProbePlanForDevice, 20, 0, "3|1 4|1"},
      {"sensor of probe 4's device", BumpProbePlanForSensor, 300, 0, "3|1 4|2"},
      {"vantage sensor bumps its device's probes", BumpProbePlanForSensor, 201, 0, "3|2 4|3"},
      {"unknown sensor", BumpProbePlanForSensor, 999, 0, "3|2 4|3"},
      {"unknown device", BumpProbePlanForDevice, 999, 0, "3|2 4|3"},
      {"device id 0 refused", BumpProbePlanForDevice, 0, 1, "3|2 4|3"},
      {"sensor id -1 refused", BumpProbePlanForSensor, -1, 1, "3|2 4|3"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.result, s.bump(db(), s.id));
    EXPECT_EQ(s.versions, Versions());
  }
  EXPECT_EQ(1, BumpProbePlanForDevice(nullptr, 20));
  EXPECT_EQ(1, BumpProbePlanAll(nullptr));
  EXPECT_EQ(0, BumpProbePlanAll(db()));
  EXPECT_EQ("3|3 4|4", Versions());
  EXPECT_EQ("0", One("SELECT COALESCE(desired_config_version,0) FROM nrvn_s_probe WHERE pbid=1"));

  CProbeRegistry registry(db());
  EXPECT_EQ(0, registry.BumpProbePlan(3));
  EXPECT_EQ(1, registry.BumpProbePlan(0));
  EXPECT_EQ(4, registry.ReadDesiredConfigVersion("probe-3"));
  EXPECT_EQ(0, registry.ReadDesiredConfigVersion("no-such-probe"));
  EXPECT_EQ(0, registry.ReadDesiredConfigVersion(""));
  // Versions beyond 32 bits read whole (the column is bumped in SQL).
  Exec("UPDATE nrvn_s_probe SET desired_config_version=2147483646 WHERE pbid=4");
  EXPECT_EQ(0, registry.BumpProbePlan(4));
  EXPECT_EQ(2147483647, registry.ReadDesiredConfigVersion("probe-4"));
  Exec("UPDATE nrvn_s_probe SET desired_config_version=NULL WHERE pbid=4");
  EXPECT_EQ(0, registry.ReadDesiredConfigVersion("probe-4"));
  EXPECT_EQ(0, registry.BumpProbePlan(4));
  EXPECT_EQ(1, registry.ReadDesiredConfigVersion("probe-4"));
}

TEST_P(PlanVersions, FailedBumpsAreRememberedAndRetriedAsOneAllProbesBump) {
  std::unique_ptr<CDBU> closed = Closed();
  std::string log = Logged([&] { EXPECT_EQ(-1, BumpProbePlanForDevice(closed.get(), 20)); });
  EXPECT_NE(std::string::npos,
            log.find("[db] remote probe plan bump for device 20 failed -- retried at the next probe config poll\n"))
      << log;
  EXPECT_EQ(1, PendingPlanBumps());
  log = Logged([&] { EXPECT_EQ(-1, BumpProbePlanAll(closed.get())); });
  EXPECT_NE(std::string::npos,
            log.find("[db] remote probe plan bump (all probes) failed -- retried at the next probe config poll\n"));
  EXPECT_EQ(2, PendingPlanBumps());
  // A retry over a closed connection owes the same again.
  Logged([&] { EXPECT_EQ(2, RetryFailedPlanBumps(closed.get())); });
  EXPECT_EQ(2, RetryFailedPlanBumps(nullptr));
  EXPECT_EQ("3|0 4|0", Versions());
  // The all-probes bump covers the device: each probe once.
  EXPECT_EQ(0, RetryFailedPlanBumps(db()));
  EXPECT_EQ("3|1 4|1", Versions());
  EXPECT_EQ(0, PendingPlanBumps());
  EXPECT_EQ(0, RetryFailedPlanBumps(db()));
  EXPECT_EQ("3|1 4|1", Versions());

  // A remembered device alone is bumped by itself.
  Logged([&] { BumpProbePlanForDevice(closed.get(), 30); });
  NoteFailedPlanBump(30);  // remembered once
  EXPECT_EQ(1, PendingPlanBumps());
  EXPECT_EQ(0, RetryFailedPlanBumps(db()));
  EXPECT_EQ("3|1 4|2", Versions());

  // A sensor whose device cannot be read re-plans every probe.
  log = Logged([&] { EXPECT_EQ(-1, BumpProbePlanForSensor(closed.get(), 300)); });
  EXPECT_NE(std::string::npos,
            log.find("[db] remote probe plan bump for sensor 300: its device could not be read -- every probe is "
                     "re-planned at the next config poll\n"));
  EXPECT_EQ(1, PendingPlanBumps());
  NoteFailedPlanBump(0);
  EXPECT_EQ(1, PendingPlanBumps());
  EXPECT_EQ(0, RetryFailedPlanBumps(db()));
  EXPECT_EQ("3|2 4|3", Versions());
}

TEST_P(PlanVersions, ScopesAreStoredOnceAndEveryChangeBumpsTheProbe) {
  CProbeRegistry registry(db());
  EXPECT_EQ(0, registry.InsertProbeScope(3, "10.1.0.0/16"));
  EXPECT_EQ(0, registry.InsertProbeScope(3, "10.1.0.0/16"));
  // An address alone is stored as the range the discovery expands.
  EXPECT_EQ(0, registry.InsertProbeScope(3, "10.1.2.3"));
  EXPECT_EQ("3|3 4|0", Versions());
  EXPECT_EQ((std::vector<std::string>{"3|cidr|10.1.0.0/16|ipv4|1", "3|cidr|10.1.2.3/32|ipv4|1"}),
            Rows("SELECT pbid, scope_type, scope_value, address_family, enabled FROM nrvn_s_probe_scope ORDER BY "
                 "scid"));
  // Refusals touch nothing: texts over 128 units (an emoji counts 2), and
  // any text that is no IPv4 address or range, as the local discovery
  // scopes are checked (the discovery sweeps no IPv6 range).
  const std::string units128 = std::string(124, 'a') + "\xF0\x9F\x98\x80" + "bb";
  const std::string units129 = units128 + "c";
  std::string statements;
  db()->SetStatementObserver([](void* user, std::string_view sql, bool, double) {
    *static_cast<std::string*>(user) += std::string(sql) + "\n";
  }, &statements);
  for (const std::string& text : {units129, units128, std::string("fd00::/8"), std::string("10.1.0.0/33"),
                                  std::string("10.1.0/24"), std::string("10.1.0.0/16x"), std::string("")}) {
    EXPECT_EQ(1, registry.InsertProbeScope(4, text)) << text;
  }
  EXPECT_EQ(1, registry.InsertProbeScope(1, "10.0.0.0/8"));
  EXPECT_EQ(1, registry.RemoveProbeScope(0));
  db()->SetStatementObserver(nullptr, nullptr);
  EXPECT_EQ("", statements);
  EXPECT_EQ("3|3 4|0", Versions());

  std::vector<ProbeScopeRow> scopes;
  ASSERT_EQ(0, registry.ReadProbeScopes(3, &scopes));
  ASSERT_EQ(2u, scopes.size());
  EXPECT_LT(scopes[0].scid, scopes[1].scid);
  EXPECT_EQ("10.1.2.3/32", scopes[1].scope_value);
  EXPECT_EQ(1, scopes[1].enabled);

  EXPECT_EQ(0, registry.RemoveProbeScope(99999));  // unknown: nothing bumped
  EXPECT_EQ("3|3 4|0", Versions());
  EXPECT_EQ(0, registry.RemoveProbeScope(scopes[0].scid));
  EXPECT_EQ("3|4 4|0", Versions());
  ASSERT_EQ(0, registry.ReadProbeScopes(3, &scopes));
  ASSERT_EQ(1u, scopes.size());

  // A bump that fails inside the transaction leaves no scope row.
  RefuseOn("nrvn_s_probe", "UPDATE");
  const std::string log = Logged([&] { EXPECT_EQ(-1, registry.InsertProbeScope(3, "192.168.0.0/24")); });
  EXPECT_NE(std::string::npos, log.find("[probe] scope add for probe 3 FAILED: ")) << log;
  EXPECT_NE(std::string::npos, log.find("telling the probe (version bump)")) << log;
  const std::string removeLog = Logged([&] { EXPECT_EQ(-1, registry.RemoveProbeScope(scopes[0].scid)); });
  EXPECT_NE(std::string::npos, removeLog.find("delete FAILED, nothing was deleted")) << removeLog;
  DropRefusal("nrvn_s_probe");
  EXPECT_EQ("0", One("SELECT COUNT(*) FROM nrvn_s_probe_scope WHERE scope_value='192.168.0.0/24'"));
  ASSERT_EQ(0, registry.ReadProbeScopes(3, &scopes));
  EXPECT_EQ(1u, scopes.size());
  EXPECT_EQ("3|4 4|0", Versions());
}

TEST_P(PlanVersions, AddressesFlowAndUpdateSettingsReadAsStored) {
  CProbeRegistry registry(db());
  EXPECT_EQ(0, registry.ReplaceProbeAddresses("probe-3", {"10.0.0.9", "", "10.0.0.2"}, 500));
  std::vector<ProbeAddressRow> addresses;
  ASSERT_EQ(0, registry.ReadProbeAddresses(3, &addresses));
  ASSERT_EQ(2u, addresses.size());
  EXPECT_EQ("10.0.0.2", addresses[0].addr);
  EXPECT_EQ("ipv4", addresses[0].kind);
  EXPECT_EQ(500, addresses[0].updated_at);
  // A beat without addresses keeps them; one with addresses replaces them.
  EXPECT_EQ(0, registry.ReplaceProbeAddresses("probe-3", {}, 600));
  ASSERT_EQ(0, registry.ReadProbeAddresses(3, &addresses));
  EXPECT_EQ(2u, addresses.size());
  EXPECT_EQ(0, registry.ReplaceProbeAddresses("probe-3", {"192.0.2.7"}, 700));
  ASSERT_EQ(0, registry.ReadProbeAddresses(3, &addresses));
  ASSERT_EQ(1u, addresses.size());
  EXPECT_EQ("192.0.2.7", addresses[0].addr);
  EXPECT_EQ(700, addresses[0].updated_at);
  EXPECT_EQ(1, registry.ReplaceProbeAddresses("no-such-probe", {"10.0.0.1"}, 700));
  Exec("INSERT INTO nrvn_s_probe_addr (pbid, addr, kind) VALUES (4, '10.9.9.9', 'ipv4')");
  ASSERT_EQ(0, registry.ReadProbeAddresses(4, &addresses));
  ASSERT_EQ(1u, addresses.size());
  EXPECT_EQ(0, addresses[0].updated_at);

  ProbeFlowSettings flow;
  ASSERT_EQ(0, registry.ReadProbeFlowSettings(3, &flow));
  EXPECT_EQ(0, flow.enable);
  EXPECT_EQ(2055, flow.netflowPort);
  EXPECT_EQ(6343, flow.sflowPort);
  EXPECT_EQ(60, flow.periodS);
  EXPECT_EQ(10, flow.topN);
  EXPECT_EQ(0, flow.shipRaw);
  Exec("UPDATE nrvn_s_probe SET flow_enable=1, flow_nf_port=9995, flow_sf_port=6400, flow_period_s=30, "
       "flow_topn=5, flow_ship_raw=1 WHERE pbid=4");
  ASSERT_EQ(0, registry.ReadProbeFlowSettings(4, &flow));
  EXPECT_EQ(1, flow.enable);
  EXPECT_EQ(9995, flow.netflowPort);
  EXPECT_EQ(6400, flow.sflowPort);
  EXPECT_EQ(30, flow.periodS);
  EXPECT_EQ(5, flow.topN);
  EXPECT_EQ(1, flow.shipRaw);
  EXPECT_EQ(-1, registry.ReadProbeFlowSettings(77, &flow));

  // auto_update NULL counts as on; the guid is bound, never pasted.
  EXPECT_TRUE(registry.ProbeAutoUpdateEnabled("probe-3"));
  Exec("UPDATE nrvn_s_probe SET auto_update=0 WHERE pbid=3");
  EXPECT_FALSE(registry.ProbeAutoUpdateEnabled("probe-3"));
  EXPECT_FALSE(registry.ProbeAutoUpdateEnabled("no-such-probe"));
  EXPECT_FALSE(registry.ProbeAutoUpdateEnabled("x' OR '1'='1"));
  EXPECT_FALSE(registry.ProbeAutoUpdateEnabled(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Dialects, PlanVersions, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         centraltest::DialectName);

}  // namespace
