// The notices above the devices page: the observe banner (statuses are not
// being refreshed) and the packet-capture banner (passive discovery off).
#pragma once

#include <cstdint>
#include <string>

#include "inventory/status/observe_state.h"

class CDBU;

// Appends nothing while observing.
void ObserveBannerHtml(const ObserveState& state, std::string* html);
// The observe banner of a freshly loaded observe state at now, then the
// packet-capture banner when packetCapture is false.
void DevicesBannersHtml(CDBU* db, int64_t now, bool packetCapture, std::string* html);
// The same of an observe state loaded before.
void DevicesBannersHtml(const ObserveState& state, bool packetCapture, std::string* html);
