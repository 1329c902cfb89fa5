// Merging one discovery run into the device rows and the evidence rows.
#include "inventory/devices/discovered_ingest.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "inventory/devices/builtin_devices.h"
#include "inventory/devices/device_text_rules.h"
#include "inventory/devices/host_facts.h"
#include "service/log/log.h"
#include "service/text/json_text.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_sequence_hold.h"
#include "storage/dbu/dbu_transaction.h"

namespace {

void FillEmpty(std::string* target, const std::string& other) {
  if (target->empty()) *target = other;
}

void AddMember(std::string* json, const char* key, const std::string& value) {
  if (value.empty()) return;
  if (json->size() > 1) json->push_back(',');
  *json += '"';
  *json += key;
  *json += "\":";
  *json += JsonQuote(value);
}

void AddCounters(IngestCounters* to, const IngestCounters& from) {
  to->created += from.created;
  to->touched += from.touched;
  to->endpoints += from.endpoints;
  to->names_replaced += from.names_replaced;
  to->replacements_refused += from.replacements_refused;
  to->insert_failed += from.insert_failed;
  to->touch_failed += from.touch_failed;
  to->endpoint_failed += from.endpoint_failed;
  to->address_refused += from.address_refused;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hosts per chunk: from 25, doubled while chunks take under half the target
// and halved when one takes longer, between 1 and 2000.
constexpr size_t kFirstChunk = 25;
constexpr size_t kLargestChunk = 2000;

}  // namespace

std::vector<ingest_host_t> MergeDiscoveredHosts(const std::vector<ingest_host_t>& hosts, int32_t* refused) {
  int32_t dropped = 0;
  std::vector<ingest_host_t> work;
  std::map<std::string, size_t> index;
  for (const ingest_host_t& h : hosts) {
    if (h.address.empty()) continue;
    if (!IsIpAddressLiteral(h.address)) {
      ++dropped;
      continue;
    }
    const auto it = index.find(h.address);
    if (it == index.end()) {
      index.emplace(h.address, work.size());
      work.push_back(h);
    } else {
      MergeHostInto(&work[it->second], h);
    }
  }
  for (ingest_host_t& h : work) h.sys_name = CollapseWhitespace(h.sys_name);
  if (dropped > 0) LogPrintf("[probe] ingest: %d discovered host(s) dropped: address is not an IP address\n", dropped);
  if (refused) *refused += dropped;
  return work;
}

namespace {

DeviceInsertValues NewDeviceValues(const ingest_host_t& host, int64_t probeId, int64_t now) {
  DeviceInsertValues v;
  v.guid = NewDeviceGuid();
  v.display_name =
      !host.sys_name.empty() && Utf16Length(host.sys_name) <= kDeviceNameMaxUnits ? host.sys_name : host.address;
  v.primary_address = host.address;
  v.status = "discovered";
  device_class_t cls;
  ApplyVendorModelHints(host.mac, host.sys_object_id, host.vendor, host.model, &cls);
  v.vendor = cls.vendor;
  v.model = HostModelText(host, cls);
  v.sys_object_id = host.sys_object_id;
  v.type_code = HostTypeCode(host, cls.type, cls);
  const host_os_facts_t os = HostOsFacts(host);
  v.serial_number = os.serial_number;
  v.firmware_version = os.firmware_version;
  v.os_name = os.os_name;
  v.monitored_by_probe_id = probeId;
  v.first_discovered_at = now;
  v.last_seen_at = now;
  return v;
}

// Whether the discovered name may replace the stored display name.
bool NameReplaceable(CIngestStoreCDBU* store, int64_t did, const ingest_host_t& host, const DeviceBrief& brief) {
  if (brief.display_name == host.sys_name || !NameMaintainer(brief.guid).empty() || brief.is_custom != 0) return false;
  if (brief.display_name.empty() || brief.display_name == brief.primary_address || brief.display_name == host.address)
    return true;
  const std::string previous = store->LatestDiscoveredName(did);
  return !previous.empty() && previous == CollapseWhitespace(brief.display_name);
}

}  // namespace

int RemoteHostsToDiscovered(const disc_finding_t& finding, std::vector<ingest_host_t>* out) {
  if (!out) return 1;
  out->reserve(out->size() + finding.hosts.size());
  for (const disc_finding_host_t& f : finding.hosts) {
    ingest_host_t h;
    h.address = f.address;
    h.mac = f.mac;
    h.sys_name = f.sys_name;
    h.sys_object_id = f.sys_object_id;
    h.vendor = f.vendor;
    h.model = f.model;
    for (const std::string& m : f.methods)
      if (!m.empty()) h.methods.push_back(m);
    h.confidence = f.confidence;
    h.sys_services = static_cast<int32_t>(f.sys_services);
    h.capabilities = static_cast<int32_t>(f.capabilities);
    h.description = f.description;
    h.serial_number = f.serial_number;
    h.firmware_version = f.firmware_version;
    out->push_back(std::move(h));
  }
  return 0;
}

void MergeHostInto(ingest_host_t* target, const ingest_host_t& other) {
  if (target == &other) return;
  FillEmpty(&target->mac, other.mac);
  FillEmpty(&target->sys_name, other.sys_name);
  FillEmpty(&target->sys_object_id, other.sys_object_id);
  FillEmpty(&target->vendor, other.vendor);
  FillEmpty(&target->model, other.model);
  target->confidence = std::max(target->confidence, other.confidence);
  for (const std::string& m : other.methods)
    if (std::find(target->methods.begin(), target->methods.end(), m) == target->methods.end())
      target->methods.push_back(m);
}

std::string EvidenceJson(const ingest_host_t& host) {
  std::string json = "{";
  AddMember(&json, "mac", host.mac);
  AddMember(&json, "sys_name", host.sys_name);
  AddMember(&json, "vendor", host.vendor);
  AddMember(&json, "model", host.model);
  AddMember(&json, "sys_object_id", host.sys_object_id);
  if (!host.methods.empty()) {
    if (json.size() > 1) json.push_back(',');
    json += "\"methods\":[";
    for (size_t i = 0; i < host.methods.size(); ++i) {
      if (i) json.push_back(',');
      json += JsonQuote(host.methods[i]);
    }
    json += ']';
  }
  if (host.confidence > 0) {
    if (json.size() > 1) json.push_back(',');
    json += "\"confidence\":" + std::to_string(host.confidence);
  }
  json += '}';
  return json;
}

int CIngestStoreCDBU::IngestDiscoveredHosts(int64_t probeId, int64_t now, const std::vector<ingest_host_t>& hosts,
                                            IngestCounters* counters) {
  IngestCounters c;
  CDBUSequenceHold lock(db_);
  const std::vector<ingest_host_t> work = MergeDiscoveredHosts(hosts, &c.address_refused);
  int32_t sequence = NextRootSequence();
  for (const ingest_host_t& host : work) {
    int64_t did = FindByPrimaryAddress(host.address);
    if (did < 0) continue;
    if (did > 0) {
      if (TouchSeenDevice(did, now, host) == 0) ++c.touched;
      else ++c.touch_failed;
    } else {
      const DeviceInsertValues values = NewDeviceValues(host, probeId, now);
      sequence += 10;
      did = values.guid.empty() ? 0 : InsertDevice(values, sequence);
      if (did <= 0) {
        ++c.insert_failed;
        continue;
      }
      ++c.created;
    }
    DeviceBrief brief;
    if (!host.sys_name.empty() && ReadDevice(did, &brief) == 0 && NameReplaceable(this, did, host, brief)) {
      if (RenameDevice(did, host.sys_name) == 0) ++c.names_replaced;
      else ++c.replacements_refused;
    }
    if (UpsertEndpoint(probeId, host, EvidenceJson(host), did, now) == 0) ++c.endpoints;
    else ++c.endpoint_failed;
  }
  if (counters) *counters = c;
  return 0;
}

int IngestDiscoveredInChunks(CDBU* db, int64_t probeId, int64_t now, const std::vector<ingest_host_t>& hosts,
                             const IngestChunkGate& gate, int32_t targetMs, IngestCounters* counters,
                             ChunkedIngestFigures* figures) {
  IngestCounters total;
  ChunkedIngestFigures f;
  // Merged over the whole run first, so that a chunk boundary never splits
  // the findings of one address.
  const std::vector<ingest_host_t> work = MergeDiscoveredHosts(hosts, &total.address_refused);
  CIngestStoreCDBU store(db);
  const int64_t target = targetMs > 0 ? targetMs : 1;
  size_t size = kFirstChunk;
  for (size_t at = 0; at < work.size();) {
    const size_t n = std::min(size, work.size() - at);
    const std::vector<ingest_host_t> chunk(work.begin() + static_cast<std::ptrdiff_t>(at),
                                           work.begin() + static_cast<std::ptrdiff_t>(at + n));
    IngestCounters part;
    if (gate.enter) gate.enter(gate.context);
    const int64_t t0 = SteadyMs();
    bool committed = false;
    {
      // One transaction a chunk: one commit (one disk flush) for its hosts
      // instead of one a statement, taken in the cycle lock's order (the
      // sequence lock first). A chunk whose transaction cannot begin, or
      // whose commit failed and was rolled back, is written again without.
      CDBUSequenceHold sequence(db);
      CDBUTransaction tx(db);
      if (tx.Begin() == 0) {
        store.IngestDiscoveredHosts(probeId, now, chunk, &part);
        committed = tx.Commit() == 0;
      }
    }
    if (!committed) {
      part = IngestCounters();
      store.IngestDiscoveredHosts(probeId, now, chunk, &part);
    }
    const int64_t held = SteadyMs() - t0;
    if (gate.leave) gate.leave(gate.context);
    AddCounters(&total, part);
    ++f.chunks;
    f.longest_hold_ms = std::max(f.longest_hold_ms, held);
    at += n;
    if (held * 2 < target && size < kLargestChunk) size = std::min(size * 2, kLargestChunk);
    else if (held > target && size > 1) size /= 2;
  }
  if (counters) *counters = total;
  if (figures) *figures = f;
  return 0;
}
