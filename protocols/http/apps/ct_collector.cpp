// "ct": how many certificates logged for a domain and the names below it are
// still valid, from a certificate-transparency search service.
#include <arpa/inet.h>

#include <cctype>
#include <ctime>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "protocols/http/apps/ct_count.h"
#include "protocols/http/apps/web_app_collectors.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
#include "protocols/http/http_request_text.h"
#include "protocols/http/http_response_parse.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"

namespace {

constexpr unsigned kAnswerCap = 4194304;

// The search service the sensor form offers by default.
constexpr char kDefaultApiHost[] = "crt.sh";

// Letters, digits, '-', '_' and '.', or an IPv6 literal: the domain goes
// into the query unencoded.
bool QueryableDomain(const std::string& d) {
  in6_addr a6;
  if (inet_pton(AF_INET6, d.c_str(), &a6) == 1) return true;
  for (unsigned char c : d)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return !d.empty();
}

}  // namespace

int CollectCt(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "ct") return CollectFailed("Not asked: the job's method is not \"ct\"");
  const int base = context ? *static_cast<const int*>(context) : 5000;
  const std::string& cfg = job.cfg;
  std::string domain = SettingGet(cfg, "domain", job.address);
  if (domain.empty()) domain = job.address;
  if (domain.empty()) return CollectFailed("Not asked: this ct sensor names no domain and the device has no address");
  if (!QueryableDomain(domain))
    return CollectFailed("Not asked: the domain setting must be a host name of letters, digits, '-', '_' and '.'");
  std::string apiHost = SettingGet(cfg, "api_host", kDefaultApiHost);
  if (apiHost.empty()) apiHost = kDefaultApiHost;
  if (!RequestTextSafe(apiHost))
    return CollectFailed("Not asked: the api_host setting holds a blank or a control character");
  const bool tls = SettingGet(cfg, "tls", "1") != "0";
  if (SettingPort(cfg, "port", 443) < 0) return CollectFailed(MissingSettingText("ct", "port between 1 and 65535"));
  int port = SettingGetInt(cfg, "port", 443);
  if (port < 1) port = 443;
  std::string address;
  if (!ResolveDeviceAddress(apiHost, 2000, &address)) return CollectFailed(ResolveFailureText(apiHost));
  std::string request, response;
  BuildHttpRequestText("GET", apiHost, "/?q=%25." + domain + "&output=json", "",
                       std::string(kCollectorUserAgentLine) + "\r\nAccept: application/json", &request);
  const int t = ClampToCollectDeadline(base);
  const std::string where = apiHost + " (TCP port " + std::to_string(port) + ")";
  nv_http_failure_t failure;
  if (HttpExchange(address, port, tls, apiHost, request, t, kAnswerCap, &response, false, &failure) < 0)
    return CollectFailed(HttpFailureText(failure, apiHost, port));
  if (HttpHeaderEnd(response.data(), static_cast<int>(response.size())) < 0)
    return CollectFailed("Unreadable answer: the answer of " + where + " has no end of its header block");
  if (response.size() >= kAnswerCap)
    return CollectFailed("Too large: the certificate list of " + where + " was larger than the 4 MiB cap");
  nv_reading_t r = ReadingInit();
  r.value = CtCountValidCertificates(HttpBodyText(response), static_cast<int64_t>(std::time(nullptr)));
  out->push_back(r);
  return 0;
}
