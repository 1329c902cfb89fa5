// The process-wide console base URL.
#include "alerts/notify/console_base_url.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::string g_url;

}  // namespace

std::string ConsoleListenHost(const std::string& bindAddress, const std::vector<std::string>& ownAddresses,
                              const std::string& hostName) {
  const bool everyAddress = bindAddress.empty() || bindAddress == "0.0.0.0" || bindAddress == "::" ||
                            bindAddress == "[::]" || bindAddress == "*";
  if (!everyAddress) return bindAddress;
  for (const std::string& a : ownAddresses) {
    if (!a.empty() && a.rfind("127.", 0) != 0 && a != "::1") return a;
  }
  return hostName;
}

std::string BuildConsoleBaseUrl(const char* configured, const char* host, uint32_t httpsPort) {
  std::string url;
  if (configured && *configured) {
    url = configured;
  } else if (host && *host) {
    const int port = static_cast<int>(httpsPort);
    std::string h = host;
    if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
    url = "https://" + h + ":" + std::to_string(port <= 0 ? 443 : port);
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
