// The body of the devices page's table: one section per site group with its
// subgroups and devices (dependents right under the device they depend on,
// six rows before a show-more row), then "Ungrouped", then "Retired"; only
// what the Show filter and search keep when they are in force.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pages/devices/list/devices_model.h"

class CDBU;

// retiredGid: the built-in retired group, 0 when there is none. When the
// inventory could not be read: LastKnownDevicesBodyHtml.
std::string DeviceTreeBodyHtml(const DeviceListModel& model, int64_t retiredGid);
// The devices of the last known status roll-up under one "Last known state"
// head saying as of when, or a row saying they are not known.
std::string LastKnownDevicesBodyHtml(const DeviceListModel& model);
// The did of the built-in retired group; 0 without db, row or on failure.
int64_t RetiredGroupId(CDBU* db);
void GroupSectionHtml(std::string* html, const DeviceListModel& model, const std::string& name, int64_t gid, int level);
std::string GroupRuleWords(const DeviceListModel& model, int64_t gid, bool siteLevel);
int GroupDeviceCount(int64_t gid, const DeviceListModel& model);
void GroupDeviceRowsHtml(std::string* html, const DeviceListModel& model, int64_t gid, int indentPx, int depth);
// The depth-first step of the dependency order.
void DependencyOrderVisit(const std::map<int64_t, std::vector<const DeviceListRow*>>& children,
                          std::vector<std::pair<const DeviceListRow*, int>>* out, std::set<int64_t>* visited,
                          const DeviceListRow* device, int depth);
