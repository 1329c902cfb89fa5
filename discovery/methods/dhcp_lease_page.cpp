// Kea lease pages into host records: pure reading of the agent's answer.
#include "discovery/methods/dhcp_leases.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>

#include "protocols/http/json_reader.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The string member key of the object at pos, decoded; false when absent.
bool MemberText(const char* text, int length, int pos, const char* key, std::string* out) {
  if (!JsonSeekPath(text, length, key, &pos)) return false;
  std::string raw;
  if (!JsonReadString(text, length, &pos, &raw)) return false;
  return JsonUnescapeString(raw, out);
}

// A host name or IPv4 text: letters, digits, '.', '-' and '_' only, so that
// the text cannot change the request it goes into.
bool SafeHostText(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

bool DhcpIsIpv4Text(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool SplitDhcpServer(const std::string& server, std::string* host, int* port) {
  if (server.empty() || server[0] == '[') return false;
  const size_t colon = server.find(':');
  if (colon == std::string::npos) {
    *host = server;
    *port = kDhcpAgentPort;
    return SafeHostText(*host);
  }
  if (server.find(':', colon + 1) != std::string::npos || colon == 0 || colon + 1 >= server.size()) return false;
  long value = 0;
  for (size_t i = colon + 1; i < server.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(server[i])) || value > 65535) return false;
    value = value * 10 + (server[i] - '0');
  }
  if (value <= 0 || value > 65535) return false;
  *host = server.substr(0, colon);
  *port = static_cast<int>(value);
  return SafeHostText(*host);
}

std::string DhcpMacText(const std::string& hardware) {
  std::vector<unsigned> bytes;
  size_t i = 0;
  while (i < hardware.size()) {
    if (i + 1 >= hardware.size()) return std::string();
    const int hi = HexDigit(hardware[i]), lo = HexDigit(hardware[i + 1]);
    if (hi < 0 || lo < 0) return std::string();
    bytes.push_back(static_cast<unsigned>(hi * 16 + lo));
    i += 2;
    if (i < hardware.size()) {
      if (hardware[i] != ':' && hardware[i] != '-') return std::string();
      ++i;
      if (i >= hardware.size()) return std::string();
    }
    if (bytes.size() > 64) return std::string();
  }
  if (bytes.size() < 6) return std::string();
  const size_t first = bytes.size() == 7 ? 1 : 0;
  static const char kHex[] = "0123456789abcdef";
  std::string mac;
  for (size_t k = first; k < first + 6; ++k) {
    if (!mac.empty()) mac += ':';
    mac += kHex[bytes[k] >> 4];
    mac += kHex[bytes[k] & 15];
  }
  return mac;
}

int DhcpLeasePageRead(const std::string& body, std::vector<disc_host_t>* out, std::string* last, int* count) {
  if (count) *count = 0;
  const char* text = body.c_str();
  const int length = body.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(body.size());
  double result = -1;
  if (!JsonGetNumber(text, length, "[0].result", &result) || !JsonNumberUsable(result) || result < 0 ||
      result > 1000)
    return -1;
  if (result != 0) return static_cast<int>(result);
  int pos = 0;
  if (!JsonSeekPath(text, length, "[0].arguments.leases", &pos)) return -1;
  JsonSkipSpaces(text, length, &pos);
  if (pos >= length || text[pos] != '[') return -1;
  ++pos;
  int leases = 0;
  for (;;) {
    JsonSkipSpaces(text, length, &pos);
    if (pos >= length) return -1;
    if (text[pos] == ']') break;
    const int element = pos;
    if (!JsonSkipValue(text, length, &pos)) return -1;
    ++leases;
    std::string address;
    if (MemberText(text, length, element, "ip-address", &address) && DhcpIsIpv4Text(address)) {
      disc_host_t host;
      host.address = address;
      host.method = "dhcp";
      std::string hardware;
      if (MemberText(text, length, element, "hw-address", &hardware)) host.mac = DhcpMacText(hardware);
      MemberText(text, length, element, "hostname", &host.sys_name);
      if (out) out->push_back(std::move(host));
      if (last) *last = address;
    }
    JsonSkipSpaces(text, length, &pos);
    if (pos < length && text[pos] == ',') {
      ++pos;
      continue;
    }
    if (pos < length && text[pos] == ']') break;
    return -1;
  }
  if (count) *count = leases;
  return 0;
}

std::string DhcpAgentText(const std::string& body) {
  const int length = body.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(body.size());
  std::string text;
  if (!MemberText(body.c_str(), length, 0, "[0].text", &text)) return std::string();
  std::string shown;
  for (unsigned char c : text) {
    if (shown.size() >= 120) {
      shown += "...";
      break;
    }
    shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : ' ';
  }
  return shown.empty() ? std::string() : ": " + shown;
}

std::string DhcpLeasePageRequest(const std::string& from, int limit) {
  return "{\"command\":\"lease4-get-page\",\"service\":[\"dhcp4\"],\"arguments\":{\"from\":\"" +
         (DhcpIsIpv4Text(from) ? from : std::string("start")) + "\",\"limit\":" + std::to_string(limit) + "}}";
}

