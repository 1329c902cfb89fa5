// The flow settings of the flows page as the start-up reads them: the
// norvand.cnf keys as the fallback, the settings saved in the database over
// them, and their start lines. Until the flows page is built, nothing is
// saved, so the fallback is what applies.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CNVConfig;

struct nv_flow_settings_t {
  uint32_t netflowPort = 0;
  uint32_t sflowPort = 0;
  uint32_t topN = 0;
  uint32_t retentionDays = 0;
  uint32_t sizeCeilingMb = 0;
  uint32_t hourlyDays = 0;
  std::string exportText;  // the address exporters are told to send to
  std::string bindAddress;
  uint32_t given = 0;      // the flowGiven bits of the configuration
};

nv_flow_settings_t FlowSettingsFallback(const CNVConfig& config);
// -1 on failure with the reason; *settings is the fallback then.
int LoadFlowSettings(CDBU* db, const nv_flow_settings_t& fallback, nv_flow_settings_t* settings,
                     uint32_t* sources, std::string* reason);
std::string FlowSettingsStartLine(const nv_flow_settings_t& settings);
std::string FlowSettingsReadWarning(const std::string& reason);
