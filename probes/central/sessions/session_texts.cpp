// The session's texts of probe words: the capabilities JSON, the log form
// of a probe's text and the guid check (see central_session.h). Pure.
#include <cstring>
#include <string>

#include "probes/central/sessions/central_session.h"

namespace {

bool IsMethodName(const char* s) {
  const size_t n = s ? strlen(s) : 0;
  if (n < 1 || n > 32) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::string SafeLogText(const char* text) {
  if (!text || !text[0]) return "(none)";
  std::string out;
  for (size_t i = 0; text[i] && out.size() < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 32 ? ' ' : static_cast<char>(c));
  }
  return out;
}

bool IsProbeGuidText(const char* text) {
  if (!text || strlen(text) != 36) return false;
  for (int i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string CapabilitiesJson(const probe_caps_t* c) {
  if (!c) return "{}";
  auto b = [](bool v) { return v ? "true" : "false"; };
  std::string out = std::string("{\"snmp\":") + b(c->snmp) + ",\"wmi\":" + b(c->wmi) + ",\"icmp\":" + b(c->icmp) +
                    ",\"npcap\":" + b(c->npcap) + ",\"ipv6\":" + b(c->ipv6) + ",\"flow\":" + b(c->flow);
  bool names = c->methods_count >= 1 && c->methods_count <= 64 && c->methods;
  for (pb_size_t i = 0; names && i < c->methods_count; ++i) names = IsMethodName(c->methods[i]);
  if (names) {
    out += ",\"methods\":[";
    for (pb_size_t i = 0; i < c->methods_count; ++i) {
      if (i) out += ",";
      out += "\"";
      out += c->methods[i];
      out += "\"";
    }
    out += "]";
  }
  out += "}";
  return out;
}
