// The IANA service names built into the program: ports 1 to 49150, one row
// per port and distinct name with the mask of the transports (FlowAppPortBit)
// that carry it, sorted by port. Generated from a copy of the registry by
// scripts/make-service-names; the date text and row count are the table's.
#pragma once

#include <cstddef>
#include <cstdint>

struct FlowServiceName {
  uint16_t port;
  uint8_t mask;
  const char* name;
};

extern const FlowServiceName kFlowServiceNames[];
extern const size_t kFlowServiceNameCount;
// The registry copy the table came from.
extern const char kFlowServiceNamesDate[];

// The name for the port over the transport bit, or null (also beyond 49151).
const char* FlowServiceNameOf(uint16_t port, uint8_t bit);
