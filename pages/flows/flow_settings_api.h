// The flows console's flow collection settings: the read (values with their
// sources, the running listeners, what differs from norvand.cnf, the remote
// probes' flow ports, the store's size, and on request the application
// rules) and the save of posted values with what it puts in force at once.
// The controller's GetFlowSettings and PostFlowSettingsSave wrap these with
// its mutex and the sequence lock. Not the settings record, its checks and
// its transaction (flows/flow_settings.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flows/flow_settings.h"

class CDBU;
class FlowStore;
struct ListenerEntry;

// A remote probe that collects flows, with its listener ports.
struct FlowProbePortsRow {
  int64_t pbid = 0;
  std::string name;
  int32_t nf_port = 0;
  int32_t sf_port = 0;
};
// Row function: columns pbid, name, NetFlow port, sFlow port into a
// std::vector<FlowProbePortsRow>.
int ReadFlowProbePortsRow(void* user, void* row, const unsigned long* lengths, int columns);

// The bind address and the export target as JSON strings, the other keys as
// their number.
std::string FlowSettingJsonValue(const FlowSettings& settings, int index);
// "name":{"port":P,"bound":B,"since":T,"detail":".."} for the entry of that
// name; bound -1, since 0 and no detail without one or when port is 0.
std::string FlowListenerLiveJson(const std::vector<ListenerEntry>& entries, const std::string& name, int32_t port);
// ["flow_topn",...] for the bits of mask, in key order.
std::string FlowSettingKeysJson(int32_t mask);

// The GET reply; the caller holds the sequence lock.
void FlowSettingsJson(std::string* reply, CDBU* db, FlowStore* store, const FlowListenerConfig& config);
// The save of the posted (key, value) pairs; the caller holds the sequence
// lock. On success *exportTarget and *exportTargetSet take what the
// controller shows exporters from then on; on failure they stay.
void SaveFlowSettingsFromForm(std::string* reply, CDBU* db, FlowStore* store, const FlowListenerConfig& config,
                              const std::vector<std::pair<std::string, std::string>>& posted, int64_t uid,
                              const std::string& actor, int64_t now, std::string* exportTarget,
                              int32_t* exportTargetSet);
