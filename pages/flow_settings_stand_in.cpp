// Flow settings: saved settings not built yet, so the fallback applies.
#include <cstdio>

#include "pages/flow_settings.h"
#include "service/config/config.h"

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
