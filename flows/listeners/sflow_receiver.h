// CSflowReceiver: the flow listener for sFlow version 5 (6343 unless the
// flow settings say otherwise); every datagram is decoded by itself.
#pragma once

#include "flows/listeners/flow_listener.h"

class CSflowReceiver : public CFlowListener {
 public:
  explicit CSflowReceiver(int port) : CFlowListener(port) {}
  ~CSflowReceiver() override { Stop(); }
  const char* Name() const override { return "sflow"; }

 protected:
  const char* Word() const override { return "sflow"; }
  int Decode(const uint8_t* buf, size_t len, const std::string& sender, int64_t now, std::vector<FlowRecord>* records,
             uint32_t samplingOverride) override;
};
