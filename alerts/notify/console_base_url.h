// The console's base URL that event notifications link to: built once at
// start-up from the configured "consoleurl", else the address the HTTPS
// listener is reached at and its port, kept process-wide under its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The host a mail reader's browser can reach the console at when no console
// URL is configured: the HTTPS bind address when it names one address, else
// the first of this machine's own (non-loopback) addresses, else the host
// name; a machine's short name rarely resolves for the reader.
std::string ConsoleListenHost(const std::string& bindAddress, const std::vector<std::string>& ownAddresses,
                              const std::string& hostName);
// configured when set, else "https://<host>:<port>" (443 for 0; an IPv6
// host in brackets), else empty; trailing '/' removed.
std::string BuildConsoleBaseUrl(const char* configured, const char* host, uint32_t httpsPort);
void SetConsoleBaseUrl(const std::string& url);
std::string ConsoleBaseUrl();
