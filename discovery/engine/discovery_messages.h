// The probe-link messages a discovery run reads and writes, as plain
// records: the discovery request (message kind 24) as it arrives, the events
// message (kind 23) a remote run sends its one line in, and the link that
// ships a finding (kind 25) and events to the central server. Their wire
// form belongs to the probe link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/discovery_finding.h"

// One entry of a discovery request: a scope and the method names to run.
struct disc_request_entry_msg_t {
  std::string scope;  // empty when absent
  std::vector<std::string> methods;
  uint32_t number = 0;  // not read
};

// Message kind 24.
struct disc_request_msg_t {
  std::string run_label;
  std::vector<disc_request_entry_msg_t> entries;
  uint32_t number = 0;  // not read
  uint32_t timeout_ms = 0;
  bool passive = false;
};

// One event: a time and either a flagged text (variant 2) or a code and a
// text (variant 3).
struct probe_event_entry_t {
  uint64_t time = 0;  // Unix seconds
  int variant = 3;
  std::string text;
  bool flag = false;
  uint32_t code = 0;
};

// Message kind 23.
struct probe_events_msg_t {
  std::vector<probe_event_entry_t> entries;
};

inline constexpr int kProbeMessageEvents = 23;
inline constexpr int kProbeMessageDiscoveryRequest = 24;
inline constexpr int kProbeMessageDiscoveryFinding = 25;

// The probe's shipper as a discovery run uses it. Each call returns the
// sequence number the message got, or 0 when it was not taken.
class IDiscoveryShipLink {
 public:
  virtual ~IDiscoveryShipLink() = default;
  virtual uint64_t ShipFinding(const disc_finding_t& finding) = 0;  // kind 25
  virtual uint64_t ShipEvents(const probe_events_msg_t& events) = 0;  // kind 23
};
