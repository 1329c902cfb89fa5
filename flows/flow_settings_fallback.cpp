// The flow settings of norvand.cnf as the fallback record.
#include "flows/flow_settings_fallback.h"

#include "service/config/config.h"

nv_flow_settings_t FlowSettingsFallback(const CNVConfig& config) {
  nv_flow_settings_t s;
  s.netflowPort = config.flowlistenport;
  s.sflowPort = config.sflowlistenport;
  s.topN = config.flowtopn;
  s.retentionDays = config.flowretentiondays;
  if (config.flowGiven & kFlowGivenAdvertise) s.exportText = config.flowadvertiseaddr.CStr();
  s.given = config.flowGiven;
  return s;
}
