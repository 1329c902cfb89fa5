// The cloud collectors against the providers' stand-in of the tests
// (tests/peers/cloud_peer.py on 127.0.0.1, a certificate of the test CA):
// - a Cloud Monitoring answer of 512 series (about 313 KB): our one-pass
//   reading of it, the path-from-the-start reading it replaced, jq on the
//   same file, our whole collection (cached token) and curl | jq fetching
//   and reading the same answer;
// - CloudWatch: collections/s of ours beside `aws cloudwatch
//   get-metric-statistics` against the same stand-in.
// Times are per reading or per collection; CloudWatch also gives
// collections/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/bench_scratch.h"
#include "bench/common/bench_usage.h"
#include "collect/collect_job.h"
#include "collectors/mgmt/cloud/cloud_answers.h"
#include "collectors/mgmt/cloud/cloud_collectors.h"
#include "collectors/mgmt/cloud/cloud_time_text.h"
#include "protocols/http/json_reader.h"
#include "tests/collectors/mgmt/cloud/cloud_peer.h"
#include "tests/protocols/http/test_peers.h"

namespace {

const char kEmail[] = "bench@project-1.iam.gserviceaccount.com";
const char kAwsKey[] = "AKIDNORVANEBENCH";
const char kAwsSecret[] = "benchSecretKeyOfTheStandIn/0123456789abcd";

std::string g_dir;
std::string g_answer;
CCloudPeer* g_peer = nullptr;

// A timeSeries answer shaped like Cloud Monitoring's for GCE CPU use.
std::string SeriesAnswer(int n) {
  std::string body = "{\n  \"timeSeries\": [";
  for (int i = 0; i < n; ++i) {
    body += i ? ",\n" : "\n";
    const std::string id = std::to_string(4611686018427387000LL + i);
    body += "    {\n      \"metric\": {\n        \"labels\": {\"instance_name\": \"web-" + std::to_string(i) +
            "\"},\n        \"type\": \"compute.googleapis.com/instance/cpu/utilization\"\n"
            "      },\n      \"resource\": {\n        \"type\": \"gce_instance\",\n        \"labels\": {\n"
            "          \"project_id\": \"project-1\",\n          \"instance_id\": \"" + id + "\",\n"
            "          \"zone\": \"europe-west1-b\"\n        }\n      },\n      \"metricKind\": \"GAUGE\",\n"
            "      \"valueType\": \"DOUBLE\",\n      \"points\": [\n";
    for (int p = 0; p < 1; ++p) {
      body += "        {\n          \"interval\": {\n            \"startTime\": \"2024-05-01T10:0" +
              std::to_string(5 - 5 * p) + ":00Z\",\n            \"endTime\": \"2024-05-01T10:0" +
              std::to_string(5 - 5 * p) + ":00Z\"\n          },\n          \"value\": {\n"
              "            \"doubleValue\": 0." + std::to_string(100000 + i * 7 + p) + "\n          }\n        }";
      body += "\n";
    }
    body += "      ]\n    }";
  }
  return body + "\n  ],\n  \"unit\": \"10^2.%\"\n}\n";
}

std::string Endpoints() {
  const std::string p = std::to_string(g_peer->Port());
  return "\"host\":\"127.0.0.1\",\"port\":\"" + p + "\",\"auth_host\":\"127.0.0.1\",\"auth_port\":\"" + p + "\"";
}

CollectJob GcpJob() {
  CollectJob job;
  job.method = "gcp";
  job.cloud_key = kEmail;
  job.cloud_secret = CloudTestKeys::Get().privatePem;
  job.cloud_meta = "{\"project\":\"project-1\"," + Endpoints() + "}";
  job.cfg = "gmetric=compute.googleapis.com/instance/cpu/utilization";
  return job;
}

CollectJob AwsJob() {
  CollectJob job;
  job.method = "aws";
  job.cloud_key = kAwsKey;
  job.cloud_secret = kAwsSecret;
  job.cloud_meta = "{\"region\":\"eu-west-1\"," + Endpoints() + "}";
  job.cfg = "metric=CPUUtilization;namespace=AWS/EC2;dimname=InstanceId;dimvalue=i-0abc";
  return job;
}

void BM_GcpReadOnePass(benchmark::State& state) {
  size_t n = 0;
  for (auto _ : state) {
    std::vector<nv_reading_t> out;
    GcpSeriesReadings(g_answer, &out);
    n = out.size();
  }
  if (n != 512) state.SkipWithError("not 512 readings");
}

// The reading the one-pass reader replaced: three look-ups per series, each
// a path from the start of the text.
void BM_GcpReadByPathFromStart(benchmark::State& state) {
  const char* t = g_answer.c_str();
  const int len = static_cast<int>(g_answer.size());
  size_t n = 0;
  for (auto _ : state) {
    n = 0;
    for (int i = 0; i < 512; ++i) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "timeSeries[%d]", i);
      const std::string p = prefix;
      std::string s;
      double v = 0;
      if (!JsonGetString(t, len, p + ".metric.type", &s)) break;
      JsonGetString(t, len, p + ".resource.labels.instance_id", &s);
      if (JsonGetNumber(t, len, p + ".points[0].value.doubleValue", &v)) ++n;
    }
  }
  if (n != 512) state.SkipWithError("not 512 readings");
}

void BM_JqRead(benchmark::State& state) {
  const std::string command = "jq '.timeSeries[].points[0].value.doubleValue' " + g_dir + "/answer.json > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("jq failed");
}

void BM_GcpCollect(benchmark::State& state) {
  CloudCollectorContext ctx;
  const CollectJob job = GcpJob();
  for (auto _ : state) {
    std::vector<nv_reading_t> out;
    if (CollectGcp(&ctx, job, &out) != 0 || out.size() != 512) return state.SkipWithError("collection failed");
  }
}

void BM_CurlJq(benchmark::State& state) {
  CloudCollectorContext ctx;
  std::vector<nv_reading_t> out;
  if (CollectGcp(&ctx, GcpJob(), &out) != 0) return state.SkipWithError("no token");
  std::string token;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex);
    token = ctx.tokens.begin()->second.token;
  }
  const std::string command = "curl -sf --cacert " + CTestCerts::Get().File("ca.pem") + " -H 'Authorization: Bearer " +
                              token + "' 'https://127.0.0.1:" + std::to_string(g_peer->Port()) +
                              "/v3/projects/project-1/timeSeries?filter=x' | jq "
                              "'.timeSeries[].points[0].value.doubleValue' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl | jq failed");
}

void BM_AwsCollect(benchmark::State& state) {
  AwsCollectorContext ctx;
  const CollectJob job = AwsJob();
  for (auto _ : state) {
    std::vector<nv_reading_t> out;
    if (CollectAws(&ctx, job, &out) != 0) return state.SkipWithError("collection failed");
  }
  state.counters["collections/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_AwsCli(benchmark::State& state) {
  if (access("/usr/bin/aws", X_OK) != 0) return state.SkipWithError("awscli is not installed");
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const std::string command =
      "env -i PATH=/usr/bin:/bin HOME=" + g_dir + " AWS_ACCESS_KEY_ID=" + kAwsKey + " AWS_SECRET_ACCESS_KEY='" +
      kAwsSecret + "' AWS_EC2_METADATA_DISABLED=true /usr/bin/aws cloudwatch get-metric-statistics --region eu-west-1"
      " --endpoint-url https://127.0.0.1:" + std::to_string(g_peer->Port()) + " --ca-bundle " +
      CTestCerts::Get().File("ca.pem") + " --namespace AWS/EC2 --metric-name CPUUtilization --statistics Average"
      " --dimensions Name=InstanceId,Value=i-0abc --period 300 --start-time " + IsoUtcTimeText(now - 900) +
      " --end-time " + IsoUtcTimeText(now) + " > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("aws failed");
  state.counters["collections/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

BENCHMARK(BM_GcpReadOnePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GcpReadByPathFromStart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_JqRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GcpCollect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlJq)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_AwsCollect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AwsCli)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

// What --help prints.
constexpr char kBenchUsage[] =
    "usage: bench_cloud_collectors [benchmark options]\n"
    "The cloud collectors against the providers' stand-in (tests/peers/cloud_peer.py) beside jq, curl and the aws program.\n";

int main(int argc, char** argv) {
  BenchInitialize(&argc, argv, kBenchUsage);
  // The test certificates' folder goes with the program.
  BenchScratchAdopt(CTestCerts::Get().dir);
  setenv("SSL_CERT_FILE", CTestCerts::Get().File("ca.pem").c_str(), 1);
  g_dir = BenchScratchFolder("cloud");
  g_answer = SeriesAnswer(512);
  std::ofstream(g_dir + "/answer.json") << g_answer;
  std::fprintf(stderr, "Cloud Monitoring answer: 512 series, %zu bytes\n", g_answer.size());
  const std::string config =
      "{\"aws\":{\"key\":\"" + std::string(kAwsKey) + "\",\"secret\":\"" + kAwsSecret +
      "\",\"datapoints\":[{\"Timestamp\":\"" + IsoUtcTimeText(time(nullptr) - 300) +
      "\",\"Average\":12.5,\"Unit\":\"Percent\"}]},\"gcp\":{\"email\":\"" + kEmail + "\",\"public_key\":" +
      JsonText(CloudTestKeys::Get().publicPem) + ",\"body\":" + JsonText(g_answer) + "}}";
  CCloudPeer peer;
  if (!peer.Start(config)) {
    std::fprintf(stderr, "the cloud stand-in did not start\n");
    return 1;
  }
  g_peer = &peer;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_peer = nullptr;
  std::filesystem::remove_all(g_dir);
  return 0;
}
