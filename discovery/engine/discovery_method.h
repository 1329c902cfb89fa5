// The shape every discovery technique has: a fixed name, one Discover over
// the run's IPv4 target texts that appends what it saw as host records, and
// two figures the engine reads after the call. Not the techniques themselves
// (discovery/methods/) nor the run around them (discovery_engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One host as one method saw it. Texts are UTF-8, empty when not seen.
struct disc_host_t {
  std::string address;  // IPv4 dotted text as a rule; the merge key
  std::string mac;      // six lower-case hex pairs joined by ':'; the second merge key
  std::string sys_name;
  std::string sys_object_id;
  std::string vendor;
  std::string model;
  std::string method;  // source tag, normally the method's Name; ranks the other fields
  uint32_t services = 0;
  uint32_t capabilities = 0;
  std::string description;
  std::string serial_number;
  std::string firmware_version;
  int32_t neighbour_flag = 0;  // 1 when neighbour_texts carry a link
  std::string neighbour_texts[4];  // local port, remote system, remote port, protocol
};

class IDiscoveryMethod {
 public:
  virtual ~IDiscoveryMethod() = default;
  virtual const char* Name() const = 0;
  // Appends this run's records. Negative: the method failed (the engine then
  // drops what it appended). Without an output list nothing is done and the
  // result is 1.
  virtual int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) = 0;
  // Non-zero when the last Discover did not cover all its targets.
  virtual int Incomplete() const { return 0; }
  // A count about the last run, copied into its timing row.
  virtual int StillRunning() const { return 0; }
};
