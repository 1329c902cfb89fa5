// The methods that read this machine's neighbour cache without sending
// anything: "arpcache" records every IPv4 entry that is not incomplete or
// failed, "netneighbor" every IPv4 and IPv6 entry whose state shows it was
// resolved. Both write lower-case, colon-joined MACs and ignore the targets.
// Not the table read (platform/net/neighbour_table.h).
#pragma once

#include "discovery/engine/discovery_method.h"
#include "platform/net/neighbour_table.h"

class CArpCacheMethod : public IDiscoveryMethod {
 public:
  const char* Name() const override { return "arpcache"; }
  // The records appended, or 1 when the table could not be read.
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
};

class CNetNeighborMethod : public IDiscoveryMethod {
 public:
  explicit CNetNeighborMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "netneighbor"; }
  // The records appended; 0 when the table could not be read.
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;
  int TimeoutMs() const { return timeoutMs_; }

 private:
  int timeoutMs_;
};

// The rows of a table read that each method records, with method set.
int ArpCacheRows(const std::vector<nv_neighbour_t>& rows, std::vector<disc_host_t>* out);
int NetNeighborRows(const std::vector<nv_neighbour_t>& rows, std::vector<disc_host_t>* out);
// Six lower-case hex pairs joined by ':' (any length; empty for none).
std::string MacText(const std::vector<uint8_t>& bytes);
