// The Google Cloud Monitoring collector: a service-account assertion signed
// with RS256 exchanged for a bearer token (cached in the context), then one
// timeSeries list; each series is one reading.
#include <cinttypes>
#include <cstdio>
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
#include "collectors/mgmt/cloud/jwt_signing.h"
#include "collectors/mgmt/cloud/oauth_token.h"
#include "protocols/http/socket_http_request.h"
#include "service/config/sealed_value.h"
#include "service/text/json_text.h"

namespace {

constexpr const char* kWho = "Google Cloud";
constexpr const char* kAudience = "https://oauth2.googleapis.com/token";
constexpr const char* kScope = "https://www.googleapis.com/auth/monitoring.read";
// A list of 512 series with their labels outgrows the client's usual cap.
constexpr size_t kAnswerCap = 2u << 20;

int Fail(const std::string& why) { return CollectFailed(std::string(kWho) + ": " + why); }

}  // namespace

bool GcpFetchToken(const std::string& clientEmail, CloudCollectorContext* context, const std::string& privateKeyPem,
                   const std::string& host, int port, const std::string& audience, const std::string& cacheKey,
                   std::string* token, std::string* reason) {
  if (clientEmail.empty() || privateKeyPem.empty()) {
    *reason = "the credential has no client e-mail or private key";
    return false;
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  char tail[64];
  const int n = std::snprintf(tail, sizeof tail, "%" PRId64 ",\"exp\":%" PRId64 "}", now, now + 3600);
  if (n <= 0 || n >= static_cast<int>(sizeof tail)) {
    *reason = "the clock gives no usable time for the assertion";
    return false;
  }
  std::string claims = "{\"iss\":\"";
  JsonEscapeAppend(&claims, clientEmail);
  claims += "\",\"scope\":\"";
  claims += kScope;
  claims += "\",\"aud\":\"";
  JsonEscapeAppend(&claims, audience);
  claims += "\",\"iat\":";
  claims += tail;
  static const std::string kHeader = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  const std::string input =
      Base64UrlEncode(kHeader.data(), kHeader.size()) + "." + Base64UrlEncode(claims.data(), claims.size());
  std::string signature, why;
  if (!RsaSha256SignBase64Url(privateKeyPem, input, &signature, &why)) {
    *reason = why;
    return false;
  }
  std::string body = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + input + "." +
                     signature;
  WipeString(&signature);
  int status = -1;
  std::string answer;
  const std::string where = host + ":" + std::to_string(port);
  const bool sent = SocketHttpRequest(host, port, context->verify, ClampToCollectDeadline(context->timeoutMs), "POST",
                                      "/token", {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                      &status, &answer);
  WipeString(&body);
  if (!sent) {
    *reason = "the token request to " + where + " failed (no connection, a refused certificate or no answer in time)";
    return false;
  }
  if (status != 200) {
    WipeString(&answer);
    *reason = "the token endpoint " + where + " refused the assertion with status " + std::to_string(status);
    return false;
  }
  int64_t expiresIn = 0;
  const bool ok = OAuthTokenFromJson(answer, token, &expiresIn);
  WipeString(&answer);
  if (!ok) {
    *reason = "the token answer of " + where + " holds no usable access_token and expires_in";
    return false;
  }
  CloudTokenStore(context, cacheKey, *token,
                  CloudTokenExpiry(static_cast<int64_t>(time(nullptr)), expiresIn, 120));
  return true;
}

int CollectGcp(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (!readings || job.method != "gcp") return Fail("the job is not a Cloud Monitoring collection");
  auto* ctx = static_cast<CloudCollectorContext*>(context);
  if (!ctx) return Fail("the collector has no context");
  if (job.cloud_key.empty() || job.cloud_secret.empty())
    return Fail("the device has no Google Cloud credential with a client e-mail and a private key");
  const std::string project = JsonFieldGet(job.cloud_meta, "project", "");
  if (project.empty()) return Fail("the credential names no project");
  const std::string gmetric = SettingGet(job.cfg, "gmetric", "");
  if (gmetric.empty()) return Fail("the sensor names no metric type (gmetric)");
  const std::string filter = SettingGet(job.cfg, "filter", "");
  const std::string align = SettingGet(job.cfg, "align", "ALIGN_MEAN");
  const int32_t period = SettingGetInt(job.cfg, "period", 300);
  const int32_t lookback = SettingGetInt(job.cfg, "lookback", 900);
  CloudEndpoint api, auth;
  std::string reason;
  if (!CloudEndpointFor(job, "host", "port", "monitoring.googleapis.com", IsGoogleHost, kWho, &api, &reason) ||
      !CloudEndpointFor(job, "auth_host", "auth_port", "oauth2.googleapis.com", IsGoogleHost, kWho, &auth, &reason))
    return CollectFailed(reason);

  const std::string key = CloudTokenCacheKey({job.cloud_key}, auth.host, auth.port, job.cloud_secret);
  std::string token = CloudTokenLookup(ctx, key, static_cast<int64_t>(time(nullptr)));
  if (token.empty() &&
      !GcpFetchToken(job.cloud_key, ctx, job.cloud_secret, auth.host, auth.port, kAudience, key, &token, &reason))
    return Fail(reason);

  std::string filterText = "metric.type=\"" + gmetric + "\"";
  if (!filter.empty()) filterText += " AND " + filter;
  const int64_t now = static_cast<int64_t>(time(nullptr));
  const std::string path = "/v3/projects/" + AwsUriEncode(project) + "/timeSeries?filter=" + AwsUriEncode(filterText) +
                           "&interval.startTime=" + AwsUriEncode(IsoUtcTimeText(now - lookback)) +
                           "&interval.endTime=" + AwsUriEncode(IsoUtcTimeText(now)) +
                           "&aggregation.alignmentPeriod=" + std::to_string(period) + "s" +
                           "&aggregation.perSeriesAligner=" + AwsUriEncode(align);
  const std::string where = api.host + ":" + std::to_string(api.port);
  int status = -1;
  std::string answer;
  auto send = [&]() {
    std::string bearer = "Bearer " + token;
    const bool ok = SocketHttpRequest(api.host, api.port, ctx->verify, ClampToCollectDeadline(ctx->timeoutMs), "GET",
                                      path, {{"Authorization", bearer}}, "", &status, &answer, kAnswerCap);
    WipeString(&bearer);
    return ok;
  };
  bool sent = send();
  if (sent && status == 401) {
    CloudTokenDrop(ctx, key);
    WipeString(&token);
    if (!GcpFetchToken(job.cloud_key, ctx, job.cloud_secret, auth.host, auth.port, kAudience, key, &token, &reason))
      return Fail("the token was refused and a new one could not be fetched: " + reason);
    sent = send();
  }
  WipeString(&token);
  if (!sent)
    return Fail("the request to " + where + " failed (no connection, a refused certificate or no answer in time)");
  if (status != 200) return Fail(where + " answered status " + std::to_string(status));
  GcpSeriesReadings(answer, readings);
  if (readings->empty()) return Fail("the answer holds no series with a double or int64 value");
  return 0;
}
