// The web server's message path: civetweb's log lines, made safe to log
// (they quote request lines and headers) and prefixed with the client's
// address, and the server's own reports go through the server's message
// callback; the message route then hands civetweb's lines to the web log
// filter's hook and every text to the web log sink, or prints civetweb's to
// the process log when neither is set. Not the filter (web_log_filter.h).
#include <civetweb.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "service/log/log_text.h"
#include "web/server/civet/civet_callbacks.h"
#include "web/server/web_server.h"
#include "web/server/web_start_capture.h"

namespace {

std::atomic<WebMessageFn> gFilterHook{nullptr};
std::atomic<WebMessageFn> gWebLogSink{nullptr};

constexpr size_t kLogLineMax = 1099;

}  // namespace

WebMessageFn SetWebFilterHook(WebMessageFn hook) { return gFilterHook.exchange(hook); }
WebMessageFn SetWebLogSink(WebMessageFn sink) { return gWebLogSink.exchange(sink); }

void CWebServer::Report(int level, const char* text) {
  if (!text) return;
  printf("[web] %s\n", text);
  fflush(stdout);
  if (message_) message_(level, text);
}

int WebServerLogMessage(const mg_connection* conn, const char* message) {
  const mg_context* ctx = conn ? mg_get_context(conn) : nullptr;
  auto* server = ctx ? static_cast<CWebServer*>(mg_get_user_data(ctx)) : nullptr;
  if (!server || !server->MessageCallback()) {
    printf("[web] civetweb: %s\n", message ? LogSafeText(message).c_str() : "(null)");
    fflush(stdout);
    return 1;
  }
  if (!message) return 1;
  char line[kLogLineMax + 1];
  size_t n = 0;
  // civetweb's messages quote request lines and headers: outside text.
  auto put = [&](const char* s) {
    for (char c : LogSafeText(s)) {
      if (n >= kLogLineMax) break;
      line[n++] = c;
    }
  };
  put(kWebCivetPrefix);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (ri && ri->remote_addr[0]) {
    put("[client ");
    put(ri->remote_addr);
    put("] ");
  }
  put(message);
  while (n > kWebCivetPrefixLen && line[n - 1] == ' ') --n;
  line[n] = 0;
  server->MessageCallback()(kWebMsgWarning, line);
  return 1;
}

void WebServerMessageRoute(int level, const char* text) {
  if (!text) return;
  WebStartCaptureMessage(level, text);
  bool civet = strncmp(text, kWebCivetPrefix, kWebCivetPrefixLen) == 0;
  if (civet) {
    if (WebMessageFn hook = gFilterHook.load()) {
      hook(level, text);
      return;
    }
  }
  if (WebMessageFn sink = gWebLogSink.load()) {
    sink(level, text);
    return;
  }
  if (civet) {
    printf("[web] civetweb: %s\n", LogSafeText(text + kWebCivetPrefixLen).c_str());
    fflush(stdout);
  }
}
