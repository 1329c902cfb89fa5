// The flows write and settings APIs on a real console server over SQLite and
// MariaDB, with the junior, mid and senior sessions: the flow collection
// settings' read (values, sources, live listeners, drift from norvand.cnf,
// probes, store size, hourly history, the rules on request) and save (what
// changes, what applies at once, what needs a restart, refusals), the
// exporter overrides and the application rules through their routes.
#include <gtest/gtest.h>

#include <string>

#include "flows/flow_store.h"
#include "flows/gate/flow_gate.h"
#include "pages/flows/flow_app_rules.h"
#include "pages/flows/flows_controller.h"
#include "pages/flows/flows_routes.h"
#include "telemetry/listener_registry.h"
#include "tests/pages/console_pages_fixture.h"
#include "tests/storage/db_test_peer.h"

namespace {

using pagestest::ConsolePages;

class FlowsWriteApi : public ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    flows_.SetDatabaseSource([](void* c) { return static_cast<FlowsWriteApi*>(c)->Db().Db(); }, this);
    ASSERT_EQ(0, store_.Open((Db().Dir() / "flows.db").string()));
    flows_.SetFlowStore(&store_);
    size_t n = 0;
    const nv_flows_route_t* r = FlowsRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &flows_, FlowsRouteAccess(r[i]));
    ClearListenerRegistry();
    FlowGateResetForTest();
    FlowGateInit(Db().Db());
    FlowAppRulesResetStatusForTest();
  }
  void TearDown() override {
    if (server_) server_->Stop();
    FlowGateResetForTest();
    store_.Close();
    ConsolePages::TearDown();
  }
  std::string Row(const std::string& sql) {
    const auto rows = dbtest::Rows(Db().Db(), sql);
    return rows.empty() ? "<none>" : rows[0];
  }
  static bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

  FlowStore store_;
  CWGUIModelViewControllerNV_Flows flows_{nullptr};
};

TEST_P(FlowsWriteApi, SettingsReadShowsSourcesListenersDriftAndTheRulesOnRequest) {
  const std::string senior = SignIn("senior");
  for (const char* sql : {"INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_topn', '60')",
                          "INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_retention_days', '120')",
                          "INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_hourly_days', '90')",
                          "INSERT INTO nrvn_s_appstate (k, v) VALUES ('flow_bind', '10.0.0.5')",
                          "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable, flow_nf_port) "
                          "VALUES (2, 'p2', 'branch \"east\"', 0, 'disabled', 1, 9995)",
                          "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, flow_enable) VALUES (3, "
                          "'p3', 'no flows', 0, 'online', 0)"})
    Db().Run(sql);
  FlowListenerConfig config;
  FlowListenerConfigInit(&config);
  config.nf_port = 0;
  config.sf_port = 6343;
  config.cnf.topn = 80;
  config.cnf.nf_port = 2055;
  config.cnf.present_mask = 0x09;  // flowlistenport, flowtopn
  config.host_name = "collector-1";
  config.export_target = "192.0.2.1";
  flows_.SetListenerConfig(config);
  ListenerRegistryUpdate("netflow", "netflow", 2055, 1, 1700000000, "");
  ListenerRegistryUpdate("sflow", "sflow", 6343, 0, 1700000001, "address in use");

  const nv_http_reply_t r = Get("/api/flows/settings", senior);
  ASSERT_EQ(200, r.status);
  const std::string& b = r.body;
  EXPECT_EQ(b.find("{\"ok\":true,\"values\":{\"flow_nf_port\":2055,\"flow_sf_port\":6343,\"flow_bind\":\"10.0.0.5\","
                   "\"flow_topn\":60,\"flow_retention_days\":120,\"flow_advertise\":\"\",\"flow_store_max_mb\":0,"
                   "\"flow_hourly_days\":90},\"sources\":{\"flow_nf_port\":\"norvand.cnf\",\"flow_sf_port\":\"default\","
                   "\"flow_bind\":\"settings\",\"flow_topn\":\"settings\",\"flow_retention_days\":\"settings\","
                   "\"flow_advertise\":\"default\",\"flow_store_max_mb\":\"default\",\"flow_hourly_days\":\"settings\"},"
                   "\"live\":{\"netflow\":{\"port\":0,\"bound\":-1,\"since\":0,\"detail\":\"\"},\"sflow\":{\"port\":"
                   "6343,\"bound\":0,\"since\":1700000001,\"detail\":\"address in use\"}},"
                   "\"running\":{\"nf_port\":0,\"sf_port\":6343,\"bind\":\"\"},\"restart_needed\":true,"
                   "\"cnf_drift\":[{\"key\":\"flow_topn\",\"cnf_key\":\"flowtopn\",\"cnf\":\"80\",\"node\":"
                   "\"collector-1\"}],\"probes\":[{\"pbid\":2,\"name\":\"branch \\\"east\\\"\",\"nf_port\":9995,"
                   "\"sf_port\":6343}],\"probes_failed\":false,\"store_mb\":"),
            0u)
      << b;
  EXPECT_EQ(b.substr(b.find(",\"hourly_in_force_days\"")),
            ",\"hourly_in_force_days\":120,\"hourly_clamped\":true,\"store_max_mb\":2048}");
  const int64_t mb = (store_.FileBytes() + 524288) / 1048576;
  EXPECT_TRUE(Has(b, "\"store_mb\":" + std::to_string(mb) + ",")) << b;

  // the rules only when asked, before the last brace
  EXPECT_FALSE(Has(Get("/api/flows/settings?apps=0", senior).body, "\"apps\""));
  const std::string apps = Get("/api/flows/settings?apps=1", senior).body;
  EXPECT_EQ(apps.substr(0, apps.size() - 1), b.substr(0, b.size() - 1) + FlowAppRulesJson(Db().Db()));
  EXPECT_EQ(apps.back(), '}');

  // the tiers below senior are refused
  for (const char* tier : {"junior", "mid"}) {
    const nv_http_reply_t low = Get("/api/flows/settings", SignIn(tier));
    EXPECT_EQ(403, low.status) << tier;
    EXPECT_TRUE(Has(low.body, "requires_senior")) << low.body;
  }

  // an unreadable database
  Db().Run("DROP TABLE nrvn_s_appstate");
  EXPECT_EQ(Get("/api/flows/settings", senior).body,
            "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"The flow collection settings could not be read. "
            "Reload the page before saving.\"}");
}

TEST_P(FlowsWriteApi, SettingsSaveStoresAppliesAndSaysWhatNeedsARestart) {
  const std::string senior = SignIn("senior");
  FlowListenerConfig config;
  FlowListenerConfigInit(&config);
  config.nf_port = 2055;
  config.sf_port = 6343;
  config.export_target = "192.0.2.1";
  config.other_udp = {{"syslog UDP port", "sysloglistenport", 514}};
  flows_.SetListenerConfig(config);
  flows_.SetExportTarget("old", 1);

  // no flow field, or every field as it is: nothing changed, nothing stored,
  // so no value is pinned to what norvand.cnf or the default gave
  nv_http_reply_t r = Post("/api/flows/settings/save", senior, "other=1");
  EXPECT_EQ(r.body, "{\"ok\":true,\"changed\":[],\"applied\":[],\"restart_needed\":false}");
  r = Post("/api/flows/settings/save", senior, "flow_nf_port=2055&flow_sf_port=6343&flow_bind=&flow_topn=50&"
           "flow_retention_days=0&flow_advertise=&flow_store_max_mb=0&flow_hourly_days=0");
  EXPECT_EQ(r.body, "{\"ok\":true,\"changed\":[],\"applied\":[],\"restart_needed\":false}");
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'"));
  EXPECT_EQ(0, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE action='settings.save'"));
  std::string target;
  int32_t targetSet = -1;
  flows_.ListenerPorts(nullptr, nullptr, &target, &targetSet);
  EXPECT_EQ(target, "192.0.2.1");
  EXPECT_EQ(targetSet, 0);

  // a port needs a restart; talkers per minute and the target apply at once
  r = Post("/api/flows/settings/save", senior, "flow_nf_port=0&flow_topn=20&flow_advertise=flows.example");
  EXPECT_EQ(r.body, "{\"ok\":true,\"changed\":[\"flow_nf_port\",\"flow_topn\",\"flow_advertise\"],\"applied\":["
                    "\"flow_topn\",\"flow_advertise\"],\"restart_needed\":true}");
  EXPECT_EQ(store_.TopTalkersPerMinute(), 20);
  EXPECT_EQ(3, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_appstate WHERE k LIKE 'flow_%'")) << "the changed keys only";
  EXPECT_EQ(Row("SELECT uid, action, entity_type, entity_id, detail FROM nrvn_s_audit_log WHERE "
                "action='settings.save'"),
            "3|settings.save|setting|flow collection|Flow collection settings saved by console user 'senior-user': "
            "NetFlow/IPFIX UDP port '2055' -> '0'; talkers kept per minute '50' -> '20'; export target address '' -> "
            "'flows.example'");
  flows_.ListenerPorts(nullptr, nullptr, &target, &targetSet);
  EXPECT_EQ(target, "flows.example");
  EXPECT_EQ(targetSet, 1);
  EXPECT_TRUE(Has(Get("/api/flows/settings", senior).body, "\"restart_needed\":true"));

  r = Post("/api/flows/settings/save", senior, "flow_retention_days=30&flow_store_max_mb=64&flow_hourly_days=10");
  EXPECT_EQ(r.body, "{\"ok\":true,\"changed\":[\"flow_retention_days\",\"flow_store_max_mb\",\"flow_hourly_days\"],"
                    "\"applied\":[\"flow_retention_days\",\"flow_store_max_mb\",\"flow_hourly_days\"],"
                    "\"restart_needed\":true}");
  EXPECT_EQ(store_.RetentionDays(), 30);
  EXPECT_EQ(store_.HourlyDays(), 30);  // the minute history is longer than the hourly asked for
  EXPECT_EQ(store_.SizeCeilingBytes(), 64LL * 1048576);

  // refusals store nothing
  const int64_t audits = Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log");
  struct Refusal {
    const char* body;
    const char* field;
    const char* message;
  };
  const Refusal refusals[] = {
      {"flow_topn=", "flow_topn", "Talkers kept per minute must be a number from 1 to 200."},
      {"flow_nf_port=", "flow_nf_port",
       "The NetFlow/IPFIX UDP port must be a number from 0 to 65535 (0 turns the listener off)."},
      {"flow_topn=30&flow_store_max_mb=32", "flow_store_max_mb",
       "The storage ceiling must be a number of megabytes from 64 to 1048576, or 0 for the default of 2048 MB."},
      // two listeners on one UDP port: refused, naming both
      {"flow_nf_port=6343", "flow_nf_port",
       "The sFlow UDP port and the NetFlow/IPFIX UDP port are both 6343: two listeners cannot share one UDP port. "
       "Give each its own port, or 0 to turn one off."},
      {"flow_nf_port=2056&flow_sf_port=514", "flow_sf_port",
       "The sFlow UDP port 514 is the syslog UDP port too (sysloglistenport in norvand.cnf): two listeners cannot "
       "share one UDP port. Give the sFlow listener another port, or 0 to turn it off."},
  };
  for (const Refusal& f : refusals) {
    EXPECT_EQ(Post("/api/flows/settings/save", senior, f.body).body,
              std::string("{\"ok\":false,\"error\":\"bad_value\",\"field\":\"") + f.field + "\",\"message\":\"" +
                  f.message + "\"}");
  }
  EXPECT_EQ(store_.TopTalkersPerMinute(), 20);
  EXPECT_EQ(Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log"), audits);
  EXPECT_EQ(Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='flow_topn'"), "20");

  // empty texts are taken where they mean the fallback
  r = Post("/api/flows/settings/save", senior, "flow_bind=&flow_advertise=");
  EXPECT_EQ(r.body, "{\"ok\":true,\"changed\":[\"flow_advertise\"],\"applied\":[\"flow_advertise\"],"
                    "\"restart_needed\":true}");
  flows_.ListenerPorts(nullptr, nullptr, &target, &targetSet);
  EXPECT_EQ(target, "192.0.2.1");

  // a failed write stores nothing and leaves the target
  if (GetParam() == CDBU::kMysql)
    Db().Run("CREATE TRIGGER nvt_refuse BEFORE INSERT ON nrvn_s_audit_log FOR EACH ROW SIGNAL SQLSTATE '45000' SET "
             "MESSAGE_TEXT = 'refused by the test'");
  else
    Db().Run("CREATE TRIGGER nvt_refuse BEFORE INSERT ON nrvn_s_audit_log BEGIN SELECT RAISE(ABORT, 'refused by the "
             "test'); END");
  r = Post("/api/flows/settings/save", senior, "flow_topn=99&flow_advertise=other.example");
  EXPECT_EQ(r.body, "{\"ok\":false,\"error\":\"save_failed\",\"message\":\"Nothing was saved: the audit row failed. "
                    "Try again.\"}");
  EXPECT_EQ(Db().Text("SELECT v FROM nrvn_s_appstate WHERE k='flow_topn'"), "20");
  EXPECT_EQ(store_.TopTalkersPerMinute(), 20);
  flows_.ListenerPorts(nullptr, nullptr, &target, &targetSet);
  EXPECT_EQ(target, "192.0.2.1");
}

TEST_P(FlowsWriteApi, ExporterOverridesAndRulesAnswerThroughTheirRoutes) {
  const std::string junior = SignIn("junior");
  const std::string mid = SignIn("mid");
  const std::string senior = SignIn("senior");
  nv_http_reply_t r = Post("/api/flows/exporter/collect", junior, "addr=10.0.0.9&collect=0");
  EXPECT_EQ(403, r.status);
  EXPECT_TRUE(Has(r.body, "requires_mid")) << r.body;
  r = Post("/api/flows/exporter/collect", mid, "addr=10.0.0.9&collect=0");
  EXPECT_EQ(r.body, "{\"ok\":true,\"addr\":\"10.0.0.9\",\"collect\":0,\"changed\":true,\"applied\":true}");
  EXPECT_EQ(FlowGateSettings().at("10.0.0.9").collect, 0);
  EXPECT_EQ(Row("SELECT uid, detail FROM nrvn_s_audit_log WHERE entity_id='flow exporter 10.0.0.9'"),
            "2|Flow exporter 10.0.0.9 saved by console user 'mid-user': collection 'on' -> 'off'");
  EXPECT_EQ(403, Post("/api/flows/exporter/sampling", mid, "addr=10.0.0.9&rate=10").status);
  r = Post("/api/flows/exporter/sampling", senior, "addr=10.0.0.9&rate=10");
  EXPECT_EQ(r.body, "{\"ok\":true,\"addr\":\"10.0.0.9\",\"sampling\":10,\"changed\":true,\"applied\":true}");
  EXPECT_EQ(FlowGateSettings().at("10.0.0.9").sampling, 10u);

  EXPECT_EQ(403, Post("/api/flows/apprule", mid, "op=save&name=bench&spec=tcp/5001").status);
  // the rules share the table with the exporter row above (flid 1)
  r = Post("/api/flows/apprule", senior, "op=save&name=bench&spec=tcp%2F5001&note=load+test");
  EXPECT_EQ(r.body, "{\"ok\":true,\"changed\":1,\"applied\":true,\"rules\":1,\"flid\":2,\"message\":\"Saved. Traffic "
                    "that arrives from now on is counted under bench; minutes already stored keep the application "
                    "they were counted under.\"}");
  EXPECT_EQ(Row("SELECT subject, svalue, seq, detail, updated_by FROM nrvn_s_flow_list WHERE kind='app'"),
            "bench|tcp/5001|10|load test|3");
  const std::string apps = Get("/api/flows/settings?apps=1", senior).body;
  EXPECT_TRUE(Has(apps, ",\"apps\":{\"rules\":[{\"flid\":2,\"name\":\"bench\",\"spec\":\"tcp/5001\",\"on\":1,"
                        "\"seq\":10,\"note\":\"load test\"}],\"read_failed\":false,\"max\":256,\"items_max\":32,"
                        "\"in_force\":{\"loaded\":true,"))
      << apps;
}

NV_ENGINE_DIALECTS(FlowsWriteApi);

}  // namespace
