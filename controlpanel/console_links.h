// The web console addresses the main window links: the local one on
// 127.0.0.1 and the one other machines use, with the scheme and port the
// service listens on.
#pragma once

#include <string>
#include <vector>

class CNVConfig;

// "https://127.0.0.1:<httpsport>/" when HTTPS is on, else
// "http://127.0.0.1:<httpport>/" when HTTP is on, else port 8443 on https.
std::string ConsoleLocalLink(const CNVConfig* config);
// consoleurl when set, else the same scheme and port on the first detected
// address (addresses[0] is the list's heading), else the local link.
std::string ConsoleRemoteLink(const CNVConfig* config, const std::vector<std::string>& addresses);
