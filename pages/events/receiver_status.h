// Which event receivers (syslog, SNMP trap, Windows event) run in this
// process, since when, whether they failed and for how long each was not
// bound in the shown window: the events page's receivers row and the
// warning sign on its received-rows controls. Not the flow listeners.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "telemetry/listener_registry.h"

class CDBU;

struct ListenerUnboundStat {
  int64_t firstUnbound = 0;
  int64_t unboundSeconds = 0;
};

// Listener name key -> its figures for [from, now]; empty without a
// database or bind history.
void ListenerUnboundStats(CDBU* db, std::map<std::string, ListenerUnboundStat>* out, int64_t from, int64_t now);

struct nv_receiver_status_t {
  std::string warningHtml;  // empty when nothing is wrong
  std::string rowHtml;
};

// From the given registry copy (ListRunningListeners) and the bind history.
nv_receiver_status_t ReceiverStatus(CDBU* db, const std::vector<ListenerEntry>& registry, int64_t from, int64_t now);
