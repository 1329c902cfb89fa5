// The SNMP discovery method's steps: the stream of system-group GetRequests
// in chunks, the answers matched by request-id and sender, and the
// enrichment of the first answering hosts from the ENTITY-MIB and the
// LLDP-MIB. Encoding, decoding and walking are the SNMP engine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "discovery/engine/discovery_method.h"
#include "protocols/snmp/snmp_message.h"

// A walked column: index text ("1.5.3." for the arcs 1, 5, 3) -> binding.
using SnmpColumnMap = std::map<std::string, snmp_varbind_t>;

constexpr int32_t kSnmpDiscoveryIdBase = 1000000;
constexpr size_t kSnmpDiscoveryChunk = 1024;
constexpr int kSnmpEnrichHosts = 64;
constexpr int kSnmpEnrichBudgetMs = 5000;
// Test seam: the enrichment budget (ms; 0 or less restores 5000), so that
// a test can see the host cap without racing the budget.
void SnmpDiscoverySetEnrichBudgetForTest(int ms);

// How many GetRequests go out before each 50-ms receive: 1024 at a time.
std::vector<size_t> SnmpChunkSizes(size_t targets);
// Receives until deadline (MonotonicMs): an answer counts when it decodes,
// its request-id names a target that has not answered yet and it came from
// that target's address. The tick count at return.
uint64_t SnmpDiscoveryReceive(int sock, uint64_t deadline, const std::vector<std::string>& targets,
                              std::vector<uint8_t>* answered, std::vector<disc_host_t>* out);
void SnmpSystemRecord(const std::string& address, const SnmpVarbindList& varbinds, disc_host_t* out);
void SnmpWalkToMap(int port, const std::string& address, const std::string& community, int timeoutMs,
                   const char* column, int rowLimit, SnmpColumnMap* out, uint64_t deadline);
std::string TrimTrailingBlanks(const std::string& text);
std::string SnmpMapText(const SnmpColumnMap& map, const std::string& index);
std::string LldpIdText(const std::string& value, int64_t subtype, int64_t macSubtype);
// The chassis row with a model (class 3), else the first row with a model.
void SnmpEntityPick(const SnmpColumnMap& classes, const SnmpColumnMap& models, const SnmpColumnMap& serials,
                    const SnmpColumnMap& software, std::string* model, std::string* serial, std::string* firmware);
void SnmpEntityInventory(const std::string& address, int port, const std::string& community, int timeoutMs,
                         std::string* model, std::string* serial, std::string* firmware, uint64_t deadline);
// The walked LLDP-MIB columns of one agent.
struct SnmpLldpColumns {
  SnmpColumnMap localPortIds, localPortSubtypes, chassisSubtypes, chassisIds, portSubtypes, portIds, sysNames;
};
// One link record per remote entry (time mark, local port, index).
int SnmpLldpLinks(const SnmpLldpColumns& columns, const std::string& address, const std::string& sysName,
                  std::vector<disc_host_t>* out);
int SnmpLldpNeighbours(const std::string& address, int port, const std::string& community, int timeoutMs,
                       const std::string& sysName, std::vector<disc_host_t>* out, uint64_t deadline);
