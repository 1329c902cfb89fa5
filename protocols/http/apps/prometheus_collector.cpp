// "prometheus": one scrape of a text exposition and the value of the one
// series the sensor names.
#include <cmath>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "protocols/http/apps/prom_text.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"

namespace {

constexpr unsigned kAnswerCap = 4194304;

}  // namespace

int CollectPrometheus(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "prometheus") return CollectFailed("Not asked: the job's method is not \"prometheus\"");
  const int base = context ? *static_cast<const int*>(context) : 5000;
  const std::string& cfg = job.cfg;
  const std::string tlsText = SettingGet(cfg, "tls", "0");
  const bool tls = tlsText == "1" || tlsText == "true";
  if (SettingPort(cfg, "port", 9100) < 0)
    return CollectFailed(MissingSettingText("prometheus", "port between 1 and 65535"));
  int port = SettingGetInt(cfg, "port", tls ? 443 : 9100);
  if (port < 1) port = tls ? 443 : 9100;
  const std::string path = SettingGet(cfg, "path", "/metrics");
  std::string host = SettingGet(cfg, "host", job.address);
  if (host.empty()) host = job.address;
  const std::string metric = SettingGet(cfg, "metric", "");
  if (metric.empty()) return CollectFailed("Not asked: this prometheus sensor names no metric");
  if (!RequestTextSafe(host))
    return CollectFailed("Not asked: the host setting is empty or holds a blank or a control character");
  if (path.empty() || path[0] != '/' || !RequestTextSafe(path))
    return CollectFailed("Not asked: the path setting must be a /path without blanks or control characters");
  if (job.address.empty()) return CollectFailed("Not asked: the device has no address");
  std::string address;
  if (!ResolveDeviceAddress(job.address, 2000, &address)) return CollectFailed(ResolveFailureText(job.address));
  std::string request, response;
  BuildHttpRequestText("GET", host, path, "", std::string(kCollectorUserAgentLine) + "\r\nAccept: text/plain",
                       &request);
  const int t = ClampToCollectDeadline(base);
  const std::string where = address + " (TCP port " + std::to_string(port) + ")";
  nv_http_failure_t failure;
  if (HttpExchange(address, port, tls, host, request, t, kAnswerCap, &response, false, &failure) < 0)
    return CollectFailed(HttpFailureText(failure, address, port));
  if (HttpHeaderEnd(response.data(), static_cast<int>(response.size())) < 0)
    return CollectFailed("Unreadable answer: the answer of " + where + " has no end of its header block");
  // An answer cut at the cap (the last read may run past it) ends in a cut
  // line: its value would be wrong.
  const bool capped = response.size() >= kAnswerCap;
  if (capped) response.resize(kAnswerCap);
  std::string body = HttpBodyText(response);
  if (capped) {
    size_t lf = body.rfind('\n');
    body.resize(lf == std::string::npos ? 0 : lf + 1);
  }
  double value = 0;
  if (!SelectUniqueSampleInText(body, metric, ParseLabelFilter(SettingGet(cfg, "labels", "")), &value))
    return CollectFailed("Not found: the exposition of " + where + " holds no single series " + metric +
                         " with the labels asked for");
  if (std::isnan(value)) return CollectFailed("Not a number: the series " + metric + " of " + where + " reads NaN");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
