// The host a probe package names: the request's Host header, validated so
// that nothing but a host name or address reaches the probe's
// configuration; and the download name made from it.
#include <arpa/inet.h>

#include <string>

#include "probes/packaging/probe_package.h"

namespace {

constexpr size_t kMaxHostName = 253;

bool NameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool Port(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= 65535;
}

bool Ipv6(const std::string& text) {
  unsigned char address[16];
  return !text.empty() && text.size() < 64 && inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace

std::string HostFromHostHeader(const char* header) {
  if (!header || !*header) return "";
  const std::string text(header);
  std::string host, port;
  bool hasPort = false;
  if (text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || !Ipv6(text.substr(1, close - 1))) return "";
    host = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return "";
      hasPort = true;
      port = text.substr(close + 2);
    }
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      return Ipv6(text) ? text : "";  // a bare IPv6 address stays whole
    }
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      port = text.substr(colon + 1);
    }
    for (const char c : host) {
      if (!NameByte(c)) return "";
    }
  }
  if (host.empty() || host.size() > kMaxHostName || (hasPort && !Port(port))) return "";
  return host;
}

std::string ProbeZipName(const std::string& host) {
  std::string name = "Norvane-Probe-";
  if (host.empty()) name += "server";
  for (const char c : host) name.push_back(NameByte(c) ? c : '_');
  return name + ".zip";
}
