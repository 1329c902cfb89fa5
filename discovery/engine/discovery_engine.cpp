// The discovery engine: the method loop, the merge and the finding (the
// scopes' expansion is discovery_scope.cpp's).
#include "discovery/engine/discovery_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "discovery/discovery_progress.h"
#include "service/log/log.h"

namespace {

// Replaces *field with value when value is set and rank beats *fieldRank.
void TakeRanked(std::string* field, int* fieldRank, const std::string& value, int rank) {
  if (value.empty() || rank <= *fieldRank) return;
  *field = value;
  *fieldRank = rank;
}

void TakeText(std::string* field, const std::string& value) {
  if (!value.empty()) *field = value;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct PhaseEntry {
  const char* name;
  const char* phase;
};

const PhaseEntry kPhases[] = {
    {"icmp", "Pinging the network (ICMP sweep)"},
    {"icmp6", "Pinging IPv6 neighbors (ICMPv6 multicast)"},
    {"snmp", "Querying devices over SNMP"},
    {"wmi", "Querying Windows machines (WMI)"},
    {"nbns", "Resolving Windows names (NetBIOS)"},
    {"ssdp", "Listening for UPnP announcements (SSDP)"},
    {"arpcache", "Reading the ARP neighbor cache"},
    {"arp", "Reading the ARP neighbor cache"},
    {"wsd", "Probing for printers/devices (WS-Discovery)"},
    {"mdns", "Listening for Bonjour devices (mDNS)"},
    {"dhcp", "Reading DHCP server leases"},
    {"ad", "Listing Active Directory computers"},
    {"netneighbor", "Reading the IPv6 neighbor table"},
    {"llmnr", "Resolving local names (LLMNR)"},
    {"smb", "Probing file servers (SMB)"},
    {"winrm", "Probing Windows management (WinRM)"},
    {"pcap-passive", "Capturing passive traffic (LLDP/CDP)"},
};

}  // namespace

const char* DiscoveryPhaseForMethod(const char* name) {
  if (!name) return "";
  for (const PhaseEntry& e : kPhases)
    if (std::strcmp(e.name, name) == 0) return e.phase;
  return name;
}

void SetDiscoveryPhaseForMethod(const char* name) { DiscoveryProgressPhase(DiscoveryPhaseForMethod(name)); }

int MacSourceRank(const std::string& tag) {
  if (tag == "snmp") return 50;
  if (tag == "lldp" || tag == "cdp") return 40;
  if (tag == "ndp") return 30;
  if (tag == "arp") return 25;
  if (tag == "icmp") return 20;
  return 10;
}

int NameSourceRank(const std::string& tag) {
  if (tag == "snmp") return 50;
  if (tag == "wmi") return 45;
  if (tag == "lldp" || tag == "cdp") return 42;
  if (tag == "smb") return 40;
  if (tag == "nbns" || tag == "llmnr" || tag == "mdns" || tag == "wsd") return 35;
  if (tag == "ad") return 30;
  if (tag == "dhcp") return 15;
  return 10;
}

MergedHost* MergeSetFindOrAdd(DiscoveryMergeList* list, const std::string& key) {
  auto found = list->index.find(key);
  if (found != list->index.end()) return &list->hosts[found->second];
  list->index.emplace(key, list->hosts.size());
  list->keys.push_back(key);
  list->hosts.emplace_back();
  return &list->hosts.back();
}

void MergedHostAbsorb(MergedHost* m, const disc_host_t& r) {
  const int rank = MacSourceRank(r.method);
  TakeText(&m->address, r.address);
  TakeRanked(&m->mac, &m->rankMac, r.mac, rank);
  TakeRanked(&m->sys_object_id, &m->rankObjectId, r.sys_object_id, rank);
  TakeRanked(&m->vendor, &m->rankVendor, r.vendor, rank);
  TakeRanked(&m->model, &m->rankModel, r.model, rank);
  TakeRanked(&m->sys_name, &m->rankName, r.sys_name, NameSourceRank(r.method));
  m->methods.insert(r.method);
  if (r.services != 0) m->services = r.services;
  m->capabilities |= r.capabilities;
  TakeText(&m->description, r.description);
  TakeText(&m->serial_number, r.serial_number);
  TakeText(&m->firmware_version, r.firmware_version);
  if (r.neighbour_flag)
    m->neighbours.push_back({r.neighbour_texts[0], r.neighbour_texts[1], r.neighbour_texts[2], r.neighbour_texts[3]});
}

void MergedHostFold(MergedHost* a, const MergedHost& b) {
  TakeRanked(&a->mac, &a->rankMac, b.mac, b.rankMac);
  TakeRanked(&a->sys_name, &a->rankName, b.sys_name, b.rankName);
  TakeRanked(&a->sys_object_id, &a->rankObjectId, b.sys_object_id, b.rankObjectId);
  TakeRanked(&a->vendor, &a->rankVendor, b.vendor, b.rankVendor);
  TakeRanked(&a->model, &a->rankModel, b.model, b.rankModel);
  a->methods.insert(b.methods.begin(), b.methods.end());
  if (b.services != 0) a->services = b.services;
  a->capabilities |= b.capabilities;
  TakeText(&a->description, b.description);
  TakeText(&a->serial_number, b.serial_number);
  TakeText(&a->firmware_version, b.firmware_version);
  a->neighbours.insert(a->neighbours.end(), b.neighbours.begin(), b.neighbours.end());
}

void MergeDiscoveredHost(DiscoveryMergeSet* set, const disc_host_t& record) {
  if (!set) return;
  if (!record.address.empty())
    MergedHostAbsorb(MergeSetFindOrAdd(&set->byAddress, record.address), record);
  else if (!record.mac.empty())
    MergedHostAbsorb(MergeSetFindOrAdd(&set->byMac, record.mac), record);
}

void BuildMergedHosts(DiscoveryMergeSet* set, std::vector<MergedHost>* out) {
  if (!set || !out) return;
  out->clear();
  // The first address entry of each merged MAC.
  std::unordered_map<std::string, size_t> firstByMac;
  for (size_t i = 0; i < set->byAddress.hosts.size(); ++i) {
    const std::string& mac = set->byAddress.hosts[i].mac;
    if (!mac.empty()) firstByMac.emplace(mac, i);
  }
  // A MAC-only entry's mac is its key, so folding never changes the mac
  // of the address entry it joins.
  for (size_t j = 0; j < set->byMac.hosts.size(); ++j) {
    std::string& key = set->byMac.keys[j];
    auto found = firstByMac.find(key);
    if (found == firstByMac.end()) continue;
    MergedHostFold(&set->byAddress.hosts[found->second], set->byMac.hosts[j]);
    key.clear();
  }
  out->reserve(set->byAddress.hosts.size() + set->byMac.hosts.size());
  for (MergedHost& h : set->byAddress.hosts) out->push_back(std::move(h));
  for (size_t j = 0; j < set->byMac.hosts.size(); ++j)
    if (!set->byMac.keys[j].empty()) out->push_back(std::move(set->byMac.hosts[j]));
  for (MergedHost& h : *out) {
    int sum = 0;
    for (const std::string& m : h.methods) sum += MacSourceRank(m);
    h.confidence = sum > 100 ? 100 : sum;
  }
}

int FillDiscoveryFinding(const std::string& runLabel, bool complete, const std::vector<MergedHost>& merged,
                         uint32_t targetCount, uint32_t failedMethods, disc_finding_t* finding) {
  if (!finding) return 1;
  DiscoveryFindingFree(finding);
  finding->run_label = runLabel;
  const size_t kept = std::min(merged.size(), static_cast<size_t>(kFindingHostCap));
  finding->complete = complete && kept == merged.size();
  finding->counts.targets = targetCount;
  finding->counts.hosts = static_cast<uint32_t>(kept);
  finding->counts.failed_methods = failedMethods;
  finding->hosts.reserve(kept);
  for (size_t i = 0; i < kept; ++i) {
    const MergedHost& m = merged[i];
    disc_finding_host_t h;
    h.address = m.address;
    h.mac = m.mac;
    h.sys_name = m.sys_name;
    h.sys_object_id = m.sys_object_id;
    h.vendor = m.vendor;
    h.model = m.model;
    h.methods.assign(m.methods.begin(), m.methods.end());
    h.confidence = m.confidence;
    h.neighbours = m.neighbours;
    h.sys_services = m.services;
    h.capabilities = m.capabilities;
    h.description = m.description;
    h.serial_number = m.serial_number;
    h.firmware_version = m.firmware_version;
    finding->hosts.push_back(std::move(h));
  }
  return 0;
}

int RunDiscoveryMethods(const DiscoveryMethodList& list, const std::string& runLabel,
                        const std::vector<std::string>& scopes, disc_finding_t* finding,
                        std::vector<DiscoveryMethodTiming>* timings) {
  if (!finding) return 1;
  std::vector<std::string> targets;
  bool cut = false;
  size_t next = 0;
  for (; next < scopes.size() && static_cast<int32_t>(targets.size()) < kRunTargetCap; ++next) {
    const int32_t room = kRunTargetCap - static_cast<int32_t>(targets.size());
    bool scopeCut = false;
    ExpandDiscoveryScope(scopes[next], &targets, std::min(room, kScopeTargetCap), &scopeCut);
    // A range stored before ranges over the cap were refused is swept in
    // part: the log says so at every sweep.
    if (scopeCut) {
      cut = true;
      LogPrintf("[discovery] %s: only the first %d addresses of the range %s are swept (%lld in it)\n",
                runLabel.c_str(), std::min(room, kScopeTargetCap), scopes[next].c_str(),
                static_cast<long long>(DiscoveryScopeHostCount(scopes[next])));
    }
  }
  // Scopes left out or cut mean not every address asked for was tried.
  bool complete = !cut && next == scopes.size() && static_cast<int32_t>(targets.size()) < kRunTargetCap;
  uint32_t failed = 0;
  DiscoveryMergeSet set;
  std::vector<disc_host_t> records;
  for (IDiscoveryMethod* method : list.methods) {
    if (list.stopCounter && list.stopCounter->load(std::memory_order_relaxed) != list.stopValue) {
      ++failed;
      complete = false;
      break;
    }
    SetDiscoveryPhaseForMethod(method->Name());
    records.clear();
    const int64_t start = SteadyMs();
    const int result = method->Discover(targets, &records);
    const int64_t elapsed = SteadyMs() - start;
    if (timings) timings->push_back({method->Name(), static_cast<int32_t>(elapsed), method->StillRunning()});
    if (method->Incomplete() != 0) complete = false;
    if (result < 0) {
      ++failed;
      continue;
    }
    for (const disc_host_t& r : records) MergeDiscoveredHost(&set, r);
  }
  std::vector<MergedHost> merged;
  BuildMergedHosts(&set, &merged);
  FillDiscoveryFinding(runLabel, complete, merged, static_cast<uint32_t>(targets.size()), failed, finding);
  return 0;
}

bool Ipv4TextKey(const std::string& text, uint64_t* value) {
  size_t pos = 0;
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    uint32_t v = 0;
    if (!ReadDecimalDigits(text, &pos, 3, &v) || v > 255) return false;
    address = address << 8 | v;
    if (part < 3) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  if (value) *value = address;
  return true;
}

bool Ipv4TextLess(const std::string& a, const std::string& b) {
  uint64_t va = 0, vb = 0;
  const bool ia = Ipv4TextKey(a, &va), ib = Ipv4TextKey(b, &vb);
  if (ia && ib && va != vb) return va < vb;
  if (ia != ib) return ia;
  return a < b;
}
