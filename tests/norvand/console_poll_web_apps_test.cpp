// A console run polls the web application sensors in its own loopback-only
// namespace: a login journey and a language-model endpoint (behind the
// device's HTTP bearer credential) on nginx, a node exporter's load, and a
// certificate-transparency search answered by nginx; each is written back
// ok with its value after the first cycle.
#include <filesystem>
#include <fstream>

#include "collectors/net/net_collectors.h"
#include "inventory/credentials/api_credential.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

class ConsolePollWebAppsTest : public nvtest::ConsolePollFixture {
 protected:
  // The settings an operator gives the catalog's sensor type.
  void EditType(const std::string& code, const std::string& settings) {
    const std::string sql =
        "UPDATE nrvn_s_parameter_def SET collection_config='" + settings + "' WHERE code='" + code + "'";
    ASSERT_EQ(1, db_->Update(sql.c_str(), -1)) << db_->LastErrorText();
  }
  // The device's HTTP credential, sealed under the data home's key.
  void AddBearerCredential(int64_t did, const std::string& token) {
    std::filesystem::create_directories(home_ / "data");
    std::filesystem::permissions(home_ / "data", std::filesystem::perms::owner_all);
    ASSERT_TRUE(CredentialKeyLoad((home_ / "data" / "dat.bin").string(), true));
    ApiCredential api;
    api.key = "ops";
    api.secret = token;
    api.meta = "{\"kind\":\"bearer\"}";
    EXPECT_EQ(0, ApiCredentialSave(db_.get(), "http", did, api));
    CredentialKeyWipe();
  }
};

TEST_F(ConsolePollWebAppsTest, WebApplicationSensorsAreWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(nginx, "nginx");
  NV_NEED_PROGRAM(exporter, "prometheus-node-exporter");
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  EditType("journey_home",
           "timeout=10;port=80;steps=GET /app/login|POST /app/login body user=a&pass=b expect 302|GET /app/home "
           "match Welcome");
  EditType("prom_metric_value", "metric=node_load1;path=/metrics");
  EditType("llm_latency_ms", "api=openai;metric=latency_ms;model=gpt-3.5-turbo;tls=0;port=80");
  EditType("ct_cert_count", "domain=example.org;api_host=127.0.0.1;tls=0;port=80");
  const int64_t did = AddDevice("apps", "127.0.0.1");
  AddBearerCredential(did, "tok1");
  AddSensor(did, "journey_home");
  AddSensor(did, "prom_metric_value");
  AddSensor(did, "llm_latency_ms");
  AddSensor(did, "ct_cert_count");

  InNamespace([&] {
    CScratchDir dir;
    std::ofstream(dir.Path() + "/nginx.conf")
        << "worker_processes 1;\npid " << dir.Path() << "/nginx.pid;\nerror_log stderr;\n"
        << "events { worker_connections 64; }\nhttp {\n access_log off;\n client_body_temp_path " << dir.Path()
        << ";\n server {\n  listen 127.0.0.1:80;\n"
        << "  location = /app/login { if ($request_method = POST) { add_header Set-Cookie \"sid=abc; Path=/\";"
        << " return 302 /app/home; } return 200 '<form>login</form>'; }\n"
        << "  location = /app/home { if ($cookie_sid != \"abc\") { return 403; } return 200 'Welcome home'; }\n"
        << "  location = /v1/chat/completions { if ($http_authorization != 'Bearer tok1') { return 401; }"
        << " return 200 '{\"choices\":[{\"message\":{\"content\":\"pong\"}}]}'; }\n"
        << "  location = / { return 200 '[{\"not_after\":\"2999-01-01T00:00:00\"},"
        << "{\"not_after\":\"2001-01-01T00:00:00\"}]'; }\n }\n}\n";
    CPeerProcess web, metrics;
    ASSERT_TRUE(
        web.Start({nginx, "-p", dir.Path(), "-c", dir.Path() + "/nginx.conf", "-e", "stderr", "-g", "daemon off;"},
                  dir.Path() + "/nginx.log"));
    ASSERT_TRUE(metrics.Start(
        {exporter, "--web.listen-address=127.0.0.1:9100", "--collector.disable-defaults", "--collector.loadavg"},
        dir.Path() + "/exporter.log"));
    int t = 300;
    double v = 0;
    for (const char* port : {"port=80;metric=connect", "port=9100;metric=connect"})
      ASSERT_TRUE(WaitUntil([&] { return RunNet(CollectTcp, &t, NetJob("tcp", "127.0.0.1", port), &v) == 0; }, 5000))
          << web.Log() << metrics.Log();
    RunCycles(1);
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 4 ok, 0 err")) << Log();
  for (const char* method : {"journey", "llm", "prometheus", "ct"})
    EXPECT_EQ(std::string::npos, Log().find(std::string("the '") + method + "' collector")) << method;
  for (const char* code : {"journey_home", "prom_metric_value", "llm_latency_ms"}) {
    const std::string w = Written(code);
    EXPECT_EQ(0u, w.rfind("ok|", 0)) << code << " " << w;
    EXPECT_EQ("|1", w.substr(w.size() - 2)) << code << " " << w;
  }
  EXPECT_EQ("ok|1|1", Written("ct_cert_count"));
}

}  // namespace
