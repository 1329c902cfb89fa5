// The pieces of merging one discovery run into the inventory that callers
// and tests use on their own: turning a discovery finding into hosts,
// folding two findings of one address into one host, and the evidence JSON
// stored per probe and address.
// The run itself is CIngestStoreCDBU::IngestDiscoveredHosts (ingest_store.h).
#pragma once

#include <string>

#include <vector>

#include "discovery/discovery_finding.h"
#include "inventory/devices/ingest_store.h"

class CDBU;

// Appends one host per finding host, in finding order; 0, or 1 without an
// output vector.
int RemoteHostsToDiscovered(const disc_finding_t& finding, std::vector<ingest_host_t>* out);

// Fills target's empty mac, sys_name, sys_object_id, vendor and model from
// other, keeps the larger confidence, appends other's new method names.
void MergeHostInto(ingest_host_t* target, const ingest_host_t& other);
// The hosts with a usable address (IsIpAddressLiteral), one per address in
// first-seen order, later findings of an address merged into the first;
// *refused counts (and a line names) the hosts dropped for their address.
std::vector<ingest_host_t> MergeDiscoveredHosts(const std::vector<ingest_host_t>& hosts, int32_t* refused);

// What a chunked ingest holds around each chunk: the poll cycle's database
// lock, so that polls and console requests go on between chunks.
struct IngestChunkGate {
  void (*enter)(void* context) = nullptr;
  void (*leave)(void* context) = nullptr;
  void* context = nullptr;
};
struct ChunkedIngestFigures {
  int32_t chunks = 0;
  int64_t longest_hold_ms = 0;  // the longest single chunk under the gate
};
// Merges the run (MergeDiscoveredHosts), then ingests it in chunks of
// about targetMs each under the gate, each chunk one transaction
// (IngestDiscoveredHosts per chunk); the counters are the sums. Always 0.
int IngestDiscoveredInChunks(CDBU* db, int64_t probeId, int64_t now, const std::vector<ingest_host_t>& hosts,
                             const IngestChunkGate& gate, int32_t targetMs, IngestCounters* counters,
                             ChunkedIngestFigures* figures);

// {"mac":..,"sys_name":..,"vendor":..,"model":..,"sys_object_id":..,
// "methods":[..],"confidence":n}, members only when present; "{}" for none.
std::string EvidenceJson(const ingest_host_t& host);
