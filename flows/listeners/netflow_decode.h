// The NetFlow v5, NetFlow v9 and IPFIX datagram decoders: pure functions
// from the bytes of one datagram (and, for the template protocols, the
// exporter's cached templates) to flow records. Every read stays inside the
// datagram and its set. Not the socket (netflow_receiver.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/flow_record.h"

class FlowTemplateCache;
struct FlowTemplate;

// An export time further ahead of the receive time than this books at the
// receive time.
constexpr int64_t kFlowFutureSlackSeconds = 120;

// What a datagram's decoding met beside its records.
struct FlowDecodeNotes {
  int32_t dataSetsWithoutTemplate = 0;  // data sets whose template is not (yet) known
};

// The records appended, or -1 when the datagram is no flow export read here
// (too short, no output, another version, or v9/IPFIX without a cache).
// notes (may be null) gets what else it met.
int DecodeFlowDatagram(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                       FlowTemplateCache* cache, std::vector<FlowRecord>* records, uint32_t samplingOverride,
                       FlowDecodeNotes* notes = nullptr);
// The templates, options templates and sampling options of a v9 or IPFIX
// datagram into the cache, its flow records not read: a sender the flow gate
// does not admit yet still has its templates kept for its data after an
// Enable. Other versions are passed over.
void LearnFlowTemplates(const uint8_t* buf, size_t len, const std::string& exporter, FlowTemplateCache* cache);

// Each answers the records appended.
int DecodeNetflowV5(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                    std::vector<FlowRecord>* records, uint32_t samplingOverride);
int DecodeTemplateFlow(const uint8_t* buf, size_t len, const std::string& exporter, int64_t now,
                       FlowTemplateCache* cache, std::vector<FlowRecord>* records, uint32_t samplingOverride,
                       FlowDecodeNotes* notes = nullptr);
void ParseTemplateSet(const uint8_t* body, size_t len, bool isIpfix, const std::string& exporter, uint32_t domain,
                      FlowTemplateCache* cache);
void ParseOptionsTemplateSet(const uint8_t* body, size_t len, bool isIpfix, const std::string& exporter,
                             uint32_t domain, FlowTemplateCache* cache);
// records null: only an options template's data set is read (learning).
int DecodeDataSet(const uint8_t* body, size_t len, const std::string& exporter, uint32_t domain, uint16_t templateId,
                  int64_t bookingTime, FlowTemplateCache* cache, std::vector<FlowRecord>* records,
                  uint32_t samplingOverride, FlowDecodeNotes* notes = nullptr);
void LearnSamplingOptions(const uint8_t* body, size_t len, const FlowTemplate& tmpl, const std::string& exporter,
                          uint32_t domain, FlowTemplateCache* cache);
