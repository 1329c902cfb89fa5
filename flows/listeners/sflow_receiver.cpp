// The sFlow listener's decoding step.
#include "flows/listeners/sflow_receiver.h"

#include "flows/listeners/sflow_decode.h"

int CSflowReceiver::Decode(const uint8_t* buf, size_t len, const std::string& sender, int64_t now,
                           std::vector<FlowRecord>* records, uint32_t samplingOverride) {
  return DecodeSflowDatagram(buf, len, sender, now, records, samplingOverride);
}
