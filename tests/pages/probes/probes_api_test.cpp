// The probes controller over a real console server (SQLite and MariaDB):
// the gate of every route (no session, each tier, wrong method, cross-site
// POST), the CA certificate, the probe list with its counts and dropped
// readings, and each management action with its bounds, refusals and audit
// row.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "collect/remote/remote_results_store.h"
#include "pages/settings/probes/probe_forms.h"
#include "pages/settings/probes/probes_controller.h"
#include "pages/settings/probes/probes_routes.h"
#include "probes/central/ingest/central_ingest.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

std::string N(int64_t v) { return std::to_string(v); }

// The controller's clock where a test holds it still.
int64_t g_heldNow = 0;
int64_t HeldClock() { return g_heldNow; }

class ProbesApi : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    tokens_ = std::make_unique<CEnrollTokenStore>(Db().Db());
    registry_ = std::make_unique<CProbeRegistry>(Db().Db());
    probes_.SetDatabaseSource([](void* c) { return static_cast<ProbesApi*>(c)->Db().Db(); }, this);
    Wire(0, "");
    size_t n = 0;
    const nv_probes_route_t* r = ProbesRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &probes_, ProbesRouteAccess(r[i]));
    senior_ = SignIn("senior");
  }
  void Wire(uint32_t port, const std::string& caPath, CCentralIngestCDBU* ingest = nullptr) {
    probes_.SetGateway(tokens_.get(), registry_.get(), nullptr, ingest, port, caPath);
  }
  void AddProbe(int64_t pbid, const std::string& name, const std::string& extraCols = "",
                const std::string& extraVals = "") {
    char guid[40];
    snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012lld", static_cast<long long>(pbid));
    Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, enrolled_at" + extraCols +
             ") VALUES (" + N(pbid) + ", '" + guid + "', '" + name + "', 0, 'enrolled', 100" + extraVals + ")");
  }
  int64_t Int(const std::string& sql) { return Db().Scalar(sql); }
  std::string Text(const std::string& sql) { return Db().Text(sql); }
  std::string LastAuditPortable() {
    return Text("SELECT action FROM nrvn_s_audit_log WHERE alid=(SELECT MAX(alid) FROM nrvn_s_audit_log)") + "|" +
           Text("SELECT entity_type FROM nrvn_s_audit_log WHERE alid=(SELECT MAX(alid) FROM nrvn_s_audit_log)") +
           "|" +
           Text("SELECT entity_id FROM nrvn_s_audit_log WHERE alid=(SELECT MAX(alid) FROM nrvn_s_audit_log)") +
           "|" + Text("SELECT detail FROM nrvn_s_audit_log WHERE alid=(SELECT MAX(alid) FROM nrvn_s_audit_log)");
  }
  std::string PostBody(const std::string& uri, const std::string& body) { return Post(uri, senior_, body).body; }

  std::unique_ptr<CEnrollTokenStore> tokens_;
  std::unique_ptr<CProbeRegistry> registry_;
  CWGUIModelViewControllerNV_Probes probes_{nullptr};
  std::string senior_;
};

TEST_P(ProbesApi, EveryRouteChecksItsSessionTierAndMethod) {
  const std::string junior = SignIn("junior");
  const std::string mid = SignIn("mid");
  struct Row {
    const char* uri;
    bool senior;  // needs tier 3
  };
  const Row rows[] = {{"/api/probes", false},           {"/api/probe/token", true},      {"/api/probe/pushcfg", true},
                      {"/api/probe/enable", true},      {"/api/probe/pause", true},      {"/api/probe/autoupdate", true},
                      {"/api/probe/delete", true},      {"/api/probe/scopes", false},    {"/api/probe/flowcfg", true},
                      {"/api/probe/scope/add", true},   {"/api/probe/scope/del", true},  {"/probe/download", true}};
  for (const Row& r : rows) {
    const bool api = std::string(r.uri).rfind("/api/", 0) == 0;
    const std::string method = r.senior && std::string(r.uri) != "/probe/download" ? "POST" : "GET";
    const nv_http_reply_t none = Send(method, r.uri, "", "pbid=2");
    EXPECT_EQ(api ? 401 : 302, none.status) << r.uri;
    for (const std::string* who : {&junior, &mid}) {
      const nv_http_reply_t low = Send(method, r.uri, *who, "pbid=2");
      if (r.senior) {
        EXPECT_EQ(403, low.status) << r.uri;
        if (api) {
          EXPECT_EQ("{\"ok\":false,\"error\":\"requires_senior\"}", low.body) << r.uri;
        }
      } else {
        EXPECT_EQ(200, low.status) << r.uri;
      }
    }
    if (r.senior && api && std::string(r.uri) != "/api/probe/flowcfg") {
      EXPECT_EQ(405, Get(r.uri, senior_).status) << r.uri;
      // A cookie-borne write from another site is refused before it acts.
      EXPECT_EQ(403, Post(r.uri, senior_, "pbid=2", "Origin: http://elsewhere.example\r\n").status) << r.uri;
    }
  }
  // The token route by GET writes nothing; by POST as mid neither.
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_enroll_token"));
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE entity_id='probe'"));
  // The flow route lets every method through to its own answer.
  const nv_http_reply_t flowGet = Get("/api/probe/flowcfg", senior_);
  EXPECT_EQ(405, flowGet.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"POST required\"}", flowGet.body);
  EXPECT_EQ(403, Get("/api/probe/flowcfg", mid).status);
  // The download with the gateway off mints nothing.
  const nv_http_reply_t download = Get("/probe/download?format=msi", senior_);
  EXPECT_EQ(409, download.status);
  EXPECT_EQ(0u, download.body.find("The probe gateway is not enabled.")) << download.body;
  // The script needs no session.
  const nv_http_reply_t script = Get("/nv-probes.js");
  EXPECT_EQ(200, script.status);
  EXPECT_NE(std::string::npos, script.body.find("data-probes-panel"));
}

TEST_P(ProbesApi, CaPemIsHandedOutWithoutSessionOnlyWhenTheGatewayHasOne) {
  const nv_http_reply_t off = Get("/probe/ca.pem");
  EXPECT_EQ(409, off.status);
  EXPECT_EQ("The probe gateway is not enabled on this server, so it has no probe CA certificate to hand out.",
            off.body);
  EXPECT_EQ("nosniff", off.HeaderValue("X-Content-Type-Options"));
  const std::string path = (Db().Dir() / "ca.pem").string();
  Wire(4443, path);
  const nv_http_reply_t missing = Get("/probe/ca.pem");
  EXPECT_EQ(500, missing.status);
  EXPECT_EQ("ca.pem not found -- the gateway has not initialized its PKI yet.", missing.body);
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(path) << pem;
  const nv_http_reply_t ok = Get("/probe/ca.pem");
  EXPECT_EQ(200, ok.status);
  EXPECT_EQ(pem, ok.body);
  EXPECT_EQ("application/x-pem-file", ok.HeaderValue("Content-Type"));
  EXPECT_EQ("attachment; filename=ca.pem", ok.HeaderValue("Content-Disposition"));
  const nv_http_reply_t post = Post("/probe/ca.pem", "", "");
  EXPECT_EQ(405, post.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"GET only\"}", post.body);
}

TEST_P(ProbesApi, ListCarriesProbesCountsAndPendingTokens) {
  const std::string off = Get("/api/probes", senior_).body;
  EXPECT_EQ(0u, off.find("{\"ok\":true,\"gateway_on\":false,\"gateway_port\":0,\"central_version\":\"")) << off;
  EXPECT_NE(std::string::npos, off.find("\"probes\":[]}")) << off;
  // Probe 3 shipped a day of a sensor's readings and three more that the
  // central had not written yet: the oldest three were dropped.
  RemoteResultsStore results;
  CCentralIngestCDBU ingest(Db().Db(), registry_.get(), &results, nullptr, nullptr);
  const int64_t now = time(nullptr);
  const int64_t backlog = RemoteResultsStore::kQueueMaxValues + 3;
  for (int64_t i = 0; i < backlog; ++i) results.StoreReading(3, 9, "uptime", "", "", now - backlog + i, -1, 1.0);
  Wire(4443, "", &ingest);
  AddProbe(2, "site \"a\"", ", last_health, capabilities, flow_period_s, flow_topn, version",
           ", '', '{\"npcap\":false,\"methods\":[\"snmp\"]}', 0, 0, '1.0'");
  AddProbe(3, "site-b", ", last_health, paused, auto_update", ", '{\"at\":5,\"cpu\":12}', 1, 0");
  AddProbe(4, "site-c", ", last_health", ", 'not json'");
  Db().Run("INSERT INTO nrvn_s_probe_addr (pbid, addr, kind, updated_at) VALUES (2, '10.1.0.5', 'ipv4', 1)");
  Db().Run("INSERT INTO nrvn_s_probe_addr (pbid, addr, kind, updated_at) VALUES (2, 'fe80::1', 'ipv6', 1)");
  // d1 by the server and probe 2; d2 by probe 2 alone; d3 by probes 2 and
  // 3 (counted nowhere); d4 monitored by probe 3, found by nobody.
  const int64_t d1 = Db().AddDevice("d1", "10.0.0.1");
  const int64_t d2 = Db().AddDevice("d2", "10.0.0.2");
  const int64_t d3 = Db().AddDevice("d3", "10.0.0.3");
  const int64_t d4 = Db().AddDevice("d4", "10.0.0.4");
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=3 WHERE did=" + N(d4));
  auto seen = [this](int64_t pbid, int64_t did) {
    Db().Run("INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES (" +
             N(pbid) + ", '10.0.0.9', " + N(did) + ", 50)");
  };
  seen(1, d1);
  seen(2, d1);
  seen(2, d2);
  seen(2, d3);
  seen(3, d3);
  const std::string mint = PostBody("/api/probe/token", "");
  ASSERT_EQ(0u, mint.find("{\"ok\":true,\"expires_in\":86400,\"secret\":\"")) << mint;
  const std::string secret = mint.substr(mint.find("\"secret\":\"") + 10, 64);
  EXPECT_EQ(std::string::npos, secret.find_first_not_of("0123456789abcdef"));
  const std::string body = Get("/api/probes", senior_).body;
  EXPECT_EQ(0u, body.find("{\"ok\":true,\"gateway_on\":true,\"gateway_port\":4443,")) << body;
  EXPECT_NE(std::string::npos, body.find("\"kind\":\"token\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"from\":\"127.0.0.1\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"by\":\"senior-user\"")) << body;
  EXPECT_EQ(std::string::npos, body.find(secret)) << "the list never shows a secret";
  EXPECT_NE(std::string::npos, body.find("\"local\":{\"found\":1,\"found_shared\":1},")) << body;
  EXPECT_NE(std::string::npos,
            body.find("{\"pbid\":2,\"guid\":\"00000000-0000-4000-8000-000000000002\",\"name\":\"site \\\"a\\\"\","
                      "\"status\":\"enrolled\",\"version\":\"1.0\",\"last_seen_at\":0,\"enrolled_at\":100,"
                      "\"last_acked_seq\":0,\"health\":{},\"capabilities\":{\"npcap\":false,\"methods\":[\"snmp\"]},"
                      "\"addrs\":[\"10.1.0.5\",\"fe80::1\"],\"flow\":{\"enable\":false,\"nf_port\":2055,"
                      "\"sf_port\":6343,\"period_s\":60,\"topn\":10,\"ship_raw\":false},\"paused\":false,"
                      "\"auto_update\":true,\"added_places\":0,\"readings_dropped\":0,\"counts\":{"
                      "\"found_only\":1,\"found_shared\":1,\"monitored\":0}}"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\"health\":{\"at\":5,\"cpu\":12},\"capabilities\":{},\"addrs\":[]")) << body;
  EXPECT_NE(std::string::npos, body.find("\"paused\":true,\"auto_update\":false,\"added_places\":0,"
                                         "\"readings_dropped\":3,\"counts\":{"
                                         "\"found_only\":0,\"found_shared\":0,\"monitored\":1}}"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\"name\":\"site-c\",\"status\":\"enrolled\",\"version\":\"\","
                                         "\"last_seen_at\":0,\"enrolled_at\":100,\"last_acked_seq\":0,"
                                         "\"health\":{}"))
      << body;
  // The mint's audit row holds the mint detail only.
  EXPECT_EQ("settings.save|setting|probe|minted a probe enrollment token (24h) (from 127.0.0.1)",
            LastAuditPortable());
  EXPECT_EQ(std::string::npos, LastAuditPortable().find(secret));
}

// The pollers share one list for a few seconds, whatever their account,
// and every management action and enrolment shows on the very next list.
TEST_P(ProbesApi, ListIsSharedUntilAnActionOrEnrolmentChangesIt) {
  g_heldNow = time(nullptr);
  probes_.SetClock(HeldClock);
  Wire(4443, "");
  AddProbe(2, "p2");
  AddProbe(3, "p3");
  const std::string first = Get("/api/probes", senior_).body;
  ASSERT_NE(std::string::npos, first.find("\"name\":\"p3\"")) << first;
  Db().Run("UPDATE nrvn_s_probe SET pbname='renamed' WHERE pbid=3");
  EXPECT_EQ(first, Get("/api/probes", SignIn("junior")).body) << "a change behind the console waits its few seconds";
  g_heldNow += CProbesListShare::kFreshSeconds;
  EXPECT_NE(std::string::npos, Get("/api/probes", senior_).body.find("\"name\":\"renamed\""));
  struct Case {
    const char* uri;
    const char* body;
    const char* text;  // in the next list
    bool present;
  };
  const Case cases[] = {
      {"/api/probe/pause", "pbid=2&on=1", "\"paused\":true", true},
      {"/api/probe/pause", "pbid=2&on=0", "\"paused\":true", false},
      {"/api/probe/autoupdate", "pbid=2&on=0", "\"auto_update\":false", true},
      {"/api/probe/enable", "pbid=2&on=0", "\"status\":\"disabled\"", true},
      {"/api/probe/enable", "pbid=2&on=1", "\"status\":\"disabled\"", false},
      {"/api/probe/flowcfg", "pbid=2&enable=1&nf_port=2056", "\"nf_port\":2056", true},
      {"/api/probe/token", "", "\"kind\":\"token\"", true},
      {"/api/probe/delete", "pbid=3", "\"pbid\":3,", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + c.body);
    const std::string before = Get("/api/probes", senior_).body;  // the list its pollers share now
    EXPECT_EQ(!c.present, before.find(c.text) != std::string::npos) << before;
    EXPECT_NE(std::string::npos, PostBody(c.uri, c.body).find("\"ok\":true"));
    const std::string after = Get("/api/probes", senior_).body;
    EXPECT_EQ(c.present, after.find(c.text) != std::string::npos) << after;
  }
  int64_t pbid = 0;
  ASSERT_EQ(0, registry_->RegisterEnrolledProbe("00000000-0000-4000-8000-000000000009", nullptr, 0, "enrolled-now",
                                                g_heldNow, &pbid));
  EXPECT_NE(std::string::npos, Get("/api/probes", senior_).body.find("\"name\":\"enrolled-now\""));
}

TEST_P(ProbesApi, TogglesTakeOnlyOneAsOnRefuseTheLocalProbeAndAuditEachWrite) {
  AddProbe(2, "p2");
  struct Case {
    const char* uri;
    const char* body;
    const char* answer;
    const char* check;  // SQL whose value is expected
    int64_t value;
    const char* detail;  // empty: no audit row written
  };
  const Case cases[] = {
      {"/api/probe/enable", "pbid=2&on=0", "{\"ok\":true}",
       "SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=2 AND status='disabled'", 1, "disabled probe 2"},
      {"/api/probe/enable", "pbid=2&on=1", "{\"ok\":true}",
       "SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=2 AND status='enrolled'", 1, "enabled probe 2"},
      {"/api/probe/enable", "pbid=2&on=true", "{\"ok\":true}",
       "SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid=2 AND status='disabled'", 1, "disabled probe 2"},
      {"/api/probe/pause", "pbid=2&on=1", "{\"ok\":true}", "SELECT paused FROM nrvn_s_probe WHERE pbid=2", 1,
       "paused probe 2"},
      {"/api/probe/pause", "pbid=2&on=true", "{\"ok\":true}", "SELECT paused FROM nrvn_s_probe WHERE pbid=2", 0,
       "resumed probe 2"},
      {"/api/probe/autoupdate", "pbid=2&on=true", "{\"ok\":true}", "SELECT auto_update FROM nrvn_s_probe WHERE pbid=2",
       0, "disabled auto-update on probe 2"},
      {"/api/probe/autoupdate", "pbid=2&on=1", "{\"ok\":true}", "SELECT auto_update FROM nrvn_s_probe WHERE pbid=2", 1,
       "enabled auto-update on probe 2"},
      {"/api/probe/enable", "pbid=1&on=0", "{\"ok\":false,\"error\":\"unknown probe\"}",
       "SELECT COUNT(*) FROM nrvn_s_probe WHERE status='disabled' AND pbid=1", 0, ""},
      {"/api/probe/pause", "pbid=1&on=1", "{\"ok\":false,\"error\":\"unknown probe\"}",
       "SELECT COUNT(*) FROM nrvn_s_probe WHERE paused=1 AND pbid=1", 0, ""},
      {"/api/probe/autoupdate", "pbid=1&on=1", "{\"ok\":false,\"error\":\"unknown probe\"}", "SELECT 0", 0, ""},
      {"/api/probe/delete", "pbid=1", "{\"ok\":false,\"error\":\"unknown probe\"}", "SELECT 0", 0, ""},
      {"/api/probe/pushcfg", "pbid=", "{\"ok\":false,\"error\":\"unknown probe\"}", "SELECT 0", 0, ""},
      {"/api/probe/pushcfg", "pbid=0", "{\"ok\":false,\"error\":\"unknown probe\"}", "SELECT 0", 0, ""},
      {"/api/probe/pushcfg", "pbid=1", "{\"ok\":true,\"applies\":\"within ~20s on a connected probe\"}", "SELECT 0", 0,
       "pushed configuration to probe 1"},
      {"/api/probe/pushcfg", "pbid=2", "{\"ok\":true,\"applies\":\"within ~20s on a connected probe\"}",
       "SELECT desired_config_version FROM nrvn_s_probe WHERE pbid=2", 3, "pushed configuration to probe 2"},
  };
  for (const Case& c : cases) {
    const int64_t before = Int("SELECT COUNT(*) FROM nrvn_s_audit_log");
    EXPECT_EQ(c.answer, PostBody(c.uri, c.body)) << c.uri << " " << c.body;
    EXPECT_EQ(c.value, Int(c.check)) << c.uri << " " << c.body;
    if (*c.detail) {
      EXPECT_EQ(std::string("settings.save|setting|probe|") + c.detail, LastAuditPortable()) << c.body;
    } else {
      EXPECT_EQ(before, Int("SELECT COUNT(*) FROM nrvn_s_audit_log")) << c.uri << " " << c.body;
    }
  }
  // Two pauses and one push raised the plan version; enable and
  // auto-update did not.
  EXPECT_EQ(3, Int("SELECT desired_config_version FROM nrvn_s_probe WHERE pbid=2"));
}

TEST_P(ProbesApi, FlowSettingsAreHeldToTheirBounds) {
  AddProbe(2, "p2");
  struct Case {
    const char* body;
    const char* answer;
    int64_t nf, sf, period, topn, enable;
  };
  const Case cases[] = {
      {"pbid=2&enable=true&period_s=10&topn=0", "{\"ok\":true}", 2055, 6343, 30, 10, 1},
      {"pbid=2&period_s=0&topn=500", "{\"ok\":true}", 2055, 6343, 60, 200, 1},
      {"pbid=2&period_s=5000&nf_port=70000&sf_port=-1", "{\"ok\":true}", 2055, 6343, 3600, 200, 1},
      {"pbid=2&enable=1&nf_port=0&sf_port=0",
       "{\"ok\":false,\"error\":\"enable needs at least one listener port\",\"message\":\"Nothing was saved: flow "
       "collection needs a NetFlow or an sFlow port.\"}",
       2055, 6343, 3600, 200, 1},
      {"pbid=2&enable=yes&nf_port=0&sf_port=9000", "{\"ok\":true}", 0, 9000, 3600, 200, 0},
      {"pbid=1&enable=0", "{\"ok\":false,\"error\":\"bad probe\"}", 0, 9000, 3600, 200, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, PostBody("/api/probe/flowcfg", c.body)) << c.body;
    EXPECT_EQ(c.nf, Int("SELECT flow_nf_port FROM nrvn_s_probe WHERE pbid=2")) << c.body;
    EXPECT_EQ(c.sf, Int("SELECT flow_sf_port FROM nrvn_s_probe WHERE pbid=2")) << c.body;
    EXPECT_EQ(c.period, Int("SELECT flow_period_s FROM nrvn_s_probe WHERE pbid=2")) << c.body;
    EXPECT_EQ(c.topn, Int("SELECT flow_topn FROM nrvn_s_probe WHERE pbid=2")) << c.body;
    EXPECT_EQ(c.enable, Int("SELECT flow_enable FROM nrvn_s_probe WHERE pbid=2")) << c.body;
  }
  EXPECT_EQ("settings.save|setting|probe|flow collection off on probe 2 (netflow 0, sflow 9000)", LastAuditPortable());
  EXPECT_EQ(4, Int("SELECT desired_config_version FROM nrvn_s_probe WHERE pbid=2"));
}

TEST_P(ProbesApi, ScopesAreBoundedListedWithoutQuotesAndRemoved) {
  AddProbe(2, "p2");
  std::string astral;
  for (int i = 0; i < 64; ++i) astral += "\xF0\x9F\x98\x80";
  std::string astralForm;
  for (unsigned char c : astral) {
    char b[4];
    snprintf(b, sizeof b, "%%%02X", c);
    astralForm += b;
  }
  const std::string tooLong(129, '1');
  auto notARange = [](const std::string& shown) {
    return "{\"ok\":false,\"error\":\"bad scope\",\"message\":\"\u201c" + shown +
           "\u201d is not a network range: give an IPv4 address or a range such as 10.20.0.0/24.\"}";
  };
  struct Case {
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"pbid=2&cidr=" + tooLong,
       "{\"ok\":false,\"error\":\"too_long\",\"field\":\"scan range\",\"message\":\"The scan range is too long (128 "
       "characters at most).\"}"},
      // 64 characters beyond the Basic Multilingual Plane count 128: not too
      // long, but no range either.
      {"pbid=2&cidr=" + astralForm, notARange(astral)},
      {"pbid=2&cidr=+++%0D%0A", "{\"ok\":false,\"error\":\"bad scope\"}"},
      {"pbid=1&cidr=10.0.0.0/8", "{\"ok\":false,\"error\":\"bad scope\"}"},
      {"pbid=2&cidr=++10.2.0.0%2F16%22x%0A", notARange("10.2.0.0/16\\\"x")},
      {"pbid=2&cidr=fd00::%2F8", notARange("fd00::/8")},
      {"pbid=2&cidr=10.2.0.0%2F33", notARange("10.2.0.0/33")},
      {"pbid=2&cidr=lab%20net", notARange("lab net")},
      {"pbid=2&cidr=10.2.0.0%2F16",
       "{\"ok\":false,\"error\":\"scope_too_large\",\"message\":\"The range 10.2.0.0/16 holds 65,534 addresses, and a "
       "sweep takes 4,096 of one range at most (a /20): split it into ranges of that size or smaller.\"}"},
      {"pbid=2&cidr=++10.2.0.0%2F20%0D%0A", "{\"ok\":true}"},
      {"pbid=2&cidr=10.3.0.9", "{\"ok\":true}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, PostBody("/api/probe/scope/add", c.body)) << c.body;
  EXPECT_EQ("settings.save|setting|probe|added scope 10.3.0.9/32 to probe 2", LastAuditPortable());
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_probe_scope"));
  // Rows stored before scopes were checked: listed with their problem, a
  // quote dropped from the text.
  Db().Run("INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) VALUES (2, "
           "'cidr', 'lab \"net\"', 'ipv4', 1)");
  Db().Run("INSERT INTO nrvn_s_probe_scope (pbid, scope_type, scope_value, address_family, enabled) VALUES (2, "
           "'cidr', '10.9.9.9', 'ipv4', 1)");
  std::vector<int64_t> ids;
  ASSERT_GE(CDBU::SelectInt64List(Db().Db(), "SELECT scid FROM nrvn_s_probe_scope ORDER BY scid", &ids), 0);
  ASSERT_EQ(4u, ids.size());
  const std::string problem = ",\"problem\":\"not a network range the probe can sweep; the probe skips it\"";
  EXPECT_EQ("{\"ok\":true,\"scopes\":[{\"scid\":" + N(ids[0]) + ",\"cidr\":\"10.2.0.0/20\"},{\"scid\":" + N(ids[1]) +
                ",\"cidr\":\"10.3.0.9/32\"},{\"scid\":" + N(ids[2]) + ",\"cidr\":\"lab net\"" + problem +
                "},{\"scid\":" + N(ids[3]) + ",\"cidr\":\"10.9.9.9\"" + problem + "}]}",
            Get("/api/probe/scopes?pbid=2", SignIn("junior")).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"unknown probe\"}", Get("/api/probe/scopes?pbid=1", senior_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"unknown probe\"}", Get("/api/probe/scopes", senior_).body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"bad scope\"}", PostBody("/api/probe/scope/del", "scid=0"));
  EXPECT_EQ("{\"ok\":true}", PostBody("/api/probe/scope/del", "scid=" + N(ids[0])));
  EXPECT_EQ("settings.save|setting|probe|deleted probe scope " + N(ids[0]), LastAuditPortable());
  EXPECT_EQ(3, Int("SELECT COUNT(*) FROM nrvn_s_probe_scope"));
  EXPECT_EQ(3, Int("SELECT desired_config_version FROM nrvn_s_probe WHERE pbid=2"));
}

TEST_P(ProbesApi, DeleteCountsKeptPlacesAndTheDevicesLeftToReassign) {
  const int64_t pid = Db().AddType("snmp", "cpu_load", "CPU load");
  const int64_t dev = Db().AddDevice("d", "10.0.0.1");
  const int64_t primary = Db().AddSensor(dev, pid, 60);
  auto place = [&](int64_t pbid) {
    Db().Run("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, rate_state, "
             "enabled, last_status, primary_dpid, vantage_pbid) VALUES (" + N(dev) + ", " + N(pid) + ", 60, '', '', "
             "1, 'ok', " + N(primary) + ", " + N(pbid) + ")");
  };
  AddProbe(2, "one");
  AddProbe(3, "three");
  AddProbe(4, "owner");
  place(2);
  for (int i = 0; i < 3; ++i) place(3);
  const int64_t owned = Db().AddDevice("owned", "10.0.0.2");
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=4 WHERE did=" + N(owned));
  EXPECT_EQ("{\"ok\":true,\"vantages_kept\":1,\"devices_owned\":0,\"message\":\"1 sensor was also monitored from this "
            "probe. Those added places are kept and stopped (not judged) until they are removed.\"}",
            PostBody("/api/probe/delete", "pbid=2"));
  EXPECT_EQ("device.remove|setting|probe|deleted probe 2; 1 added vantage of sensors kept, stopped",
            LastAuditPortable());
  const std::string three = PostBody("/api/probe/delete", "pbid=3");
  EXPECT_EQ(0u, three.find("{\"ok\":true,\"vantages_kept\":3,\"devices_owned\":0,\"message\":\"3 sensors were also"))
      << three;
  EXPECT_EQ("device.remove|setting|probe|deleted probe 3; 3 added vantages of sensors kept, stopped",
            LastAuditPortable());
  EXPECT_EQ("{\"ok\":true,\"devices_owned\":1,\"message\":\"1 device(s) were monitored by this probe: their sensors "
            "are not judged until you reassign them.\"}",
            PostBody("/api/probe/delete", "pbid=4"));
  EXPECT_EQ("device.remove|setting|probe|deleted probe 4; 1 monitored device(s) left to reassign", LastAuditPortable());
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_probe WHERE pbid>1"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"unknown probe\"}", PostBody("/api/probe/delete", "pbid=0"));
}

NV_ENGINE_DIALECTS(ProbesApi);

TEST(ProbeForms, ReadersFollowTheirRules) {
  EXPECT_EQ(2147483647, ProbeFormInt32("99999999999"));
  EXPECT_EQ(-5, ProbeFormInt32("  -5x"));
  EXPECT_EQ(0, ProbeFormInt32("x"));
  EXPECT_TRUE(ProbeFormFlag("1", false));
  EXPECT_FALSE(ProbeFormFlag("true", false));
  EXPECT_TRUE(ProbeFormFlag("true", true));
  EXPECT_EQ("a b", TrimProbeScope("  a b \r\n "));
  EXPECT_EQ("\ta", TrimProbeScope("\ta"));
  EXPECT_EQ("ab", ProbeScopeListText("a\"\\\x01" "b"));
  std::string escaped;
  JsonEscapeTo("a\"\\\n\x7f\xc3\xa9", &escaped);
  EXPECT_EQ("a\\\"\\\\\\u000a\x7f\xc3\xa9", escaped);
}

}  // namespace
