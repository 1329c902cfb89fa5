// The sFlow version 5 datagram decoder: pure functions from the bytes of one
// datagram to flow records, one per sampled packet header of its flow
// samples. Every read stays inside the datagram, its sample and its record.
// Not the socket (sflow_receiver.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/flow_record.h"

// At most this many samples of a datagram and flow records of a sample.
constexpr uint32_t kSflowSampleLimit = 64;
constexpr uint32_t kSflowRecordLimit = 32;

// The records appended, or -1 when the datagram is not sFlow version 5.
int DecodeSflowDatagram(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                        std::vector<FlowRecord>* records, uint32_t samplingOverride);
// One flow sample (expanded: the expanded form) without its tag and length.
int ParseSflowFlowSample(const uint8_t* body, size_t len, bool expanded, const std::string& exporter, int64_t now,
                         std::vector<FlowRecord>* records, uint32_t samplingOverride);
// Addresses, protocol, tos and ports of a sampled Ethernet frame; true when
// an IPv4 or IPv6 header was found.
bool ParseSampledHeader(const uint8_t* header, size_t len, FlowRecord* record);
// The interface value an agent writes when it does not know the interface:
// read as no interface (0), not as an ifIndex of its own.
constexpr uint32_t kSflowInterfaceUnknown = 0x3FFFFFFFu;
// An interface value of format 0: the ifIndex, or 0 for "not known".
uint32_t SflowInterfaceOfValue(uint32_t value);
// The interface of a compact sample's input or output word: the low 30 bits
// for format 0 ("not known" read as 0), else 0 (discarded packets, several
// interfaces).
uint32_t SflowInterfaceOfWord(uint32_t word);
