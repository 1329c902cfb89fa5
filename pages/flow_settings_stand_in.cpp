// Flow settings: the configuration fallback; saved settings not built yet.
#include <cstdio>

#include "pages/flow_settings.h"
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

int LoadFlowSettings(CDBU*, const nv_flow_settings_t& fallback, nv_flow_settings_t* settings, uint32_t* sources,
                     std::string* reason) {
  *settings = fallback;
  *sources = 0;
  reason->clear();
  return 0;
}

std::string FlowSettingsStartLine(const nv_flow_settings_t& s) {
  char line[200];
  snprintf(line, sizeof line, "[flows] NetFlow port %u, sFlow port %u, top %u talkers, %u days (norvand.cnf)\n",
           s.netflowPort, s.sflowPort, s.topN, s.retentionDays);
  return line;
}

std::string FlowSettingsReadWarning(const std::string& reason) {
  return "[flows] the saved flow settings could not be read (" + reason + ") -- norvand.cnf applies\n";
}
