// The webhook channel: an HTTP or HTTPS POST of {"subject":...,"body":...}
// to the channel's url, over the HTTP client's one-request exchange. Not the
// other channel types.
#pragma once

#include <string>

// 0 delivered (a 2xx answer), -1 failed; *text says what happened: "HTTP
// <status>", or why no answer came (refused, reset, no answer in time ...),
// naming the webhook by its host and port, never its path or query.
int DeliverWebhook(const std::string& nconfig, const std::string& subject, const std::string& body,
                   std::string* text);

// The webhook's string escape: tab \t, line feed \n, carriage return
// dropped, quote and backslash escaped, other bytes below 0x20 as \u00xx.
std::string JsonEscapeText(const std::string& text);

// The parts of a webhook url; false for a "bad url" (userInfo: one with a
// user name or password before '@').
struct WebhookTarget {
  bool tls = false;
  std::string host;
  int port = 0;
  std::string path;
  bool userInfo = false;
  bool badPort = false;  // a port that is not a whole number from 1 to 65535
};
bool ParseWebhookUrl(const std::string& url, WebhookTarget* out);
// Why a url cannot be posted to, as the delivery reads it (a sentence), or
// empty when it can: the same check the delivery makes at every alert.
std::string WebhookUrlProblem(const std::string& url);
