// "llm": one tiny completion request in the endpoint's dialect, timed, and
// the reading the sensor's metric asks for.
#include <chrono>
#include <cstdlib>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "protocols/http/apps/llm_texts.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_auth.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "service/config/sealed_value.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"

namespace {

constexpr unsigned kAnswerCap = 1048576;

int Refused(const char* key) {
  return CollectFailed(std::string("Not asked: the ") + key +
                       " setting is empty or holds a blank or a control character");
}

}  // namespace

int CollectLlm(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "llm") return CollectFailed("Not asked: the job's method is not \"llm\"");
  const int base = context ? *static_cast<const int*>(context) : 15000;
  const std::string& cfg = job.cfg;
  const int dialect = LlmDialect(SettingGet(cfg, "api", "openai"));
  const bool tls = SettingGet(cfg, "tls", "1") != "0";
  if (SettingPort(cfg, "port", 443) < 0) return CollectFailed(MissingSettingText("llm", "port between 1 and 65535"));
  int port = SettingGetInt(cfg, "port", tls ? 443 : 80);
  if (port < 1) port = tls ? 443 : 80;
  std::string host = SettingGet(cfg, "host", job.address);
  if (host.empty()) host = job.address;
  const std::string model = SettingGet(cfg, "model", LlmDefaultModel(dialect));
  const std::string pathSetting = SettingGet(cfg, "path", "");
  const std::string metric = SettingGet(cfg, "metric", "latency_ms");
  const std::string prompt = SettingGet(cfg, "prompt", "ping");
  const int maxTokens = SettingGetInt(cfg, "max_tokens", 8);
  if (!RequestTextSafe(host)) return Refused("host");
  if (pathSetting.empty() && dialect == 2 && !RequestTextSafe(model)) return Refused("model");
  const std::string path = pathSetting.empty() ? LlmDefaultPath(dialect, model) : pathSetting;
  if (path[0] != '/' || !RequestTextSafe(path)) return Refused("path");
  std::string key = SettingGetSecret(cfg, "api_key");
  if (!key.empty() && !RequestTextSafe(key)) {
    WipeString(&key);
    return Refused("api_key");
  }
  if (job.address.empty()) return CollectFailed("Not asked: the device has no address");
  std::string address;
  if (!ResolveDeviceAddress(job.address, 2000, &address)) {
    WipeString(&key);
    return CollectFailed(ResolveFailureText(job.address));
  }

  // The authentication line: the dialect's key header, or the device's
  // HTTP credential, as the dialect prefers them.
  std::string headers =
      std::string(kCollectorUserAgentLine) + "\r\nContent-Type: application/json\r\nAccept: application/json";
  bool secretSent = false, verify = false;
  std::string authWhy;  // a token the credential asks for that could not be had
  auto credentialLine = [&]() {
    std::string line = ApplyHttpAuth(job, &authWhy);
    if (line.empty()) return false;
    headers += "\r\n" + line;
    WipeString(&line);
    secretSent = true;
    verify = AuthTlsVerify(job.cloud_meta);
    return true;
  };
  auto keyLine = [&](const char* name) {
    headers += std::string("\r\n") + name + key;
    secretSent = true;
    verify = SettingGet(cfg, "tls_verify", "1") != "0";
  };
  if (dialect == 1) {
    headers += "\r\nanthropic-version: 2023-06-01";
    if (!key.empty())
      keyLine("x-api-key: ");
    else
      credentialLine();
  } else if (dialect == 2) {
    if (!key.empty())
      keyLine("x-goog-api-key: ");
    else
      credentialLine();
  } else if (!credentialLine() && !key.empty()) {
    keyLine("Authorization: Bearer ");
  }
  WipeString(&key);
  if (!authWhy.empty()) {
    WipeString(&headers);
    return CollectFailed(authWhy);
  }
  std::string request;
  BuildHttpRequestText("POST", host, path, BuildLlmRequestBody(dialect, model, prompt, maxTokens), headers, &request);
  WipeString(&headers);
  const int t = ClampToCollectDeadline(base);
  std::string response;
  const auto start = std::chrono::steady_clock::now();
  nv_http_failure_t failure;
  const int status = HttpExchange(address, port, tls, host, request, t, kAnswerCap, &response,
                                  tls && secretSent && verify, &failure);
  const auto end = std::chrono::steady_clock::now();
  WipeString(&request);
  const std::string where = address + " (TCP port " + std::to_string(port) + ")";
  if (status < 0) return CollectFailed(HttpFailureText(failure, address, port));
  if (response.compare(0, 9, "HTTP/1.1 ") == 0 || response.compare(0, 9, "HTTP/1.0 ") == 0) {
    const int code = std::atoi(response.c_str() + 9);
    if (code < 200 || code > 299)
      return CollectFailed("Refused: " + where + " answered the completion request with status " +
                           std::to_string(code));
  }
  if (HttpHeaderEnd(response.data(), static_cast<int>(response.size())) < 0)
    return CollectFailed("Unreadable answer: the answer of " + where + " has no end of its header block");
  const std::string body = HttpBodyText(response);
  if (!LlmAnswerPresent(dialect, body))
    return CollectFailed("No completion: the answer of " + where + " holds no answer array or an empty one");
  const double latencyMs = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000.0;
  double value = 0;
  if (!LlmMetricValue(dialect, body, metric, latencyMs, &value))
    return CollectFailed("Not found: the answer of " + where + " gives no value for the metric " + metric);
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
