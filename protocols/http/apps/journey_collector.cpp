// "journey": the steps one after another, cookies carried between them,
// the whole transaction timed.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "protocols/http/apps/journey.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"

namespace {

constexpr unsigned kAnswerCap = 65536;

}  // namespace

int CollectJourney(void*, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "journey") return CollectFailed("Not asked: the job's method is not \"journey\"");
  const std::string& cfg = job.cfg;
  std::vector<JourneyStep> steps;
  std::string error;
  if (!ParseJourneySteps(SettingGetTail(cfg, "steps", ""), &steps, &error)) return CollectFailed(error);
  const int64_t seconds = SettingGetInt(cfg, "timeout", 10);
  const int timeoutMs = seconds * 1000 > 0 && seconds * 1000 <= INT32_MAX ? static_cast<int>(seconds * 1000) : 10000;
  const int tlsOpt = SettingGetInt(cfg, "tls", -1);
  if (SettingPort(cfg, "port", 80) < 0) return CollectFailed(MissingSettingText("journey", "port between 1 and 65535"));
  int port = SettingGetInt(cfg, "port", 0);
  const bool tls = tlsOpt < 0 ? port == 443 : tlsOpt >= 1;
  if (port < 1) port = tls ? 443 : 80;
  std::string host = SettingGet(cfg, "host", job.address);
  if (host.empty()) host = job.address;
  if (!RequestTextSafe(host)) return CollectFailed("Not asked: the host setting holds a blank or a control character");
  if (job.address.empty()) return CollectFailed("Not asked: the device has no address");
  std::string address;
  if (!ResolveDeviceAddress(job.address, 2000, &address)) return CollectFailed(ResolveFailureText(job.address));
  // A posted step (a login form) goes only to a server whose certificate
  // checks out, unless the sensor turns the check off.
  bool hasBody = false;
  for (const JourneyStep& s : steps) hasBody = hasBody || !s.body.empty();
  const bool verify = tls && hasBody && SettingGet(cfg, "tls_verify", "1") != "0";

  CookieJar jar;
  const auto start = std::chrono::steady_clock::now();
  std::string request, response;
  for (size_t i = 0; i < steps.size(); ++i) {
    const JourneyStep& s = steps[i];
    const std::string n = "step " + std::to_string(i + 1) + " (" + s.method + " " + s.path + ")";
    std::string extra = kCollectorUserAgentLine;
    const std::string cookie = CookieHeaderLine(jar);
    if (!cookie.empty()) extra += "\r\n" + cookie;
    BuildHttpRequestText(s.method, host, s.path, s.body, extra, &request);
    nv_http_failure_t failure;
    const int status = HttpExchange(address, port, tls, host, request, ClampToCollectDeadline(timeoutMs), kAnswerCap,
                                    &response, verify, &failure);
    if (status < 0) return CollectFailed(n + ": " + HttpFailureText(failure, address, port));
    if (s.expect > 0 ? status != s.expect : (status < 200 || status > 399))
      return CollectFailed("Wrong status: " + n + " answered " + std::to_string(status) +
                           (s.expect > 0 ? ", not " + std::to_string(s.expect) : ", outside 200 to 399"));
    ApplySetCookies(response, &jar);
    if (!s.match.empty()) {
      if (HttpHeaderEnd(response.data(), static_cast<int>(response.size())) < 0)
        return CollectFailed("Not found: the answer to " + n + " has no end of its header block");
      if (HttpBodyText(response).find(s.match) == std::string::npos)
        return CollectFailed("Not found: the answer to " + n + " does not hold the text to match");
    }
  }
  const auto end = std::chrono::steady_clock::now();
  nv_reading_t r = ReadingInit();
  r.value = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000.0;
  out->push_back(r);
  return 0;
}
