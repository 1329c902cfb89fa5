// Failure sentences shared by the network collectors.
#include "service/net/net_failure_text.h"

#include <cerrno>
#include <cstring>

std::string HostPortText(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ResolveFailureText(const std::string& host) {
  if (host.empty()) return "Not asked: the device has no address";
  return "Not asked: " + host + " could not be resolved to an address";
}

std::string ConnectFailureText(const std::string& address, int port, int timeoutMs, int err) {
  const std::string peer = address + " (TCP port " + std::to_string(port) + ")";
  switch (err) {
    case ETIMEDOUT:
      return "No answer from " + peer + " within the time-out of " + std::to_string(timeoutMs) +
             " ms: the host is down, unreachable, or a firewall drops the connection";
    case ECONNREFUSED:
      return "Refused: " + peer + " refused the connection; nothing listens on that port";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "Unreachable: no route to " + peer + " (" + strerror(err) + ")";
    case ECANCELED:
      return "Not finished: the connection to " + peer + " was stopped";
    case 0:
      return "No connection to " + peer;
    default:
      return "No connection to " + peer + ": " + strerror(err);
  }
}

std::string MissingSettingText(const std::string& method, const std::string& what) {
  return "Not asked: this " + method + " sensor has no " + what;
}
