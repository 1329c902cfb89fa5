// SSDP header values, the XML element reader, the XAddrs host and the
// WS-Discovery Probe.
#include "discovery/methods/service_answer_texts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

std::string SsdpHeaderValue(const char* data, size_t size, const char* name) {
  if (!data || !name) return {};
  const size_t nameLength = strlen(name);
  size_t start = 0;
  while (start < size) {
    const char* nl = static_cast<const char*>(memchr(data + start, '\n', size - start));
    size_t end = nl ? static_cast<size_t>(nl - data) : size;
    size_t lineEnd = end;
    if (lineEnd > start && data[lineEnd - 1] == '\r') --lineEnd;
    const size_t lineLength = lineEnd - start;
    if (lineLength > nameLength && data[start + nameLength] == ':') {
      bool same = true;
      for (size_t i = 0; i < nameLength && same; ++i)
        same = tolower(static_cast<unsigned char>(data[start + i])) == tolower(static_cast<unsigned char>(name[i]));
      if (same) {
        size_t v = start + nameLength + 1;
        while (v < lineEnd && (data[v] == ' ' || data[v] == '\t')) ++v;
        return std::string(data + v, lineEnd - v);
      }
    }
    start = end + 1;
  }
  return {};
}

namespace {

bool EndsName(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

}  // namespace

bool XmlTagText(const uint8_t* buf, size_t length, const char* name, std::string* out) {
  if (!buf || !name || !out || length < 2) return false;
  const size_t wanted = strlen(name);
  for (size_t i = 1; i < length; ++i) {
    if (buf[i - 1] != '<' || buf[i] == '!' || buf[i] == '/' || buf[i] == '?') continue;
    size_t end = i;
    while (end < length && !EndsName(buf[end])) ++end;
    size_t local = i;
    for (size_t k = i; k < end; ++k)
      if (buf[k] == ':') {
        local = k + 1;
        break;
      }
    if (end - local != wanted || memcmp(buf + local, name, wanted) != 0) continue;
    const uint8_t* close = static_cast<const uint8_t*>(memchr(buf + end, '>', length - end));
    if (!close) return false;
    const size_t gt = static_cast<size_t>(close - buf);
    if (buf[gt - 1] == '/') continue;
    size_t textStart = gt + 1;
    const uint8_t* lt = textStart < length ? static_cast<const uint8_t*>(memchr(buf + textStart, '<', length - textStart))
                                           : nullptr;
    size_t textEnd = lt ? static_cast<size_t>(lt - buf) : length;
    while (textStart < textEnd && isspace(buf[textStart])) ++textStart;
    while (textEnd > textStart && isspace(buf[textEnd - 1])) --textEnd;
    out->assign(reinterpret_cast<const char*>(buf + textStart), textEnd - textStart);
    return true;
  }
  return false;
}

std::string WsdHostFromXAddrs(const std::string& xaddrs) {
  std::string s = xaddrs.substr(0, xaddrs.find(' '));
  const size_t scheme = s.find("://");
  if (scheme != std::string::npos) s.erase(0, scheme + 3);
  s = s.substr(0, s.find('/'));
  return s.substr(0, s.find(':'));
}

std::string WsdAnswerAddress(const std::string& xaddrsHost, const std::string& sender,
                             const std::vector<std::string>& targets) {
  in_addr a{};
  if (xaddrsHost.empty() || inet_pton(AF_INET, xaddrsHost.c_str(), &a) != 1) return sender;
  char canonical[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &a, canonical, sizeof canonical);
  if (xaddrsHost != canonical) return sender;
  if (xaddrsHost == sender || std::find(targets.begin(), targets.end(), xaddrsHost) != targets.end())
    return xaddrsHost;
  return sender;
}

std::string WsdProbeMessage(const char* uuid, bool devicesOnly) {
  std::string m =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"";
  if (devicesOnly) m += " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\"";
  m += ">"
      "<soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
      "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
      "<wsa:MessageID>urn:uuid:";
  m += uuid ? uuid : "";
  m += "</wsa:MessageID></soap:Header><soap:Body><wsd:Probe><wsd:Types>";
  if (devicesOnly) m += "wsdp:Device";
  m += "</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>";
  return m;
}
