// The collectors' time-outs: the 27-row table of context words, how the
// sweep time-out and collecttimeout are written into them, and the list and
// text the start-up logs.
#include <algorithm>

#include "collect/collect_method_class.h"
#include "poll/engine/local_probe.h"

std::vector<CollectorTimeoutSlot> CLocalProbe::CollectorTimeoutTable() {
  // The vmware, azure and gcp defaults are those of a fresh context.
  const VmwareCollectorContext freshVmware;
  const int32_t cloud = CloudCollectorContext{}.timeoutMs;
  const struct {
    const char* method;
    int32_t* word;
    int32_t defaultMs;
  } rows[] = {
      {"snmp", &snmp_.timeoutMs, 1500},       {"icmp", &icmp_.timeoutMs, 1000},
      {"tcp", &tcp_.timeoutMs, 2000},         {"dns", &dns_.timeoutMs, 3000},
      {"ntp", &ntp_.timeoutMs, 3000},         {"http", &http_.timeoutMs, 5000},
      {"sql", &sql_.timeoutMs, 4000},         {"ssh", &ssh_.timeoutMs, 8000},
      {"script", &script_.timeoutMs, 10000},  {"mail", &mail_.timeoutMs, 8000},
      {"modbus", &modbus_.timeoutMs, 5000},   {"mqtt", &mqtt_.timeoutMs, 8000},
      {"opcua", &opcua_.timeoutMs, 5000},     {"qos", &qos_.timeoutMs, 4000},
      {"ldap", &directory_.timeoutMs, 5000},  {"radius", &directory_.timeoutMs, 5000},
      {"redis", &store_.timeoutMs, 5000},     {"mongodb", &store_.timeoutMs, 5000},
      {"sip", &sip_.timeoutMs, 5000},         {"prometheus", &prometheus_.timeoutMs, 5000},
      {"domain", &domain_.timeoutMs, 5000},   {"ct", &domain_.timeoutMs, 5000},
      {"llm", &llm_.timeoutMs, 15000},        {"vmware", &vmware_->timeoutMs, freshVmware.timeoutMs},
      {"aws", &aws_.timeoutMs, 6000},         {"azure", &azure_.timeoutMs, cloud},
      {"gcp", &gcp_.timeoutMs, cloud},
  };
  std::vector<CollectorTimeoutSlot> table;
  table.reserve(sizeof rows / sizeof rows[0]);
  for (const auto& r : rows) table.push_back({r.method, CollectMethodClass(r.method), r.word, r.defaultMs});
  return table;
}

void CLocalProbe::ApplyCollectorTimeouts() {
  for (const CollectorTimeoutSlot& row : CollectorTimeoutTable()) {
    int32_t ms = row.defaultMs;
    if (row.methodClass == 1 && sweepTimeoutMs_ > 0)
      ms = sweepTimeoutMs_;
    else if (row.methodClass == 2 && collectTimeoutMs_ > 0)
      ms = std::clamp(collectTimeoutMs_, 2000, 120000);
    *row.word = ms;
  }
}

void CLocalProbe::CollectorTimeoutsList(std::vector<CollectorTimeoutInfo>* out) const {
  out->clear();
  // The table's words are read, not written: a const view of this probe.
  std::vector<CollectorTimeoutSlot> table = const_cast<CLocalProbe*>(this)->CollectorTimeoutTable();
  for (const CollectorEntry& e : registry_.Entries()) {
    const int32_t cls = CollectMethodClass(e.name);
    if (cls == 0) continue;
    CollectorTimeoutInfo info{e.name, cls, -1};
    if (cls == 3) info.timeoutMs = wmi_.timeout_ms;
    for (const CollectorTimeoutSlot& row : table)
      if (e.name == row.method) info.timeoutMs = *row.word;
    if ((cls == 1 || cls == 2) && info.timeoutMs < 0) info.methodClass = -1;
    out->push_back(info);
  }
}

std::string CLocalProbe::CollectorTimeoutsText() const {
  std::vector<CollectorTimeoutInfo> list;
  CollectorTimeoutsList(&list);
  std::vector<CollectorTimeoutItem> items;
  items.reserve(list.size());
  for (const CollectorTimeoutInfo& i : list) items.push_back(CollectorTimeoutItem{i.method, i.methodClass, i.timeoutMs});
  return CollectorTimeoutPolicyText(items, collectTimeoutMs_);
}
