// CNetflowReceiver: the flow listener for NetFlow v5, NetFlow v9 and IPFIX
// (2055 unless the flow settings say otherwise), with the template cache of
// its exporters (those not admitted yet too), which outlives Stop and Start.
#pragma once

#include "flows/listeners/flow_listener.h"
#include "flows/listeners/flow_template_cache.h"

class CNetflowReceiver : public CFlowListener {
 public:
  explicit CNetflowReceiver(int port) : CFlowListener(port) {}
  ~CNetflowReceiver() override { Stop(); }
  const char* Name() const override { return "netflow"; }

 protected:
  const char* Word() const override { return "netflow"; }
  int Decode(const uint8_t* buf, size_t len, const std::string& sender, int64_t now, std::vector<FlowRecord>* records,
             uint32_t samplingOverride) override;
  void Learn(const uint8_t* buf, size_t len, const std::string& sender) override;

 private:
  FlowTemplateCache cache_;
};
