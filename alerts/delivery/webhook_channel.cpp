// Webhook deliveries.
#include "alerts/delivery/webhook_channel.h"

#include <cstdio>
#include <cstdlib>

#include "collect/settings/settings_text.h"
#include "protocols/http/http_exchange.h"
#include "service/net/resolve_host.h"
#include "service/text/json_text.h"

namespace {

constexpr int kResolveMs = 5000;
constexpr int kExchangeMs = 5000;
constexpr unsigned kMaxAnswerBytes = 65536;

bool HoldsBlankOrControl(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string JsonEscapeText(const std::string& text) {
  std::string noReturns;
  noReturns.reserve(text.size());
  for (char c : text)
    if (c != '\r') noReturns += c;
  std::string out;
  JsonEscapeAppend(&out, noReturns);
  return out;
}

bool ParseWebhookUrl(const std::string& url, WebhookTarget* out) {
  *out = WebhookTarget();
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    out->tls = true;
    out->port = 443;
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    out->port = 80;
    rest = url.substr(7);
  } else {
    return false;
  }
  // A blank or control byte would end the request line early or split a
  // header: such an address is refused rather than sent.
  if (HoldsBlankOrControl(url)) return false;
  const size_t slash = rest.find('/');
  out->path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string hostPort = slash == std::string::npos ? rest : rest.substr(0, slash);
  const size_t colon = hostPort.find(':');
  if (colon != std::string::npos) {
    out->port = atoi(hostPort.c_str() + colon + 1);
    hostPort.resize(colon);
  }
  out->host = hostPort;
  return !out->host.empty() && out->port >= 1;
}

int DeliverWebhook(const std::string& nconfig, const std::string& subject, const std::string& body,
                   std::string* text) {
  const std::string url = SettingGet(nconfig, "url", "");
  if (url.empty()) {
    *text = "webhook config missing url";
    return -1;
  }
  WebhookTarget t;
  if (!ParseWebhookUrl(url, &t)) {
    *text = "bad url";
    return -1;
  }
  std::string address;
  if (!ResolveHostBounded(t.host, 2, kResolveMs, &address)) {
    *text = "dns failed: " + t.host;
    return -1;
  }
  const std::string json =
      "{\"subject\":\"" + JsonEscapeText(subject) + "\",\"body\":\"" + JsonEscapeText(body) + "\"}";
  const std::string request = "POST " + t.path + " HTTP/1.1\r\nHost: " + t.host +
                              "\r\nUser-Agent: Norvane/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
  // The chain and host name are checked unless the channel says tls_verify=0.
  const bool verify = SettingGet(nconfig, "tls_verify", "1") != "0";
  std::string answer;
  const int status = HttpExchange(address, t.port, t.tls, t.host, request, kExchangeMs, kMaxAnswerBytes, &answer,
                                  verify);
  char line[32];
  snprintf(line, sizeof line, "HTTP %d", status);
  *text = line;
  if (status < 0) {
    *text = t.tls ? "tls/connect failed" : "connect failed";
    return -1;
  }
  // Redirects are not followed, so a 3xx answer delivered nothing.
  return status >= 200 && status <= 299 ? 0 : -1;
}
