// The flow settings as the start-up reads them (flows/flow_settings.h).
#pragma once

#include "flows/flow_settings.h"
