// The JSON writers of the flows answers that need no database: the coverage
// object, the receiver status (listeners and exporters), the application
// totals, and the string escape they share (safe inside an HTML script
// block). They never fail and keep no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flows/flow_store.h"
#include "pages/flows/flow_coverage.h"
#include "pages/flows/flow_helpers.h"

// The device an exporter address belongs to.
struct FlowExporterDevice {
  int64_t id = 0;
  std::string name;
};
using FlowExporterDeviceMap = std::map<std::string, FlowExporterDevice>;

// Quote and backslash escaped, \n and \r, "<" as \u003c, other bytes below
// 0x20 (tab too) as \u00XX; bytes from 0x80 unchanged.
std::string FlowJsonEscape(const std::string& in);
// Appends the coverage object; a null word is "unknown".
std::string* FlowCoverageJson(std::string* out, const FlowCoverage& c, const char* listenerWord);
// Appends {"ok":true,"now":..,"listeners":[..],"exporters":[..]}; now <= 0
// is the current time; devices null writes no device members.
std::string* FlowReceiverStatusJson(std::string* out, const std::vector<FlowListenerState>& listeners,
                                    const std::vector<FlowExporterEntry>& exporters, int64_t now,
                                    const FlowExporterDeviceMap* devices);
// Seconds of silence after which the exporter counts as silent (>= 300).
int64_t ExporterSilentAfter(const FlowExporterEntry& row);
// ,"apps":{...} of the DSCP figure.
std::string FlowAppsJson(bool available, const std::vector<FlowAppTotalRow>& rows, int64_t since, bool summaries);
