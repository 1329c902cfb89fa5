// The CloudWatch collector: one GetMetricStatistics call signed with
// Signature Version 4, the latest datapoint's statistic as the reading.
#include <ctime>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"
#include "collectors/mgmt/cloud/aws_signature.h"
#include "collectors/mgmt/cloud/cloud_answers.h"
#include "collectors/mgmt/cloud/cloud_collectors.h"
#include "collectors/mgmt/cloud/cloud_endpoint.h"
#include "collectors/mgmt/cloud/cloud_time_text.h"
#include "protocols/http/socket_http_request.h"

namespace {

constexpr const char* kWho = "CloudWatch";
constexpr const char* kContentType = "application/x-www-form-urlencoded; charset=utf-8";

int Fail(const std::string& why) { return CollectFailed(std::string(kWho) + ": " + why); }

}  // namespace

std::string CloudWatchHostOf(const std::string& region) {
  if (region.empty()) return std::string();
  for (char c : region)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::string();
  return "monitoring." + region + (region.rfind("cn-", 0) == 0 ? ".amazonaws.com.cn" : ".amazonaws.com");
}

int CollectAws(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (!readings || job.method != "aws") return Fail("the job is not a CloudWatch collection");
  const auto* ctx = static_cast<const AwsCollectorContext*>(context);
  if (!ctx) return Fail("the collector has no context");
  if (job.cloud_key.empty() || job.cloud_secret.empty())
    return Fail("the device has no AWS credential with an access key and a secret");
  for (unsigned char c : job.cloud_key)
    if (c < 0x21 || c > 0x7e) return Fail("the access key id of the credential holds a blank or control character");
  const std::string metric = SettingGet(job.cfg, "metric", "");
  const std::string ns = SettingGet(job.cfg, "namespace", "");
  std::string region = SettingGet(job.cfg, "region", "");
  if (region.empty()) region = JsonFieldGet(job.cloud_meta, "region", "");
  const std::string stat = SettingGet(job.cfg, "stat", "Average");
  const int32_t period = SettingGetInt(job.cfg, "period", 300);
  const std::string dimName = SettingGet(job.cfg, "dimname", "");
  const std::string dimValue = SettingGet(job.cfg, "dimvalue", "");
  if (metric.empty()) return Fail("the sensor names no metric");
  if (ns.empty()) return Fail("the sensor names no namespace");
  if (region.empty()) return Fail("neither the sensor nor the credential names a region");
  const std::string defaultHost = CloudWatchHostOf(region);
  if (defaultHost.empty()) return Fail("the region " + region + " holds more than lower-case letters, digits and '-'");
  if (period <= 0) return Fail("the period must be above 0 seconds");
  if (stat.empty()) return Fail("the sensor names no statistic");
  if (dimName.empty() != dimValue.empty()) return Fail("dimname and dimvalue must be set together");
  CloudEndpoint ep;
  std::string reason;
  if (!CloudEndpointFor(job, "host", "port", defaultHost, IsAwsHost, kWho, &ep, &reason))
    return CollectFailed(reason);

  const int64_t now = static_cast<int64_t>(time(nullptr));
  std::string body = "Action=GetMetricStatistics&Version=2010-08-01&Namespace=" + AwsUriEncode(ns) +
                     "&MetricName=" + AwsUriEncode(metric) + "&StartTime=" +
                     AwsUriEncode(IsoUtcTimeText(now - 3LL * period)) + "&EndTime=" +
                     AwsUriEncode(IsoUtcTimeText(now)) + "&Period=" + std::to_string(period) +
                     "&Statistics.member.1=" + AwsUriEncode(stat);
  if (!dimName.empty())
    body += "&Dimensions.member.1.Name=" + AwsUriEncode(dimName) + "&Dimensions.member.1.Value=" +
            AwsUriEncode(dimValue);
  std::string amzDate;
  AmzDateText(&amzDate, nullptr);
  const SigV4HeaderList signedHeaders = {
      {"content-type", kContentType}, {"host", HttpsHostHeader(ep.host, ep.port)}, {"x-amz-date", amzDate}};
  const std::string authorization = SigV4AuthorizationHeader(job.cloud_key, job.cloud_secret, amzDate, region,
                                                             "monitoring", "POST", "/", "", signedHeaders, body);
  const HttpHeaderList headers = {
      {"Content-Type", kContentType}, {"X-Amz-Date", amzDate}, {"Authorization", authorization}};
  int status = -1;
  std::string answer;
  const std::string where = ep.host + ":" + std::to_string(ep.port);
  if (!SocketHttpRequest(ep.host, ep.port, ctx->verify, ClampToCollectDeadline(ctx->timeoutMs), "POST", "/",
                         headers, body, &status, &answer))
    return Fail("the request to " + where + " failed (no connection, a refused certificate or no answer in time)");
  if (status < 200 || status > 299) return Fail(where + " answered status " + std::to_string(status));
  double value = 0;
  if (!CloudWatchLatestDatapoint(answer, stat, &value))
    return Fail("the answer holds no datapoint with the statistic " + stat);
  nv_reading_t r = ReadingInit();
  r.value = value;
  readings->push_back(r);
  return 0;
}
