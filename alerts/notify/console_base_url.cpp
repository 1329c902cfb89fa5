// The process-wide console base URL.
#include "alerts/notify/console_base_url.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::string g_url;

}  // namespace

std::string BuildConsoleBaseUrl(const char* configured, const char* hostName, uint32_t httpsPort) {
  std::string url;
  if (configured && *configured) {
    url = configured;
  } else if (hostName && *hostName) {
    const int port = static_cast<int>(httpsPort);
    url = "https://" + std::string(hostName) + ":" + std::to_string(port <= 0 ? 443 : port);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

void SetConsoleBaseUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_url = url;
}

std::string ConsoleBaseUrl() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_url;
}
