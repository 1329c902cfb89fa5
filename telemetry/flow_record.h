// FlowRecord: one decoded flow as every flow source hands it to the flow
// store (the NetFlow/IPFIX and sFlow listeners, the ingest of the flows a
// remote probe ships), and the address and number readers the decoders
// write it with. Not the store's buckets (flows/flow_store.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FlowRecord {
  // Given, not defaulted: a defaulted one value-initialises the whole record
  // with one block fill before the members' own, which the decoders paid
  // for each flow.
  FlowRecord() noexcept {}
  std::string exporter_ip;  // the datagram's UDP sender, dotted IPv4
  std::string src;          // empty when the flow had none
  std::string dst;
  uint16_t src_port = 0;
  uint16_t dst_port = 0;
  uint8_t proto = 0;
  uint8_t tos = 0;  // DSCP in the top six bits
  uint32_t in_if = 0;
  uint32_t out_if = 0;
  uint64_t bytes = 0;    // already times the sampling factor
  uint64_t packets = 0;  // already times the sampling factor
  int64_t ts_unix = 0;   // the second the flow is booked at
  // Set by the decoders that write src or dst with Ipv4Text: the address as
  // a number (its first byte the highest), so the flow store keys it
  // without reading the text back; kFlowSrcV4 / kFlowDstV4 say which is set.
  // Whoever writes src or dst otherwise leaves the bit clear.
  uint32_t src_v4 = 0;
  uint32_t dst_v4 = 0;
  uint8_t v4 = 0;
};

inline constexpr uint8_t kFlowSrcV4 = 1;
inline constexpr uint8_t kFlowDstV4 = 2;
// The four bytes in network order as a number, the first byte highest.
inline uint32_t Ipv4Number(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The four bytes in network order, "%u.%u.%u.%u".
std::string Ipv4Text(const uint8_t* bytes);
// The sixteen bytes in the RFC 5952 form: lower-case groups without leading
// zeros, the first longest run of two or more zero groups as "::", no
// dotted tail (also for IPv4-mapped addresses).
std::string Ipv6Text(const uint8_t* bytes);
// The first min(length, 8) bytes as one unsigned big-endian number.
uint64_t ReadUintBE(const uint8_t* bytes, size_t length);
