// SNMP notifications to events.
#include "telemetry/listeners/trap_event.h"

#include <cstdio>

namespace {

struct GenericTrap {
  const char* oid;
  const char* name;
  int severity;
};

constexpr GenericTrap kGeneric[] = {
    {"1.3.6.1.6.3.1.1.5.1", "coldStart", 4}, {"1.3.6.1.6.3.1.1.5.2", "warmStart", 4},
    {"1.3.6.1.6.3.1.1.5.3", "linkDown", 3},  {"1.3.6.1.6.3.1.1.5.4", "linkUp", 6},
    {"1.3.6.1.6.3.1.1.5.5", "authenticationFailure", 4}, {"1.3.6.1.6.3.1.1.5.6", "egpNeighborLoss", 3},
};

const OidArcs kSnmpTrapOid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1};
const OidArcs kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3};

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool Accepted(const std::vector<std::string>& communities, const std::string& community) {
  for (const std::string& c : communities)
    if (c == community) return true;
  return false;
}

}  // namespace

bool GenericTrapName(const std::string& trapOid, std::string* name, int* severity) {
  for (const GenericTrap& g : kGeneric) {
    if (trapOid == g.oid) {
      *name = g.name;
      *severity = g.severity;
      return true;
    }
  }
  return false;
}

std::string TrapAppName(const std::string& trapOid, const std::string& genericName) {
  if (!genericName.empty()) return genericName;
  static const std::string kEnterprises = "1.3.6.1.4.1.";
  if (trapOid.compare(0, kEnterprises.size(), kEnterprises) == 0) {
    const size_t start = kEnterprises.size();
    const size_t dot = trapOid.find('.', start);
    const std::string arc = trapOid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!arc.empty()) return "enterprise." + arc;
  }
  return "snmp-trap";
}

std::string VarbindValueText(const snmp_varbind_t& b) {
  switch (b.kind) {
    case snmp_varbind_t::kInteger:
    case snmp_varbind_t::kCounter32:
    case snmp_varbind_t::kGauge32:
    case snmp_varbind_t::kTimeTicks:
    case snmp_varbind_t::kCounter64: {
      char n[32];
      std::snprintf(n, sizeof n, "%lld", static_cast<long long>(b.number));
      return n;
    }
    case snmp_varbind_t::kOctetString:
    case snmp_varbind_t::kIpAddress:
      return b.text;
    case snmp_varbind_t::kOid:
      return FormatOid(b.oid);
    default:
      return std::string();
  }
}

void TrapV1ToEvent(const snmp_trap_v1_t& trap, const std::string& sender, int64_t now, TelemetryEvent* event) {
  const std::string enterprise = FormatOid(trap.enterprise);
  std::string trapOid;
  if (trap.genericTrap >= 0 && trap.genericTrap <= 5)
    trapOid = "1.3.6.1.6.3.1.1.5." + std::to_string(trap.genericTrap + 1);
  else
    trapOid = enterprise + ".0." + std::to_string(trap.specificTrap);
  std::string name;
  int severity = 4;
  if (!GenericTrapName(trapOid, &name, &severity)) severity = 4;
  event->kind = 2;
  event->ts_unix = now;
  event->source_ip = sender;
  event->severity = severity;
  event->facility = -1;
  event->msgid = trapOid;
  event->app = TrapAppName(trapOid, name);
  if (!trap.agentAddress.empty()) event->host = trap.agentAddress;
  if (!name.empty())
    event->message = "SNMP trap (v1) " + name;
  else if (trap.genericTrap == 6)
    event->message = "SNMP trap (v1) enterpriseSpecific " + trapOid;
  else
    event->message = "SNMP trap (v1) " + trapOid;
  std::string s = "agent=" + (trap.agentAddress.empty() ? sender : trap.agentAddress);
  s += "; enterprise=" + enterprise;
  s += "; uptime=" + std::to_string(static_cast<long long>(trap.timeStamp));
  for (const snmp_varbind_t& b : trap.varbinds) s += "; " + FormatOid(b.name) + "=" + VarbindValueText(b);
  event->structured = std::move(s);
}

void TrapV2ToEvent(const SnmpVarbindList& bindings, uint8_t pduType, const std::string& sender, int64_t now,
                   TelemetryEvent* event) {
  std::string trapOid;
  for (const snmp_varbind_t& b : bindings) {
    if (b.kind == snmp_varbind_t::kOid && OidInSubtree(b.name, kSnmpTrapOid)) {
      trapOid = FormatOid(b.oid);
      break;
    }
  }
  if (trapOid.empty() && bindings.size() >= 2 && bindings[1].kind == snmp_varbind_t::kOid)
    trapOid = FormatOid(bindings[1].oid);
  std::string name;
  int severity = 4;
  if (trapOid.empty())
    severity = 5;
  else if (!GenericTrapName(trapOid, &name, &severity))
    severity = 4;
  event->kind = 2;
  event->ts_unix = now;
  event->source_ip = sender;
  event->severity = severity;
  event->facility = -1;
  event->msgid = trapOid;
  event->app = trapOid.empty() ? std::string("snmp-trap") : TrapAppName(trapOid, name);
  event->message = pduType == kPduInform ? "SNMP inform" : "SNMP trap";
  if (!name.empty())
    event->message += " " + name;
  else if (!trapOid.empty())
    event->message += " " + trapOid;
  std::string s;
  for (const snmp_varbind_t& b : bindings) {
    if (OidInSubtree(b.name, kSysUpTime) || OidInSubtree(b.name, kSnmpTrapOid)) continue;
    if (!s.empty()) s += "; ";
    s += FormatOid(b.name) + "=" + VarbindValueText(b);
  }
  event->structured = std::move(s);
}

std::vector<std::string> ParseTrapCommunities(const std::string& list, const std::string& fallback) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = Trim(list.substr(start, comma - start));
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  if (out.empty()) out.push_back(fallback.empty() ? std::string("public") : fallback);
  return out;
}

TrapDecision DecodeTrapDatagram(const uint8_t* bytes, int32_t length, const std::string& sender, int64_t now,
                                const std::vector<std::string>& communities, TelemetryEvent* event,
                                BerBytes* informResponse) {
  informResponse->clear();
  int32_t requestId = 0;
  SnmpVarbindList bindings;
  uint8_t pdu = 0;
  std::string community;
  if (SnmpDecodeMessage(bytes, length, &requestId, nullptr, &bindings, &pdu, &community) == 0 &&
      (pdu == kPduTrapV2 || pdu == kPduInform)) {
    if (!Accepted(communities, community)) return TrapDecision::kCommunityDenied;
    if (pdu == kPduInform) *informResponse = SnmpBuildInformResponse(community, requestId, bindings);
    TrapV2ToEvent(bindings, pdu, sender, now, event);
    return TrapDecision::kEvent;
  }
  snmp_trap_v1_t trap;
  if (SnmpDecodeTrapV1(bytes, length, &trap) == 0) {
    if (!Accepted(communities, trap.community)) return TrapDecision::kCommunityDenied;
    TrapV1ToEvent(trap, sender, now, event);
    return TrapDecision::kEvent;
  }
  return TrapDecision::kUnrecognized;
}
