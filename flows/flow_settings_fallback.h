// The flow collection settings as norvand.cnf gives them: the record the
// service's start-up and the control panel start from before any settings
// saved in the database are laid over them (flows/flow_settings.h). Not the
// saved settings themselves.
#pragma once

#include <cstdint>
#include <string>

class CNVConfig;

struct FlowSettingsFallback {
  uint32_t nf_port = 2055;
  uint32_t sf_port = 6343;
  uint32_t topn = 50;
  uint32_t retention_days = 7;
  std::string advertise;     // the address exporters are told to send to
  int32_t present_mask = 0;  // bit i: the file named the key of setting i (0x3b at most)
};

// The fallback of a loaded configuration: its values and the flowGiven bits.
FlowSettingsFallback FlowSettingsFallbackFromConfig(const CNVConfig& config);
