// SNMP discovery: one v2c GetRequest per IPv4 target from one socket, the
// answers collected by request-id, then the ENTITY-MIB and LLDP-MIB walks
// of the first answering hosts within a shared budget.
#include "discovery/methods/snmp_method.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>

#include "discovery/methods/agent_methods.h"
#include "discovery/methods/passive_frames.h"
#include "platform/host/monotonic_clock.h"
#include "protocols/snmp/snmp_requests.h"
#include "service/net/socket_helpers.h"

namespace {

const char* const kSystemObjects[] = {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.5.0",
                                      "1.3.6.1.2.1.1.6.0", "1.3.6.1.2.1.1.7.0"};

std::atomic<int> g_enrichBudgetMs{kSnmpEnrichBudgetMs};

bool Ipv4Of(const std::string& text, in_addr* out) { return inet_pton(AF_INET, text.c_str(), out) == 1; }

// "a.b.c." -> the three numbers; false for anything else.
bool ThreeArcs(const std::string& index, uint32_t* localPort) {
  unsigned a = 0, b = 0, c = 0;
  int used = 0;
  if (sscanf(index.c_str(), "%u.%u.%u.%n", &a, &b, &c, &used) != 3) return false;
  if (used != static_cast<int>(index.size())) return false;
  *localPort = b;
  return true;
}

int64_t MapNumber(const SnmpColumnMap& map, const std::string& index, int64_t none) {
  const auto it = map.find(index);
  return it == map.end() ? none : it->second.number;
}

}  // namespace

void SnmpDiscoverySetEnrichBudgetForTest(int ms) { g_enrichBudgetMs.store(ms > 0 ? ms : kSnmpEnrichBudgetMs); }

std::vector<size_t> SnmpChunkSizes(size_t targets) {
  std::vector<size_t> sizes;
  for (size_t begin = 0; begin < targets; begin += kSnmpDiscoveryChunk)
    sizes.push_back(std::min(kSnmpDiscoveryChunk, targets - begin));
  return sizes;
}

void SnmpSystemRecord(const std::string& address, const SnmpVarbindList& varbinds, disc_host_t* out) {
  *out = disc_host_t();
  out->address = address;
  out->method = "snmp";
  for (const snmp_varbind_t& v : varbinds) {
    const std::string name = FormatOid(v.name);
    if (name == kSystemObjects[0]) {
      out->description = v.text;
    } else if (name == kSystemObjects[1]) {
      if (v.kind == snmp_varbind_t::kOid) {
        out->sys_object_id = FormatOid(v.oid);
        out->vendor = SnmpEnterpriseVendor(v.oid);
      }
    } else if (name == kSystemObjects[2]) {
      out->sys_name = v.text;
    } else if (name == kSystemObjects[4]) {
      if (v.kind == snmp_varbind_t::kInteger) out->services = static_cast<uint32_t>(v.number);
    }
  }
}

uint64_t SnmpDiscoveryReceive(int sock, uint64_t deadline, const std::vector<std::string>& targets,
                              std::vector<uint8_t>* answered, std::vector<disc_host_t>* out) {
  uint64_t now = MonotonicMs();
  if (now >= deadline) return now;
  uint8_t buffer[4096];
  while (now < deadline) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(sock, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    now = MonotonicMs();
    if (n <= 0) continue;
    int32_t requestId = 0;
    SnmpVarbindList varbinds;
    if (SnmpDecodeMessage(buffer, static_cast<int32_t>(n), &requestId, nullptr, &varbinds, nullptr) != 0) continue;
    const int64_t position = static_cast<int64_t>(requestId) - kSnmpDiscoveryIdBase;
    if (position < 0 || position >= static_cast<int64_t>(targets.size())) continue;
    const size_t i = static_cast<size_t>(position);
    in_addr expected{};
    if ((*answered)[i] || !Ipv4Of(targets[i], &expected) || from.sin_family != AF_INET ||
        from.sin_addr.s_addr != expected.s_addr)
      continue;
    (*answered)[i] = 1;
    disc_host_t host;
    SnmpSystemRecord(targets[i], varbinds, &host);
    out->push_back(std::move(host));
  }
  return now;
}

void SnmpWalkToMap(int port, const std::string& address, const std::string& community, int timeoutMs,
                   const char* column, int rowLimit, SnmpColumnMap* out, uint64_t deadline) {
  const OidArcs root = ParseOidText(column);
  SnmpVarbindList rows;
  SnmpWalk(address, port, community.c_str(), timeoutMs, root, rowLimit, &rows, static_cast<int64_t>(deadline));
  for (const snmp_varbind_t& v : rows) {
    if (v.name.size() <= root.size()) continue;
    std::string key;
    for (size_t i = root.size(); i < v.name.size(); ++i) key += std::to_string(v.name[i]) + ".";
    (*out)[key] = v;
  }
}

std::string TrimTrailingBlanks(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(0, end);
}

std::string SnmpMapText(const SnmpColumnMap& map, const std::string& index) {
  const auto it = map.find(index);
  return it == map.end() ? std::string() : TrimTrailingBlanks(it->second.text);
}

std::string LldpIdText(const std::string& value, int64_t subtype, int64_t macSubtype) {
  if (subtype == macSubtype && value.size() == 6) {
    char text[18];
    FormatMacAddress(reinterpret_cast<const uint8_t*>(value.data()), text);
    return text;
  }
  return value;
}

void SnmpEntityPick(const SnmpColumnMap& classes, const SnmpColumnMap& models, const SnmpColumnMap& serials,
                    const SnmpColumnMap& software, std::string* model, std::string* serial, std::string* firmware) {
  model->clear();
  serial->clear();
  firmware->clear();
  std::string chosen;
  bool found = false;
  for (const auto& [index, v] : classes) {
    if (v.number == 3 && !SnmpMapText(models, index).empty()) {
      chosen = index;
      found = true;
      break;
    }
  }
  if (!found) {
    for (const auto& [index, v] : models) {
      if (!TrimTrailingBlanks(v.text).empty()) {
        chosen = index;
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  *model = SnmpMapText(models, chosen);
  *serial = SnmpMapText(serials, chosen);
  *firmware = SnmpMapText(software, chosen);
}

void SnmpEntityInventory(const std::string& address, int port, const std::string& community, int timeoutMs,
                         std::string* model, std::string* serial, std::string* firmware, uint64_t deadline) {
  SnmpColumnMap classes, models, serials, software;
  SnmpWalkToMap(port, address, community, timeoutMs, "1.3.6.1.2.1.47.1.1.1.1.5", 128, &classes, deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.3.6.1.2.1.47.1.1.1.1.13", 128, &models, deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.3.6.1.2.1.47.1.1.1.1.11", 128, &serials, deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.3.6.1.2.1.47.1.1.1.1.10", 128, &software, deadline);
  SnmpEntityPick(classes, models, serials, software, model, serial, firmware);
}

int SnmpLldpLinks(const SnmpLldpColumns& columns, const std::string& address, const std::string& sysName,
                  std::vector<disc_host_t>* out) {
  std::set<std::string> entries;
  for (const auto& row : columns.chassisIds) entries.insert(row.first);
  for (const auto& row : columns.sysNames) entries.insert(row.first);
  int added = 0;
  for (const std::string& index : entries) {
    uint32_t localPort = 0;
    if (!ThreeArcs(index, &localPort)) continue;
    disc_host_t link;
    link.address = address;
    link.method = "snmp";
    link.sys_name = sysName;
    link.neighbour_flag = 1;
    const std::string localIndex = std::to_string(localPort) + ".";
    const auto local = columns.localPortIds.find(localIndex);
    if (local != columns.localPortIds.end() && local->second.kind == snmp_varbind_t::kOctetString)
      // A port ID of subtype MAC address is six raw bytes: shown as MAC text.
      link.neighbour_texts[0] = LldpIdText(local->second.text, MapNumber(columns.localPortSubtypes, localIndex, -1), 3);
    else
      link.neighbour_texts[0] = "port" + std::to_string(localPort);
    const std::string remoteName = SnmpMapText(columns.sysNames, index);
    const auto chassis = columns.chassisIds.find(index);
    const std::string chassisText =
        chassis == columns.chassisIds.end()
            ? std::string()
            : LldpIdText(chassis->second.text, MapNumber(columns.chassisSubtypes, index, -1), 4);
    link.neighbour_texts[1] = !remoteName.empty() ? remoteName : chassisText;
    const auto port = columns.portIds.find(index);
    if (port != columns.portIds.end())
      link.neighbour_texts[2] = LldpIdText(port->second.text, MapNumber(columns.portSubtypes, index, -1), 3);
    link.neighbour_texts[3] = "lldp";
    out->push_back(std::move(link));
    ++added;
  }
  return added;
}

int SnmpLldpNeighbours(const std::string& address, int port, const std::string& community, int timeoutMs,
                       const std::string& sysName, std::vector<disc_host_t>* out, uint64_t deadline) {
  SnmpLldpColumns columns;
  SnmpColumnMap localPorts;
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.3.7.1.3", 256, &localPorts, deadline);
  for (auto& [index, v] : localPorts)
    if (v.kind == snmp_varbind_t::kOctetString) columns.localPortIds[index] = v;
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.3.7.1.2", 256, &columns.localPortSubtypes,
                deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.4.1.1.4", 256, &columns.chassisSubtypes,
                deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.4.1.1.5", 256, &columns.chassisIds, deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.4.1.1.6", 256, &columns.portSubtypes,
                deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.4.1.1.7", 256, &columns.portIds, deadline);
  SnmpWalkToMap(port, address, community, timeoutMs, "1.0.8802.1.1.2.1.4.1.1.9", 256, &columns.sysNames, deadline);
  if (MonotonicMs() >= deadline) return 0;
  return SnmpLldpLinks(columns, address, sysName, out);
}

int CSnmpMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  SocketsInitOnce();
  if (targets.empty()) return 0;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 0;
  timeval receiveWait{0, 50 * 1000};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &receiveWait, sizeof receiveWait);
  int sendBuffer = 1048576;
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  std::vector<uint8_t> answered(targets.size(), 0);
  std::vector<disc_host_t> hosts;
  std::vector<OidArcs> objects;
  for (const char* oid : kSystemObjects) objects.push_back(ParseOidText(oid));
  const int port = port_ > 0 && port_ <= 65535 ? static_cast<int>(port_) : 161;
  size_t next = 0;
  for (size_t chunk : SnmpChunkSizes(targets.size())) {
    for (size_t end = next + chunk; next < end; ++next) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(port));
      if (!Ipv4Of(targets[next], &to.sin_addr)) continue;
      const BerBytes message = SnmpBuildGetMessage(false, community_.empty() ? nullptr : community_.c_str(),
                                                   kSnmpDiscoveryIdBase + static_cast<int32_t>(next), objects);
      sendto(sock, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    SnmpDiscoveryReceive(sock, MonotonicMs() + 50, targets, &answered, &hosts);
  }
  SnmpDiscoveryReceive(sock, MonotonicMs() + static_cast<uint64_t>(std::max(timeoutMs_, 0)), targets, &answered,
                       &hosts);
  CloseSocket(sock);

  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(g_enrichBudgetMs.load());
  const int walkTimeout = std::min(timeoutMs_ > 0 ? timeoutMs_ : 1000, 500);
  int k = 0;
  for (disc_host_t& host : hosts) {
    // Every enriched host counts against the cap, with or without the
    // neighbour walk.
    const bool enrich = k < kSnmpEnrichHosts && MonotonicMs() < deadline;
    if (enrich) {
      std::string model, serial, firmware;
      SnmpEntityInventory(host.address, port, community_, walkTimeout, &model, &serial, &firmware, deadline);
      if (!model.empty()) host.model = model;
      if (!serial.empty()) host.serial_number = serial;
      if (!firmware.empty()) host.firmware_version = firmware;
    }
    out->push_back(host);
    if (enrich && lldpWalk_ && MonotonicMs() < deadline)
      SnmpLldpNeighbours(host.address, port, community_, walkTimeout, host.sys_name, out, deadline);
    if (enrich) ++k;
  }
  return static_cast<int>(hosts.size());
}
