// One discovery run as the runner hands it over: the scopes expanded into
// IPv4 target texts, the enabled methods called one after another with a
// stop check, a phase and a timing row each, their records merged into one
// entry per host (each field weighed by the method that reported it), and
// the finding filled. Also the address-text order the flow attribution sorts
// by. Not the methods nor the choice of methods (discovery_runner.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/discovery_finding.h"
#include "discovery/engine/discovery_method.h"
#include "discovery/engine/discovery_scope.h"

// Targets of one run at most; one scope gives at most kScopeTargetCap.
inline constexpr int32_t kRunTargetCap = 65536;
// Hosts one finding carries at most (its host count is 16 bits wide).
inline constexpr int32_t kFindingHostCap = 65535;

// The enabled methods of a run and what stops it: the run ends at the next
// method boundary once *stopCounter (when set) differs from stopValue.
struct DiscoveryMethodList {
  std::vector<IDiscoveryMethod*> methods;
  const std::atomic<int32_t>* stopCounter = nullptr;
  int32_t stopValue = 0;
};

// 0 with the finding filled; 1 without a finding (nothing runs).
int RunDiscoveryMethods(const DiscoveryMethodList& list, const std::string& runLabel,
                        const std::vector<std::string>& scopes, disc_finding_t* finding,
                        std::vector<DiscoveryMethodTiming>* timings);


// The progress phase of a method by its name (the name itself when it has none).
void SetDiscoveryPhaseForMethod(const char* name);
const char* DiscoveryPhaseForMethod(const char* name);

// How much a source tag's mac, sys_object_id, vendor, model and confidence
// weigh, and how much its sys_name weighs.
int MacSourceRank(const std::string& tag);
int NameSourceRank(const std::string& tag);

struct MergedHost {
  std::string address;
  std::string mac;
  std::string sys_name;
  std::string sys_object_id;
  std::string vendor;
  std::string model;
  uint32_t services = 0;
  uint32_t capabilities = 0;
  std::string description;
  std::string serial_number;
  std::string firmware_version;
  std::set<std::string> methods;
  int32_t confidence = 0;
  std::vector<disc_neighbour_row_t> neighbours;
  int rankMac = -1, rankName = -1, rankObjectId = -1, rankVendor = -1, rankModel = -1;
};

// Entries in the order their keys first came, found by key.
struct DiscoveryMergeList {
  std::vector<std::string> keys;
  std::vector<MergedHost> hosts;
  std::unordered_map<std::string, size_t> index;
};

struct DiscoveryMergeSet {
  DiscoveryMergeList byAddress;
  DiscoveryMergeList byMac;  // records without an address
};

MergedHost* MergeSetFindOrAdd(DiscoveryMergeList* list, const std::string& key);
void MergedHostAbsorb(MergedHost* merged, const disc_host_t& record);
// Folds the MAC-only entry b into the address entry a (a keeps its address).
void MergedHostFold(MergedHost* a, const MergedHost& b);
// A record with an address goes to that address's entry, one with only a
// MAC to that MAC's entry; one with neither is dropped.
void MergeDiscoveredHost(DiscoveryMergeSet* set, const disc_host_t& record);
// Address entries in order, then the MAC-only entries no address entry took
// in, each with its confidence.
void BuildMergedHosts(DiscoveryMergeSet* set, std::vector<MergedHost>* out);

// 0 with the finding filled; 1 without one. Past kFindingHostCap hosts the
// finding keeps the first kFindingHostCap and is not complete.
int FillDiscoveryFinding(const std::string& runLabel, bool complete, const std::vector<MergedHost>& merged,
                         uint32_t targetCount, uint32_t failedMethods, disc_finding_t* finding);

// The 32-bit value of a strict dotted IPv4 text (four parts of 1 to 3
// digits, each at most 255).
bool Ipv4TextKey(const std::string& text, uint64_t* value);
// IPv4 texts first in numeric order (equal values by text), then the others
// byte-wise.
bool Ipv4TextLess(const std::string& a, const std::string& b);
