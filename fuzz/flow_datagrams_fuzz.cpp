// Fuzz target: a datagram as the flow listeners decode it. The first byte
// picks the decoder: NetFlow v5, v9 and IPFIX through one template cache kept
// across inputs (so that templates of one input shape the data of later
// ones), or sFlow v5; a second byte picks one of a few exporters, and
// whether the sender is admitted or only has its templates learnt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flows/listeners/flow_template_cache.h"
#include "flows/listeners/netflow_decode.h"
#include "flows/listeners/sflow_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65537) return 0;
  static FlowTemplateCache cache;
  static const std::string kExporters[4] = {"192.0.2.1", "192.0.2.2", "198.51.100.7", "2001:db8::9"};
  const std::string& exporter = kExporters[data[1] & 3];
  const uint8_t* datagram = data + 2;
  const size_t length = size - 2;
  std::vector<FlowRecord> records;
  const uint32_t override = (data[0] & 0x40) ? 1000 : 0;
  int n;
  if (data[0] & 1) {
    n = DecodeSflowDatagram(datagram, length, exporter, 1700000000, &records, override);
  } else if (data[1] & 4) {
    LearnFlowTemplates(datagram, length, exporter, &cache);
    n = 0;
    if (cache.LearningEntries() > FlowTemplateCache::kLearningEntries) __builtin_trap();
  } else {
    cache.MarkAdmitted(exporter);
    FlowDecodeNotes notes;
    n = DecodeFlowDatagram(datagram, length, exporter, 1700000000, &cache, &records, override, &notes);
    cache.TakeLogLines();
  }
  if (n >= 0 && static_cast<size_t>(n) != records.size()) __builtin_trap();
  if (n < 0 && !records.empty()) __builtin_trap();
  for (const FlowRecord& r : records) {
    if (r.src.empty() && r.dst.empty()) __builtin_trap();
    if (r.exporter_ip != exporter) __builtin_trap();
  }
  // the bounds: one datagram cannot give more than 64 samples of 32 records
  if (records.size() > 64u * 32u && (data[0] & 1)) __builtin_trap();
  if (cache.TemplateCount() > 4 * FlowTemplateCache::kTemplatesPerExporter) __builtin_trap();
  return 0;
}
