// The flow collection settings as norvand.cnf gives them: the record the
// service's start-up and the control panel start from before any settings
// saved in the database are laid over them. Not the saved settings
// themselves (pages/flow_settings.h).
#pragma once

#include <cstdint>
#include <string>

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
  uint32_t fromDatabase = 0;  // bit i: setting i came from the saved settings
};

nv_flow_settings_t FlowSettingsFallback(const CNVConfig& config);
