// SIP OPTIONS text and response checks.
#include "collectors/net/sip_message.h"

#include <cctype>
#include <cstdio>
#include <cstdint>

#include "platform/host/monotonic_clock.h"
#include "platform/host/random_bytes.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::string SipToken(const char* prefix) {
  uint32_t r = 0;
  RandomBytes(&r, sizeof r);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%x%x", static_cast<unsigned>(MonotonicMs() & 0xFFFFFFFFu), r);
  return std::string(prefix ? prefix : "") + buf;
}

std::string BuildSipOptions(const std::string& requestUri, const std::string& toAddress,
                            const std::string& localAddress, int localPort, const std::string& callId,
                            const std::string& branch, const std::string& tag, const std::string& transport) {
  const std::string port = std::to_string(localPort);
  std::string s;
  s += "OPTIONS " + requestUri + " SIP/2.0\r\n";
  s += "Via: SIP/2.0/" + transport + " " + localAddress + ":" + port + ";branch=" + branch + ";rport\r\n";
  s += "Max-Forwards: 70\r\n";
  s += "From: <sip:norvane@" + localAddress + ">;tag=" + tag + "\r\n";
  s += "To: <sip:" + toAddress + ">\r\n";
  s += "Call-ID: " + callId + "\r\n";
  s += "CSeq: 1 OPTIONS\r\n";
  s += "Contact: <sip:norvane@" + localAddress + ":" + port + ">\r\n";
  s += "Accept: application/sdp\r\n";
  s += "User-Agent: Norvane/1.0\r\n";
  s += "Content-Length: 0\r\n\r\n";
  return s;
}

int SipStatusCode(const std::string& response) {
  if (response.compare(0, 8, "SIP/2.0 ") != 0) return -1;
  size_t p = 8;
  while (p < response.size() && response[p] == ' ') ++p;
  if (response.size() - p < 3) return -1;
  int code = 0;
  for (size_t i = p; i < p + 3; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(response[i]))) return -1;
    code = code * 10 + (response[i] - '0');
  }
  if (p + 3 < response.size() && std::isdigit(static_cast<unsigned char>(response[p + 3]))) return -1;
  return code;
}

bool SipResponseBelongs(const std::string& response, const std::string& callId, const std::string& branch) {
  bool callIdSeen = false, branchSeen = false;
  size_t pos = response.find("\r\n");
  while (pos != std::string::npos) {
    pos += 2;
    size_t end = response.find("\r\n", pos);
    if (end == std::string::npos) end = response.size();
    const std::string line = response.substr(pos, end - pos);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = Lower(Trim(line.substr(0, colon)));
      const std::string value = Trim(line.substr(colon + 1));
      if ((name == "call-id" || name == "i") && value == callId) callIdSeen = true;
      if ((name == "via" || name == "v") && Lower(value).find("branch=" + Lower(branch)) != std::string::npos)
        branchSeen = true;
    }
    if (end == response.size()) break;
    pos = end;
  }
  return callIdSeen && branchSeen;
}

bool SipHeadersComplete(const std::string& response) { return response.find("\r\n\r\n") != std::string::npos; }
