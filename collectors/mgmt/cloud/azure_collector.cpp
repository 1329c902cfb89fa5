// The Azure Monitor collector: a client-credentials token from the identity
// platform (cached in the context), then one metrics request to the
// Resource Manager; the latest data point carrying the aggregation is the
// reading.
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
#include "collectors/mgmt/cloud/oauth_token.h"
#include "protocols/http/socket_http_request.h"
#include "service/config/sealed_value.h"

namespace {

constexpr const char* kWho = "Azure";
constexpr const char* kDefaultScope = "https://management.azure.com/.default";

int Fail(const std::string& why) { return CollectFailed(std::string(kWho) + ": " + why); }

// A scope from the sensor's settings must be the ".default" scope of one of
// the Resource Manager hosts.
bool IsAzureScope(const std::string& scope) {
  const std::string head = "https://", tail = "/.default";
  if (scope.size() <= head.size() + tail.size() || scope.rfind(head, 0) != 0 ||
      scope.compare(scope.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string host = scope.substr(head.size(), scope.size() - head.size() - tail.size());
  if (!host.empty() && host.back() == '/') host.pop_back();
  return IsAzureApiHost(host);
}

int GrainSeconds(const std::string& interval) {
  if (interval == "PT1M") return 60;
  if (interval == "PT1H") return 3600;
  if (interval == "PT15M") return 900;
  if (interval == "PT30M") return 1800;
  return 300;
}

}  // namespace

std::string AzureFetchToken(CloudCollectorContext* context, const std::string& host, int port,
                            const std::string& tenant, const std::string& clientId, const std::string& clientSecret,
                            const std::string& scope, bool force, std::string* reason) {
  const std::string key = CloudTokenCacheKey({tenant, clientId, scope}, host, port, clientSecret);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (!force) {
    std::string cached = CloudTokenLookup(context, key, now);
    if (!cached.empty()) return cached;
  }
  std::string body = OAuthClientCredentialsBody(clientId, clientSecret, scope);
  int status = -1;
  std::string answer;
  const std::string where = host + ":" + std::to_string(port);
  const bool sent = SocketHttpRequest(host, port, context->verify, ClampToCollectDeadline(context->timeoutMs), "POST",
                                      "/" + UriEncodeUpper(tenant, false) + "/oauth2/v2.0/token",
                                      {{"Content-Type", "application/x-www-form-urlencoded"}}, body, &status, &answer);
  WipeString(&body);
  if (!sent) {
    *reason = "the token request to " + where + " failed (no connection, a refused certificate or no answer in time)";
    return std::string();
  }
  if (status < 200 || status > 299) {
    WipeString(&answer);
    *reason = "the token endpoint " + where + " refused the client credentials with status " + std::to_string(status);
    return std::string();
  }
  std::string token;
  int64_t expiresIn = 0;
  const bool ok = OAuthTokenFromJson(answer, &token, &expiresIn);
  WipeString(&answer);
  if (!ok) {
    *reason = "the token answer of " + where + " holds no usable access_token and expires_in";
    return std::string();
  }
  CloudTokenStore(context, key, token, CloudTokenExpiry(now, expiresIn, 90));
  return token;
}

int CollectAzure(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (!readings || job.method != "azure") return Fail("the job is not an Azure Monitor collection");
  auto* ctx = static_cast<CloudCollectorContext*>(context);
  if (!ctx) return Fail("the collector has no context");
  if (job.cloud_key.empty() || job.cloud_secret.empty())
    return Fail("the device has no Azure credential with a client id and a secret");
  const std::string tenant = JsonFieldGet(job.cloud_meta, "tenant", "");
  const std::string subscription = JsonFieldGet(job.cloud_meta, "subscription", "");
  if (tenant.empty()) return Fail("the credential names no tenant");
  std::string resource = SettingGet(job.cfg, "resource", "");
  const std::string metric = SettingGet(job.cfg, "metric", "");
  const std::string aggregation = SettingGet(job.cfg, "aggregation", "average");
  const std::string interval = SettingGet(job.cfg, "interval", "PT5M");
  if (resource.empty()) return Fail("the sensor names no resource");
  if (metric.empty()) return Fail("the sensor names no metric");
  if (aggregation.empty()) return Fail("the sensor names no aggregation");
  if (resource.rfind("/subscriptions/", 0) != 0) {
    if (subscription.empty())
      return Fail("the resource does not begin with /subscriptions/ and the credential names no subscription");
    if (resource.front() != '/') resource.insert(0, "/");
    resource = "/subscriptions/" + subscription + resource;
  }
  std::string scope = JsonFieldGet(job.cloud_meta, "scope", "");
  if (scope.empty()) {
    scope = SettingGet(job.cfg, "scope", kDefaultScope);
    if (!IsAzureScope(scope))
      return Fail("the scope " + scope + " is not one of the provider's; only the credential may name another");
  }
  CloudEndpoint api, login;
  std::string reason;
  if (!CloudEndpointFor(job, "host", "port", "management.azure.com", IsAzureApiHost, kWho, &api, &reason) ||
      !CloudEndpointFor(job, "auth_host", "auth_port", "login.microsoftonline.com", IsAzureLoginHost, kWho, &login,
                        &reason))
    return CollectFailed(reason);

  std::string token =
      AzureFetchToken(ctx, login.host, login.port, tenant, job.cloud_key, job.cloud_secret, scope, false, &reason);
  if (token.empty()) return Fail(reason);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const int grain = GrainSeconds(interval);
  const std::string path = UriEncodeUpper(resource, true) +
                           "/providers/microsoft.insights/metrics?api-version=2018-01-01&metricnames=" +
                           UriEncodeUpper(metric, true) + "&aggregation=" + UriEncodeUpper(aggregation, true) +
                           "&interval=" + UriEncodeUpper(interval, true) + "&timespan=" +
                           UriEncodeUpper(IsoUtcTimeText(now - 6LL * grain), true) + "/" +
                           UriEncodeUpper(IsoUtcTimeText(now), true);
  const std::string where = api.host + ":" + std::to_string(api.port);
  int status = -1;
  std::string answer;
  auto send = [&]() {
    std::string bearer = "Bearer " + token;
    const bool ok = SocketHttpRequest(api.host, api.port, ctx->verify, ClampToCollectDeadline(ctx->timeoutMs), "GET",
                                      path, {{"Authorization", bearer}}, "", &status, &answer);
    WipeString(&bearer);
    return ok;
  };
  const std::string failed =
      "the metrics request to " + where + " failed (no connection, a refused certificate or no answer in time)";
  bool sent = send();
  if (sent && status == 401) {
    WipeString(&token);
    token = AzureFetchToken(ctx, login.host, login.port, tenant, job.cloud_key, job.cloud_secret, scope, true, &reason);
    if (token.empty()) return Fail("the token was refused and a new one could not be fetched: " + reason);
    sent = send();
  }
  WipeString(&token);
  if (!sent) return Fail(failed);
  if (status < 200 || status > 299) return Fail(where + " answered status " + std::to_string(status));
  double value = 0;
  if (!AzureLatestValue(answer, aggregation, &value))
    return Fail("the answer holds no data point with the aggregation " + aggregation);
  nv_reading_t r = ReadingInit();
  r.value = value;
  readings->push_back(r);
  return 0;
}
