// The notices above the devices page and the map: what could not be read
// from the database, the observe banner (statuses are not being refreshed)
// and the packet-capture banner (passive discovery off).
#pragma once

#include <cstdint>
#include <string>

#include "inventory/status/observe_state.h"

class CDbReadOutcome;
struct DeviceListModel;

class CDBU;

// Appends the banner of the model's failed read (else of facts, when that
// failed): what the page shows instead (the last known devices, none, or an
// inventory that may be incomplete). Nothing when neither failed.
void DevicesReadFailureBannerHtml(const DeviceListModel& model, const CDbReadOutcome& facts, std::string* html);
// Appends nothing while observing.
void ObserveBannerHtml(const ObserveState& state, std::string* html);
// The observe banner of a freshly loaded observe state at now, then the
// packet-capture banner when packetCapture is false.
void DevicesBannersHtml(CDBU* db, int64_t now, bool packetCapture, std::string* html);
// The same of an observe state loaded before.
void DevicesBannersHtml(const ObserveState& state, bool packetCapture, std::string* html);
