// The host a probe package names: the request's Host header, validated so
// that nothing but a host name or address reaches the probe's
// configuration, the form the configuration keeps, and the download name
// made from it.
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

bool ZoneByte(char c) { return NameByte(c) || c == '_'; }

// An IPv6 literal, with a zone ("%eth0", or "%25eth0" as a URL writes it)
// of up to 15 name characters.
bool Ipv6(const std::string& text) {
  unsigned char address[16];
  const size_t percent = text.find('%');
  const std::string bare = text.substr(0, percent);
  if (bare.empty() || bare.size() >= 64 || inet_pton(AF_INET6, bare.c_str(), address) != 1) return false;
  if (percent == std::string::npos) return true;
  std::string zone = text.substr(percent + 1);
  if (zone.compare(0, 2, "25") == 0 && zone.size() > 2) zone = zone.substr(2);
  if (zone.empty() || zone.size() > 15) return false;
  for (const char c : zone)
    if (!ZoneByte(c)) return false;
  return true;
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

std::string ProbeConfigHost(const std::string& host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return host;
  std::string bare = host.substr(1, host.size() - 2);
  const size_t percent = bare.find('%');
  if (percent != std::string::npos && bare.compare(percent + 1, 2, "25") == 0 && bare.size() > percent + 3)
    bare.erase(percent + 1, 2);
  return bare;
}

std::string ProbeZipName(const std::string& host) {
  std::string name = "Norvane-Probe-";
  if (host.empty()) name += "server";
  for (const char c : host) name.push_back(NameByte(c) ? c : '_');
  return name + ".zip";
}
