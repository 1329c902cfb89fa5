// The three cloud collectors against the providers' stand-in on 127.0.0.1,
// which checks the Signature Version 4, the client credentials, the RS256
// assertion and the bearer tokens as the providers document them; and the
// aws command line signing for the same stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collectors/mgmt/cloud/cloud_collectors.h"
#include "collectors/mgmt/cloud/cloud_time_text.h"
#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/protocols/http/test_peers.h"

namespace {

const char kAwsKey[] = "AKIDNORVANETEST";
const char kAwsSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
const char kAzureSecret[] = "az-secret/+=1";
const char kEmail[] = "collector@project-1.iam.gserviceaccount.com";

struct Outcome {
  int rc = 0;
  std::vector<nv_reading_t> readings;
  std::string note;
  double Value() const { return readings.size() == 1 ? readings[0].value : -12345; }
};

Outcome Collect1(CollectorFn fn, void* ctx, const CollectJob& job) {
  ClearCollectNote();
  Outcome o;
  o.rc = fn(ctx, job, &o.readings);
  CollectNote note;
  TakeCollectNote(&note);
  o.note = note.reason;
  return o;
}

std::string Endpoints(int port) {
  const std::string p = std::to_string(port);
  return "\"host\":\"127.0.0.1\",\"port\":\"" + p + "\",\"auth_host\":\"127.0.0.1\",\"auth_port\":\"" + p + "\"";
}

std::string Stamp(int64_t secondsAgo) { return IsoUtcTimeText(static_cast<int64_t>(time(nullptr)) - secondsAgo); }

class CloudCollectors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1); }
};

// ---- CloudWatch ----

std::string AwsConfig(const std::string& secret) {
  return "{\"aws\":{\"key\":\"" + std::string(kAwsKey) + "\",\"secret\":" + JsonText(secret) +
         ",\"datapoints\":[{\"Timestamp\":\"" + Stamp(900) + "\",\"Average\":11.5,\"Unit\":\"Percent\"},"
         "{\"Timestamp\":\"" + Stamp(300) + "\",\"Average\":33.25,\"Unit\":\"Percent\"},"
         "{\"Timestamp\":\"" + Stamp(600) + "\",\"Average\":22,\"Unit\":\"Percent\"}]}}";
}

CollectJob AwsJob(int port, const std::string& cfg, const std::string& meta) {
  CollectJob job;
  job.method = "aws";
  job.cloud_key = kAwsKey;
  job.cloud_secret = kAwsSecret;
  job.cloud_meta = "{" + Endpoints(port) + (meta.empty() ? "" : "," + meta) + "}";
  job.cfg = cfg;
  return job;
}

TEST_F(CloudCollectors, CloudWatchReadsTheLatestOfUnorderedDatapointsWithTheRegionOfTheCredential) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AwsConfig(kAwsSecret)));
  AwsCollectorContext ctx;
  const Outcome o = Collect1(CollectAws, &ctx,
                        AwsJob(peer.Port(), "metric=CPUUtilization;namespace=AWS/EC2;period=60;dimname=InstanceId;"
                                            "dimvalue=i-0abc",
                               "\"region\":\"eu-west-1\""));
  ASSERT_EQ(o.rc, 0) << o.note << " / " << peer.Text("last_error");
  EXPECT_EQ(o.Value(), 33.25);
  EXPECT_EQ(peer.Count("aws_ok"), 1);
  const std::string body = peer.Text("aws_body");
  EXPECT_NE(body.find("&Namespace=AWS%2FEC2&MetricName=CPUUtilization&StartTime="), std::string::npos) << body;
  EXPECT_NE(body.find("&Period=60&Statistics.member.1=Average&Dimensions.member.1.Name=InstanceId"
                      "&Dimensions.member.1.Value=i-0abc"),
            std::string::npos);
  // The window covers three periods.
  const size_t s = body.find("StartTime=") + 10, e = body.find("EndTime=") + 8;
  auto decoded = [&](size_t at) {
    std::string t = body.substr(at, body.find('&', at) - at);
    for (size_t i; (i = t.find("%3A")) != std::string::npos;) t.replace(i, 3, ":");
    int64_t v = 0;
    EXPECT_TRUE(ParseIsoUtcTime(t, &v)) << t;
    return v;
  };
  EXPECT_EQ(decoded(e) - decoded(s), 180);
}

TEST_F(CloudCollectors, CloudWatchRefusalsAndMissingSettingsSayWhy) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AwsConfig("another secret")));
  AwsCollectorContext ctx;
  const struct {
    const char* cfg;
    const char* meta;
    const char* note;
  } cases[] = {
      {"metric=m;namespace=n", "", "CloudWatch: neither the sensor nor the credential names a region"},
      {"metric=m;namespace=n;region=eu-west-1;period=0", "", "CloudWatch: the period must be above 0 seconds"},
      {"metric=m;namespace=n;region=eu-west-1;period=-60", "", "CloudWatch: the period must be above 0 seconds"},
      {"metric=m;namespace=n;region=eu-west-1;dimname=InstanceId", "",
       "CloudWatch: dimname and dimvalue must be set together"},
      {"namespace=n;region=eu-west-1", "", "CloudWatch: the sensor names no metric"},
      {"metric=m;namespace=n;region=eu/west", "",
       "CloudWatch: the region eu/west holds more than lower-case letters, digits and '-'"},
  };
  for (const auto& c : cases) {
    const Outcome o = Collect1(CollectAws, &ctx, AwsJob(peer.Port(), c.cfg, c.meta));
    EXPECT_EQ(o.rc, -1) << c.cfg;
    EXPECT_EQ(o.note, c.note) << c.cfg;
  }
  EXPECT_EQ(peer.Count("connections"), 0);
  // The stand-in knows another secret: its 403 is named.
  const Outcome o = Collect1(CollectAws, &ctx, AwsJob(peer.Port(), "metric=m;namespace=n;region=eu-west-1", ""));
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.note, "CloudWatch: 127.0.0.1:" + std::to_string(peer.Port()) + " answered status 403");
  EXPECT_EQ(peer.Text("last_error"), "signature mismatch");
  EXPECT_EQ(o.note.find("wJalr"), std::string::npos);
}

TEST_F(CloudCollectors, TheAwsCommandLineSignsForTheSameStandIn) {
  if (access("/usr/bin/aws", X_OK) != 0) {
    if (std::getenv("CI")) FAIL() << "awscli is not installed";
    GTEST_SKIP() << "awscli is not installed";
  }
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AwsConfig(kAwsSecret)));
  char tmpl[] = "/tmp/nv-awscli-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string home = tmpl;
  const std::string command =
      "env -i PATH=/usr/bin:/bin HOME=" + home + " AWS_ACCESS_KEY_ID=" + kAwsKey + " AWS_SECRET_ACCESS_KEY='" +
      kAwsSecret + "' AWS_EC2_METADATA_DISABLED=true /usr/bin/aws cloudwatch get-metric-statistics --region eu-west-1"
      " --endpoint-url https://127.0.0.1:" + std::to_string(peer.Port()) + " --ca-bundle " +
      CTestCerts::Get().File("ca.pem") + " --namespace AWS/EC2 --metric-name CPUUtilization --statistics Average"
      " --period 300 --start-time " + Stamp(900) + " --end-time " + Stamp(0) + " --output json > " + home +
      "/out.json 2>" + home + "/err.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileText(home + "/err.txt");
  EXPECT_EQ(peer.Count("aws_ok"), 1) << peer.Text("last_error");
  EXPECT_NE(ReadFileText(home + "/out.json").find("33.25"), std::string::npos);
  AwsCollectorContext ctx;
  EXPECT_EQ(Collect1(CollectAws, &ctx, AwsJob(peer.Port(), "metric=m;namespace=n;region=eu-west-1", "")).rc, 0);
  EXPECT_EQ(peer.Count("aws_ok"), 2);
  std::system(("rm -rf " + home).c_str());
}

// ---- Azure ----

std::string AzureConfig(int unauthorized, const std::string& expiresIn, const std::string& body) {
  return "{\"azure\":{\"tenant\":\"tenant-1\",\"client_id\":\"app-1\",\"client_secret\":" + JsonText(kAzureSecret) +
         ",\"scope\":\"https://management.azure.com/.default\",\"expires_in\":" + expiresIn +
         ",\"unauthorized\":" + std::to_string(unauthorized) + ",\"body\":" + JsonText(body) + "}}";
}

std::string AzurePoints() {
  return "{\"value\":[{\"name\":{\"value\":\"Percentage CPU\"},\"timeseries\":[{\"data\":["
         "{\"timeStamp\":\"" + Stamp(900) + "\",\"average\":10.5},{\"timeStamp\":\"" + Stamp(600) +
         "\",\"average\":20.5,\"maximum\":40},{\"timeStamp\":\"" + Stamp(300) + "\"}]}]}]}";
}

CollectJob AzureJob(int port, const std::string& cfg, const std::string& subscription = "sub-1") {
  CollectJob job;
  job.method = "azure";
  job.cloud_key = "app-1";
  job.cloud_secret = kAzureSecret;
  job.cloud_meta = "{\"tenant\":\"tenant-1\",\"subscription\":\"" + subscription + "\"," + Endpoints(port) + "}";
  job.cfg = cfg;
  return job;
}

const char kVm[] = "metric=Percentage CPU;resource=resourceGroups/rg/providers/Microsoft.Compute/virtualMachines/vm1";

TEST_F(CloudCollectors, AzureFetchesOneTokenForManyCollectionsAndReadsTheLatestPoint) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AzureConfig(0, "3599", AzurePoints())));
  CloudCollectorContext ctx;
  for (int i = 0; i < 3; ++i) {
    const Outcome o = Collect1(CollectAzure, &ctx, AzureJob(peer.Port(), kVm));
    ASSERT_EQ(o.rc, 0) << o.note << " / " << peer.Text("last_error");
    EXPECT_EQ(o.Value(), 20.5);
  }
  EXPECT_EQ(peer.Count("azure_tokens"), 1);
  EXPECT_EQ(peer.Count("azure_requests"), 3);
  const std::string path = peer.Text("azure_path");
  EXPECT_EQ(path.rfind("/subscriptions/sub-1/resourceGroups/rg/providers/Microsoft.Compute/virtualMachines/vm1"
                       "/providers/microsoft.insights/metrics?api-version=2018-01-01&metricnames=Percentage%20CPU"
                       "&aggregation=average&interval=PT5M&timespan=",
                       0),
            0u)
      << path;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex);
    ASSERT_EQ(ctx.tokens.size(), 1u);
    const int64_t left = ctx.tokens.begin()->second.expiry - static_cast<int64_t>(time(nullptr));
    EXPECT_GE(left, 3537);
    EXPECT_LE(left, 3539);
  }
  // Six grains: PT15M asks for the last 90 minutes, an unknown interval
  // (still sent as written) for the last 30.
  auto seconds = [](std::string t) {
    for (size_t i; (i = t.find("%3A")) != std::string::npos;) t.replace(i, 3, ":");
    int64_t v = 0;
    ParseIsoUtcTime(t, &v);
    return v;
  };
  const struct {
    const char* interval;
    int64_t window;
  } grains[] = {{"PT15M", 5400}, {"PT1H", 21600}, {"PT2M", 1800}};
  for (const auto& g : grains) {
    ASSERT_EQ(Collect1(CollectAzure, &ctx, AzureJob(peer.Port(), std::string(kVm) + ";interval=" + g.interval)).rc, 0);
    const std::string p = peer.Text("azure_path");
    const size_t at = p.find("timespan=") + 9, slash = p.find('/', at);
    EXPECT_EQ(seconds(p.substr(slash + 1)) - seconds(p.substr(at, slash - at)), g.window) << p;
    EXPECT_NE(p.find(std::string("&interval=") + g.interval + "&"), std::string::npos) << p;
  }
  // The aggregation is matched as written.
  const Outcome upper = Collect1(CollectAzure, &ctx, AzureJob(peer.Port(), std::string(kVm) + ";aggregation=Average"));
  EXPECT_EQ(upper.rc, -1);
  EXPECT_EQ(upper.note, "Azure: the answer holds no data point with the aggregation Average");
  EXPECT_EQ(Collect1(CollectAzure, &ctx, AzureJob(peer.Port(), std::string(kVm) + ";aggregation=maximum")).Value(), 40);
}

TEST_F(CloudCollectors, AzureRepeatsOnceAfterA401AndKeepsSecretsApart) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AzureConfig(1, "\"60\"", AzurePoints())));
  CloudCollectorContext ctx;
  const int64_t before = static_cast<int64_t>(time(nullptr));
  Outcome o = Collect1(CollectAzure, &ctx, AzureJob(peer.Port(), kVm));
  const int64_t after = static_cast<int64_t>(time(nullptr));
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(peer.Count("azure_tokens"), 2);
  EXPECT_EQ(peer.Count("azure_requests"), 2);
  {
    // 60 s from the token's fetch, however long the collection took.
    std::lock_guard<std::mutex> lock(ctx.mutex);
    ASSERT_EQ(ctx.tokens.size(), 1u);
    EXPECT_LE(ctx.tokens.begin()->second.expiry, after + 60);
    EXPECT_GE(ctx.tokens.begin()->second.expiry, before + 58);
  }
  // Two 401s in a row: one forced fetch, one repeat, then the failure.
  peer.SetConfig(AzureConfig(4, "3599", AzurePoints()));
  o = Collect1(CollectAzure, &ctx, AzureJob(peer.Port(), kVm));
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.note, "Azure: 127.0.0.1:" + std::to_string(peer.Port()) + " answered status 401");
  EXPECT_EQ(peer.Count("azure_tokens"), 3);
  EXPECT_EQ(peer.Count("azure_requests"), 4);
  // Another secret of the same client id: its own entry, and the stand-in
  // refuses it.
  peer.SetConfig(AzureConfig(0, "3599", AzurePoints()));
  CollectJob wrong = AzureJob(peer.Port(), kVm);
  wrong.cloud_secret = "not the secret";
  o = Collect1(CollectAzure, &ctx, wrong);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.note, "Azure: the token endpoint 127.0.0.1:" + std::to_string(peer.Port()) +
                        " refused the client credentials with status 401");
  EXPECT_EQ(o.note.find("not the secret"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(ctx.mutex);
    EXPECT_EQ(ctx.tokens.size(), 1u);  // a refused fetch caches nothing
  }
  peer.SetConfig("{\"azure\":{\"tenant\":\"tenant-1\",\"client_id\":\"app-1\",\"client_secret\":\"not the secret\","
                 "\"scope\":\"https://management.azure.com/.default\",\"body\":" + JsonText(AzurePoints()) + "}}");
  EXPECT_EQ(Collect1(CollectAzure, &ctx, wrong).rc, 0);
  std::lock_guard<std::mutex> lock(ctx.mutex);
  EXPECT_EQ(ctx.tokens.size(), 2u);
}

TEST_F(CloudCollectors, AzureSettingsThatCannotBeSentFailBeforeAnyRequest) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AzureConfig(0, "3599", AzurePoints())));
  CloudCollectorContext ctx;
  const struct {
    CollectJob job;
    const char* note;
  } cases[] = {
      {AzureJob(peer.Port(), kVm, ""),
       "Azure: the resource does not begin with /subscriptions/ and the credential names no subscription"},
      {AzureJob(peer.Port(), "resource=/subscriptions/s/x"), "Azure: the sensor names no metric"},
      {AzureJob(peer.Port(), std::string(kVm) + ";scope=https://evil.example/.default"),
       "Azure: the scope https://evil.example/.default is not one of the provider's; only the credential may name "
       "another"},
  };
  for (const auto& c : cases) {
    const Outcome o = Collect1(CollectAzure, &ctx, c.job);
    EXPECT_EQ(o.rc, -1) << c.note;
    EXPECT_EQ(o.note, c.note);
  }
  EXPECT_EQ(peer.Count("connections"), 0);
}

// ---- Google ----

std::string GcpBody(int n) {
  std::string body = "{\"timeSeries\":[";
  for (int i = 0; i < n; ++i) {
    if (i) body += ",";
    body += "{\"metric\":{\"type\":\"compute.googleapis.com/instance/cpu/utilization\"},\"resource\":{\"labels\":{";
    if (i % 2 == 0) body += "\"instance_id\":\"" + std::to_string(7000 + i) + "\"";
    body += "}},\"points\":[{\"value\":";
    body += i == 1 ? "{\"distributionValue\":{\"count\":\"2\"}}"
                   : i == 3 ? "{\"int64Value\":\"" + std::to_string(i) + "\"}"
                            : "{\"doubleValue\":" + std::to_string(i) + ".25}";
    body += "}]}";
  }
  return body + "]}";
}

std::string GcpConfig(int tokenStatus, int unauthorized, const std::string& body) {
  return "{\"gcp\":{\"email\":\"" + std::string(kEmail) + "\",\"public_key\":" +
         JsonText(CloudTestKeys::Get().publicPem) + ",\"token_status\":" + std::to_string(tokenStatus) +
         ",\"expires_in\":3599,\"unauthorized\":" + std::to_string(unauthorized) + ",\"body\":" + JsonText(body) +
         "}}";
}

CollectJob GcpJob(int port, const std::string& cfg, const std::string& pem) {
  CollectJob job;
  job.method = "gcp";
  job.cloud_key = kEmail;
  job.cloud_secret = pem;
  job.cloud_meta = "{\"project\":\"project-1\"," + Endpoints(port) + "}";
  job.cfg = cfg;
  return job;
}

const char kCpu[] = "gmetric=compute.googleapis.com/instance/cpu/utilization";

TEST_F(CloudCollectors, GoogleReadsEverySeriesUpTo512WithOneSignedToken) {
  ASSERT_FALSE(CloudTestKeys::Get().privatePem.empty());
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(GcpConfig(200, 0, GcpBody(600))));
  CloudCollectorContext ctx;
  const CollectJob job = GcpJob(peer.Port(), std::string(kCpu) + ";filter=resource.labels.zone = \"b\"",
                                CloudTestKeys::Get().privatePem);
  Outcome o = Collect1(CollectGcp, &ctx, job);
  ASSERT_EQ(o.rc, 0) << o.note << " / " << peer.Text("last_error");
  ASSERT_EQ(o.readings.size(), 511u);  // series 1 holds a distribution
  EXPECT_EQ(o.readings[0].instance, "7000");
  EXPECT_EQ(o.readings[0].value, 0.25);
  EXPECT_EQ(o.readings[1].instance, "7002");
  EXPECT_EQ(o.readings[2].instance, "series3");
  EXPECT_EQ(o.readings[2].value, 3);
  EXPECT_EQ(o.readings.back().instance, "series511");
  const std::string path = peer.Text("gcp_path");
  EXPECT_EQ(path.rfind("/v3/projects/project-1/timeSeries?filter=metric.type%3D%22compute.googleapis.com%2Finstance"
                       "%2Fcpu%2Futilization%22%20AND%20resource.labels.zone%20%3D%20%22b%22&interval.startTime=",
                       0),
            0u)
      << path;
  EXPECT_NE(path.find("&aggregation.alignmentPeriod=300s&aggregation.perSeriesAligner=ALIGN_MEAN"), std::string::npos);
  o = Collect1(CollectGcp, &ctx, job);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(peer.Count("gcp_tokens"), 1);
  EXPECT_EQ(peer.Count("gcp_requests"), 2);
  // A 401 drops the cached token and repeats once with a new one.
  peer.SetConfig(GcpConfig(200, 3, GcpBody(2)));
  o = Collect1(CollectGcp, &ctx, job);
  EXPECT_EQ(o.rc, 0) << o.note;
  EXPECT_EQ(peer.Count("gcp_tokens"), 2);
  EXPECT_EQ(peer.Count("gcp_requests"), 4);
}

TEST_F(CloudCollectors, GoogleTokenFailuresSayWhyAndCacheNothing) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(GcpConfig(201, 0, GcpBody(2))));
  CloudCollectorContext ctx;
  const std::string where = "127.0.0.1:" + std::to_string(peer.Port());
  const struct {
    std::string pem;
    std::string note;
  } cases[] = {
      {CloudTestKeys::Get().privatePem,
       "Google Cloud: the token endpoint " + where + " refused the assertion with status 201"},
      {CloudTestKeys::Get().encryptedPem,
       "Google Cloud: the private key is encrypted; the credential needs the key without a pass phrase"},
      {"-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n",
       "Google Cloud: the private key is not a readable PEM private key"},
  };
  for (const auto& c : cases) {
    const Outcome o = Collect1(CollectGcp, &ctx, GcpJob(peer.Port(), kCpu, c.pem));
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.note, c.note);
  }
  std::lock_guard<std::mutex> lock(ctx.mutex);
  EXPECT_TRUE(ctx.tokens.empty());
}

// ---- The endpoint rule and the certificates ----

TEST_F(CloudCollectors, HostsInSensorSettingsMustBeTheProvidersAndCertificatesAreChecked) {
  CCloudPeer peer;
  ASSERT_TRUE(peer.Start(AzureConfig(0, "3599", AzurePoints())));
  AwsCollectorContext aws;
  CloudCollectorContext azure, gcp;
  const std::string port = std::to_string(peer.Port());
  CollectJob a = AwsJob(peer.Port(), "metric=m;namespace=n;region=eu-west-1;host=127.0.0.1;port=" + port, "");
  a.cloud_meta = "{}";
  CollectJob z = AzureJob(peer.Port(), std::string(kVm) + ";auth_host=evil.example;auth_port=" + port);
  z.cloud_meta = "{\"tenant\":\"tenant-1\",\"subscription\":\"sub-1\",\"host\":\"127.0.0.1\",\"port\":\"" + port + "\"}";
  CollectJob g = GcpJob(peer.Port(), std::string(kCpu) + ";host=127.0.0.1", CloudTestKeys::Get().privatePem);
  g.cloud_meta = "{\"project\":\"p\"}";
  const struct {
    CollectorFn fn;
    void* ctx;
    const CollectJob* job;
    const char* note;
  } cases[] = {
      {CollectAws, &aws, &a,
       "CloudWatch: the endpoint 127.0.0.1 is not one of the provider's; only the credential may name another"},
      {CollectAzure, &azure, &z,
       "Azure: the endpoint evil.example is not one of the provider's; only the credential may name another"},
      {CollectGcp, &gcp, &g,
       "Google Cloud: the endpoint 127.0.0.1 is not one of the provider's; only the credential may name another"},
  };
  for (const auto& c : cases) {
    const Outcome o = Collect1(c.fn, c.ctx, *c.job);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.note, c.note);
  }
  EXPECT_EQ(peer.Count("connections"), 0);
  // The same host in the credential's meta is used.
  EXPECT_EQ(Collect1(CollectAzure, &azure, AzureJob(peer.Port(), kVm)).rc, 0);

  // A stand-in whose certificate comes from another CA is refused.
  CCloudPeer stranger;
  ASSERT_TRUE(stranger.Start(AzureConfig(0, "3599", AzurePoints()), "stranger"));
  CloudCollectorContext fresh;
  const Outcome o = Collect1(CollectAzure, &fresh, AzureJob(stranger.Port(), kVm));
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.note, "Azure: the token request to 127.0.0.1:" + std::to_string(stranger.Port()) +
                        " failed (no connection, a refused certificate or no answer in time)");
  EXPECT_EQ(stranger.Count("azure_tokens"), 0);
  EXPECT_GE(stranger.Count("connections"), 1);
}

}  // namespace
