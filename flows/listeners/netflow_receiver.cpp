// The NetFlow/IPFIX listener's decoding and learning steps and its cache's
// log lines.
#include "flows/listeners/netflow_receiver.h"

#include "flows/listeners/netflow_decode.h"
#include "service/log/log.h"

int CNetflowReceiver::Decode(const uint8_t* buf, size_t len, const std::string& sender, int64_t now,
                             std::vector<FlowRecord>* records, uint32_t samplingOverride) {
  cache_.MarkAdmitted(sender);
  FlowDecodeNotes notes;
  const int result = DecodeFlowDatagram(buf, len, sender, now, &cache_, records, samplingOverride, &notes);
  if (notes.dataSetsWithoutTemplate > 0) NoteWithoutTemplate();
  for (const std::string& line : cache_.TakeLogLines()) LogPrintf("[netflow] %s\n", line.c_str());
  return result;
}

void CNetflowReceiver::Learn(const uint8_t* buf, size_t len, const std::string& sender) {
  LearnFlowTemplates(buf, len, sender, &cache_);
  for (const std::string& line : cache_.TakeLogLines()) LogPrintf("[netflow] %s\n", line.c_str());
}
