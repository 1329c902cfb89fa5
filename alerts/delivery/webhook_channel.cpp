// Webhook deliveries.
#include "alerts/delivery/webhook_channel.h"

#include <cstdio>
#include <cstdlib>

#include "collect/settings/settings_text.h"
#include "protocols/http/http_exchange.h"
#include "protocols/http/http_exchange_failure.h"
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
  // A user name or token before '@' would be sent nowhere and could show in
  // the failure texts: such an address is refused.
  if (hostPort.find('@') != std::string::npos) {
    out->userInfo = true;
    return false;
  }
  const size_t colon = hostPort.find(':');
  if (colon != std::string::npos) {
    // Digits only, 1 to 65535: "70000" would wrap to another port.
    const std::string digits = hostPort.substr(colon + 1);
    long port = digits.empty() ? -1 : 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || port > 65535) {
        port = -1;
        break;
      }
      port = port * 10 + (c - '0');
    }
    out->port = port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
    out->badPort = out->port == 0;
    hostPort.resize(colon);
  }
  out->host = hostPort;
  return !out->host.empty() && out->port >= 1;
}

std::string WebhookUrlProblem(const std::string& url) {
  if (url.empty()) return "Webhook needs a URL.";
  WebhookTarget t;
  if (ParseWebhookUrl(url, &t)) return std::string();
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    return "The webhook URL must begin with http:// or https://; it is posted to over HTTP.";
  if (HoldsBlankOrControl(url)) return "The webhook URL cannot hold a blank or a control character.";
  if (t.userInfo)
    return "A webhook URL cannot carry a user name or password before '@' (a token goes in its path or query).";
  if (t.badPort) return "The port in the webhook URL must be a whole number from 1 to 65535.";
  return "The webhook URL names no host.";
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
    *text = t.userInfo ? "bad url: a webhook url cannot carry a user name or password (a token goes in its path or "
                         "query)"
                       : "bad url";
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
  nv_http_failure_t failure;
  const int status = HttpExchange(address, t.port, t.tls, t.host, request, kExchangeMs, kMaxAnswerBytes, &answer,
                                  verify, &failure);
  // The webhook as its url names it, without the path or query that may
  // carry its token.
  const std::string peer = "the webhook at " + t.host;
  if (status < 0) {
    *text = HttpFailureText(failure, peer, t.port);
    return -1;
  }
  char line[32];
  snprintf(line, sizeof line, "HTTP %d", status);
  *text = line;
  if (status >= 200 && status <= 299) return 0;
  const std::string where = peer + " (TCP port " + std::to_string(t.port) + ")";
  // Redirects are not followed, so a 3xx answer delivered nothing.
  if (status >= 300 && status <= 399)
    *text += ": " + where + " answered with a redirect, which is not followed";
  else
    *text += ": " + where + " answered with a status that is not 2xx";
  return -1;
}
