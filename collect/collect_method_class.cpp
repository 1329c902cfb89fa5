// Method classes by timeout rule and the start-up policy texts.
#include "collect/collect_method_class.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "collect/collect_context.h"

namespace {

bool In(const std::string& m, std::initializer_list<const char*> list) {
  for (const char* n : list)
    if (m == n) return true;
  return false;
}

int32_t ClampCollectTimeout(int32_t ms) { return ms <= 0 ? 0 : std::clamp(ms, 2000, 120000); }

}  // namespace

int32_t CollectMethodClass(const std::string& m) {
  if (In(m, {"icmp", "snmp", "dns", "ntp", "tcp"})) return 1;
  if (In(m, {"http", "sql", "ssh", "script", "mail", "modbus", "mqtt", "opcua", "qos", "ldap", "radius", "redis",
             "mongodb", "sip", "prometheus", "domain", "ct", "llm", "vmware", "aws", "azure", "gcp"}))
    return 2;
  if (m == "wmi") return 3;
  if (In(m, {"journey", "ipmi"})) return 4;
  if (In(m, {"push", "file", "composite", "expr", "events", "flow", "self", "probehealth"})) return 0;
  return -1;
}

int32_t WorstCaseCollectMs(const std::string& m, int32_t t) {
  if (t <= 0) return t;
  int64_t v = t;
  if (m == "icmp")
    v = 3LL * t;
  else if (m == "sql")
    v = 2LL * t;
  else if (In(m, {"http", "prometheus", "ct", "llm", "vmware", "aws", "azure", "gcp"}))
    v = static_cast<int64_t>(t) + std::max(t, 2000) + TimeoutAllowanceMs(t);
  return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX));
}

std::string SecondsText(int64_t ms) {
  char text[48];
  if (ms % 1000 == 0)
    snprintf(text, sizeof text, "%d s", static_cast<int>(ms / 1000));
  else
    snprintf(text, sizeof text, "%d.%d s", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000 / 100));
  return text;
}

std::string CollectorTimeoutPolicyText(const std::vector<CollectorTimeoutItem>& entries, int32_t collectTimeoutMs) {
  const int32_t ct = ClampCollectTimeout(collectTimeoutMs);
  std::string text = "collector timeouts (ms):";
  bool any = false;
  for (int32_t cls : {1, 2, 3, 4, -1}) {
    std::string items;
    bool marked = false;
    for (const CollectorTimeoutItem& e : entries) {
      if (e.methodClass != cls) continue;
      if (!items.empty()) items += ", ";
      items += e.method;
      if (cls != 4 && cls != -1 && e.timeoutMs >= 0) {
        items += ' ';
        items += std::to_string(e.timeoutMs);
      }
      if ((cls == 1 || cls == 2) && WorstCaseCollectMs(e.method, e.timeoutMs) > e.timeoutMs) {
        items += " (up to ~" + SecondsText(WorstCaseCollectMs(e.method, e.timeoutMs)) + ")";
        marked = true;
      }
    }
    if (items.empty()) continue;
    text += any ? "; " : " ";
    any = true;
    text += items;
    text += " [";
    switch (cls) {
      case 1:
        text += "per-target round trip";
        if (marked) text += "; icmp: per echo, 3 echoes";
        break;
      case 2:
        text += "per operation: ";
        if (ct == 0)
          text += "in a poll, each sensor's interval (these are the defaults outside one), collecttimeout unset";
        else
          text += "collecttimeout " + std::to_string(ct);
        if (marked)
          text +=
              "; \"up to\" = one http request with its name lookup and transfer (cloud and vmware sensors can make "
              "more than one), or sql's connect + statement";
        break;
      case 3:
        text += "wmitimeout";
        break;
      case 4:
        text += "the sensor's own timeout=, 10 s default";
        break;
      default:
        text += "UNCLASSIFIED -- no timeout rule; see nv_collect_timeout_kind";
        break;
    }
    text += "]";
  }
  if (!any) text += " none registered";
  return text;
}

std::string CollectBoundsText(int32_t collectTimeoutMs) {
  if (collectTimeoutMs <= 0)
    return "collectors are bounded by each sensor's interval: a sensor may collect until its next poll is due (its "
           "interval less 2 s, at most 3600 s); ping, SNMP, DNS, NTP and TCP keep their per-target round trip and "
           "WMI its wmitimeout per query; collecttimeout unset";
  const int32_t t = ClampCollectTimeout(collectTimeoutMs);
  return "collectors are bounded by each sensor's interval; explicit collecttimeout " + std::to_string(t) +
         " ms per operation for every session collector (one http request up to ~" +
         SecondsText(WorstCaseCollectMs("http", t)) + ": name lookup + connect + transfer; sql up to ~" +
         SecondsText(WorstCaseCollectMs("sql", t)) + ")";
}
