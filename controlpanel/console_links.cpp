// The console links of the main window.
#include "controlpanel/console_links.h"

#include <cstdio>

#include "service/config/config.h"

namespace {

std::string LinkOn(const CNVConfig* config, const std::string& host) {
  const char* scheme = "https";
  unsigned port = 8443;
  if (config != nullptr && config->httpsisen) {
    port = config->httpsport;
  } else if (config != nullptr && config->httpisen) {
    scheme = "http";
    port = config->httpport;
  }
  char text[300];
  snprintf(text, sizeof text, "%s://%s:%u/", scheme, host.c_str(), port);
  return text;
}

}  // namespace

std::string ConsoleLocalLink(const CNVConfig* config) { return LinkOn(config, "127.0.0.1"); }

std::string ConsoleRemoteLink(const CNVConfig* config, const std::vector<std::string>& addresses) {
  if (config != nullptr && config->consoleurl.Length() > 0) return config->consoleurl.CStr();
  if (addresses.size() > 1) return LinkOn(config, addresses[1]);
  return ConsoleLocalLink(config);
}
