// Fuzz target: a datagram as the SNMP notification listener turns it into
// an event: decoding, the community check and the inform answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/listeners/trap_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  static const std::vector<std::string> kCommunities = {"public", "ops"};
  TelemetryEvent event;
  BerBytes response;
  const TrapDecision d =
      DecodeTrapDatagram(data, static_cast<int32_t>(size), "192.0.2.1", 1700000000, kCommunities, &event, &response);
  if (d != TrapDecision::kEvent && !response.empty()) __builtin_trap();
  if (d == TrapDecision::kEvent && (event.kind != 2 || event.app.empty() || event.message.empty())) __builtin_trap();
  return 0;
}
