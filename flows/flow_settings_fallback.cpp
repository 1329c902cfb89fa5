// The flow settings of norvand.cnf as the fallback record.
#include "flows/flow_settings_fallback.h"

#include "service/config/config.h"

FlowSettingsFallback FlowSettingsFallbackFromConfig(const CNVConfig& config) {
  FlowSettingsFallback s;
  s.nf_port = config.flowlistenport;
  s.sf_port = config.sflowlistenport;
  s.topn = config.flowtopn;
  s.retention_days = config.flowretentiondays;
  if (config.flowGiven & kFlowGivenAdvertise) s.advertise = config.flowadvertiseaddr.CStr();
  s.present_mask = static_cast<int32_t>(config.flowGiven & 0x3bu);
  return s;
}
