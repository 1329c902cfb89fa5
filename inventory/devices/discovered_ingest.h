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

// Appends one host per finding host, in finding order; 0, or 1 without an
// output vector.
int RemoteHostsToDiscovered(const disc_finding_t& finding, std::vector<ingest_host_t>* out);

// Fills target's empty mac, sys_name, sys_object_id, vendor and model from
// other, keeps the larger confidence, appends other's new method names.
void MergeHostInto(ingest_host_t* target, const ingest_host_t& other);
// {"mac":..,"sys_name":..,"vendor":..,"model":..,"sys_object_id":..,
// "methods":[..],"confidence":n}, members only when present; "{}" for none.
std::string EvidenceJson(const ingest_host_t& host);
