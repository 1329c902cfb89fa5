// The console's base URL that event notifications link to: built once at
// start-up from the configured "consoleurl", the host name and the HTTPS
// port, kept process-wide under its own lock.
#pragma once

#include <cstdint>
#include <string>

// configured when set, else "https://<host>:<port>" (443 for 0), else empty;
// trailing '/' removed.
std::string BuildConsoleBaseUrl(const char* configured, const char* hostName, uint32_t httpsPort);
void SetConsoleBaseUrl(const std::string& url);
std::string ConsoleBaseUrl();
