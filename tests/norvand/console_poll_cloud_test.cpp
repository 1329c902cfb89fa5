// A console run collects the catalog's cloud sensors "EC2 CPU %", "VM CPU %"
// and "GCE CPU %" against the providers' stand-ins in its own loopback-only
// namespace: the administrator saves the three credentials, with their
// endpoints, through the device page's API; the sensors are written back
// with their values; with the token stand-in stopped, the cached tokens keep
// the next collections working.
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/protocols/http/test_peers.h"

namespace {

using ConsolePollCloudTest = nvtest::ConsolePollFixture;

const char kEmail[] = "collector@project-1.iam.gserviceaccount.com";

std::string Status(const std::string& answer) { return answer.substr(answer.rfind('\n') + 1); }

std::string ApiConfig() {
  const std::string now = std::to_string(time(nullptr));
  return "{\"aws\":{\"key\":\"AKIDCONSOLE\",\"secret\":\"console/Secret+1\",\"datapoints\":["
         "{\"Timestamp\":\"2030-01-01T00:05:00Z\",\"Average\":41.5},{\"Timestamp\":\"2030-01-01T00:10:00Z\","
         "\"Average\":42.5},{\"Timestamp\":\"2030-01-01T00:00:00Z\",\"Average\":40.5}]},"
         "\"azure\":{\"bearers\":[\"az1\",\"az2\"],\"body\":" +
         JsonText("{\"value\":[{\"timeseries\":[{\"data\":[{\"timeStamp\":\"2030-01-01T00:00:00Z\",\"average\":12.5},"
                  "{\"timeStamp\":\"2030-01-01T00:05:00Z\",\"average\":13.5}]}]}]}") +
         "},\"gcp\":{\"bearers\":[\"g1\",\"g2\"],\"body\":" +
         JsonText("{\"timeSeries\":[{\"metric\":{\"type\":\"compute.googleapis.com/instance/cpu/utilization\"},"
                  "\"resource\":{\"labels\":{\"instance_id\":\"EDITME\"}},\"points\":[{\"value\":{\"doubleValue\":"
                  "0.255}}]}]}") +
         "}}";
}

std::string TokenConfig() {
  return "{\"azure\":{\"tenant\":\"tenant-1\",\"client_id\":\"app-1\",\"client_secret\":\"az-Secret-9\","
         "\"scope\":\"https://management.azure.com/.default\",\"expires_in\":3599},"
         "\"gcp\":{\"email\":\"" + std::string(kEmail) + "\",\"public_key\":" +
         JsonText(CloudTestKeys::Get().publicPem) + ",\"expires_in\":3599}}";
}

// The text form-encoded for curl's --data.
std::string Form(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

int64_t PolledAt(CDBU* db, int64_t dpid) {
  int64_t v = 0;
  CDBU::SelectFirstInt64(db, "SELECT COALESCE(last_polled_at,0) FROM nrvn_s_device_parameter WHERE dpid=" +
                                 std::to_string(dpid), &v);
  return v;
}

TEST_F(ConsolePollCloudTest, CatalogCloudSensorsShowValuesAndCachedTokensOutliveTheTokenEndpoint) {
  ASSERT_FALSE(CloudTestKeys::Get().privatePem.empty());
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t did = AddDevice("cloud", "127.0.0.1");
  const std::string d = std::to_string(did);
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  // The key as a one-line form field posts it.
  std::string oneLineKey;
  for (char c : CloudTestKeys::Get().privatePem)
    if (c != '\n') oneLineKey.push_back(c);

  InNamespace([&] {
    CCloudPeer api, token;
    ASSERT_TRUE(api.Start(ApiConfig()));
    ASSERT_TRUE(token.Start(TokenConfig()));
    const std::string a = std::to_string(api.Port()), t = std::to_string(token.Port());
    Start({"-console"});
    ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
    std::string admin, secret;
    ASSERT_TRUE(ConsoleAdministrator(&admin, &secret)) << Stdout();
    const std::string base = "http://127.0.0.1:8080";
    const std::string jar = (dir_ / "cookies").string();
    ASSERT_EQ("200", Status(Curl("-c " + jar + " --data 'username=" + admin + "&password=" + secret + "' " +
                                 base + "/api/login")));
    const std::string post = "-b " + jar + " -H 'Origin: " + base + "' ";
    const std::string endpoint = "&host=127.0.0.1&port=" + a + "&auth_host=127.0.0.1&auth_port=" + t;
    EXPECT_EQ("{\"ok\":true}\n200",
              Curl(post + "--data 'did=" + d + "&key=AKIDCONSOLE&secret=" + Form("console/Secret+1") +
                   "&region=eu-west-1&host=127.0.0.1&port=" + a + "' " + base + "/api/device/aws/save"));
    EXPECT_EQ("{\"ok\":true}\n200", Curl(post + "--data 'did=" + d + "&key=app-1&secret=az-Secret-9&tenant=tenant-1"
                                                                      "&subscription=sub-1" + endpoint + "' " + base +
                                         "/api/device/azure/save"));
    EXPECT_EQ("{\"ok\":true}\n200", Curl(post + "--data 'did=" + d + "&key=" + Form(kEmail) + "&secret=" +
                                         Form(oneLineKey) + "&project=project-1" + endpoint + "' " + base +
                                         "/api/device/gcp/save"));
    // The sensors arrive after their credentials, due at once.
    const int64_t ec2 = AddSensor(did, "aws_ec2_cpu", "", 30);
    const int64_t vm = AddSensor(did, "azure_vm_cpu", "", 30);
    const int64_t gce = AddSensor(did, "gcp_instance_cpu", "", 30);
    auto allPolledAfter = [&](int64_t after) {
      return PolledAt(db_.get(), ec2) > after && PolledAt(db_.get(), vm) > after && PolledAt(db_.get(), gce) > after;
    };
    ASSERT_TRUE(WaitUntil([&] { return allPolledAfter(0); }, 90000)) << Log();
    EXPECT_EQ("ok|42.5|1", Written("aws_ec2_cpu")) << Log();
    EXPECT_EQ("ok|13.5|1", Written("azure_vm_cpu")) << Log();
    EXPECT_EQ(0u, Written("gcp_instance_cpu").find("ok|25.5")) << Written("gcp_instance_cpu") << Log();
    EXPECT_EQ(1, token.Count("azure_tokens"));
    EXPECT_EQ(1, token.Count("gcp_tokens"));
    // Without the token endpoint the cached tokens still collect.
    token.Stop();
    const int64_t first = std::max({PolledAt(db_.get(), ec2), PolledAt(db_.get(), vm), PolledAt(db_.get(), gce)});
    ASSERT_TRUE(WaitUntil([&] { return allPolledAfter(first); }, 120000)) << Log();
    EXPECT_EQ("ok|13.5|1", Written("azure_vm_cpu")) << Log();
    EXPECT_EQ(0u, Written("gcp_instance_cpu").find("ok|25.5")) << Written("gcp_instance_cpu");
    EXPECT_EQ(2, api.Count("azure_requests"));
    EXPECT_EQ(2, api.Count("gcp_requests"));
    EXPECT_EQ(2, api.Count("aws_ok"));
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  });
  // No secret reached the log.
  const std::string log = Log() + Stdout();
  for (const char* secret : {"console/Secret+1", "az-Secret-9", "MII"}) EXPECT_EQ(std::string::npos, log.find(secret));
}

}  // namespace
