// The flow settings of the flows page as the start-up reads them: the
// norvand.cnf keys as the fallback, the settings saved in the database over
// them, and their start lines. Until the flows page is built, nothing is
// saved, so the fallback is what applies.
#pragma once

#include <cstdint>
#include <string>

#include "flows/flow_settings_fallback.h"

class CDBU;

// -1 on failure with the reason; *settings is the fallback then.
int LoadFlowSettings(CDBU* db, const nv_flow_settings_t& fallback, nv_flow_settings_t* settings,
                     uint32_t* sources, std::string* reason);
std::string FlowSettingsStartLine(const nv_flow_settings_t& settings);
std::string FlowSettingsReadWarning(const std::string& reason);
