// The devices page's data for one request: every device and group row, the
// group rules, type and probe names, who saw each device, the status roll-up,
// the dependency parents and the result of the Show filter and search. Built
// per request, never cached, nothing written. Not the markup (device_rows.h,
// device_table.h, devices_bootstrap.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/places/probe_places.h"
#include "discovery/places/seen_by.h"
#include "flows/attribution/device_flow_states.h"
#include "inventory/status/device_status.h"
#include "inventory/status/observe_state.h"
#include "pages/devices/list/device_list_filter.h"
#include "web/server/db_read_failure.h"

class CDBU;

struct DeviceListRow {
  int64_t did = 0;
  int64_t parent_device_id = 0;
  int64_t tree_sequence = 0;
  int64_t device_type_id = 0;
  int64_t monitored_by_probe_id = 0;
  std::string display_name;
  std::string primary_address;
  std::string node_kind = "device";
  bool builtin = false;
  int32_t is_monitored = 0;
  int32_t is_custom = 0;
  bool retired = false;
  int64_t first_discovered_at = 0;
};

struct GroupRuleRow {
  int64_t grid = 0;
  int64_t gid = 0;
  std::string rule_kind;
  std::string rule_value;
};

struct DeviceListModel {
  std::vector<DeviceListRow> rows;  // in query order
  std::map<int64_t, std::vector<const DeviceListRow*>> groups_by_parent;
  std::map<int64_t, std::vector<const DeviceListRow*>> devices_by_parent;
  std::map<int64_t, std::vector<GroupRuleRow>> rules_by_group;
  std::map<int64_t, std::string> status_words;
  std::map<int64_t, DeviceStatusRow> status_rows;
  ObserveState observe;
  int64_t now = 0;
  std::map<int64_t, std::string> type_names;
  std::map<int64_t, std::string> probe_names;
  std::vector<int64_t> open_tabs;
  std::set<int64_t> builtin_ids;
  std::map<int64_t, int64_t> dependency_parents;
  std::map<int64_t, std::string> device_names;
  DeviceListFilter filter;
  int64_t last_run_start = 0;
  DeviceTreeView view;
  std::map<int64_t, SeenBySummary> seen_by;
  bool endpoints_read = false;
  bool seen_by_available = false;
  ProbeList probes;
  std::map<int64_t, DeviceFlowState> flows;
  int flow_result = 0;  // 1 filled, 0 nothing to show, -1 read failure
  int flow_not_counting = 0;  // 1: no flow listener is bound
  int device_count = 0;
  // failed: a read of the inventory failed. last_known: the device rows
  // could not be read, and rows hold the devices of the last known status
  // roll-up instead (as of last_known_at; none when none are kept).
  CDbReadOutcome read;
  bool last_known = false;
  int64_t last_known_at = 0;
};

// Label of a row: the display name, or the address when that is empty.
const std::string& DeviceRowLabel(const DeviceListRow& row);
// False exactly when the view is active and the did is not among its devices.
bool DeviceRowVisible(const DeviceListModel& model, int64_t did);

// Fills the parent-to-rows maps, built-in ids, device names and the count
// from rows (the rows must not move afterwards).
void IndexDeviceListRows(DeviceListModel* model);

// Row callbacks of CDBU::Select (target: std::vector of the row type).
int ReadDeviceListRow(void* target, void* row, const unsigned long* lengths, int columns);
int ReadGroupRuleRow(void* target, void* row, const unsigned long* lengths, int columns);

// What a devices page knows of the moment besides the inventory's tables:
// the observe state, the last discovery run's start, the status roll-up and
// the flow states. Read once per request, so that a page made from them can
// be kept and known to be made from exactly these.
struct DevicesPageFacts {
  ObserveState observe;
  int64_t last_run_start = 0;
  std::shared_ptr<const std::vector<DeviceStatusRow>> statuses;  // null: not read
  std::map<int64_t, DeviceFlowState> flows;
  int flow_result = 0;
  int flow_not_counting = 0;
  CDbReadOutcome read;  // failed: one of these could not be read
};
// The facts at now (without a database only the observe state).
void LoadDevicesPageFacts(CDBU* db, int64_t now, DevicesPageFacts* facts);

// Fills an empty model for one request and gives the Show options (empty
// without a database). show and search may be null.
void LoadDevicesPageModel(CDBU* db, const std::vector<int64_t>& openTabs, const char* show, const char* search,
                          int64_t now, DeviceListModel* model, std::string* optionsHtml);
// The same from facts read before.
void LoadDevicesPageModel(CDBU* db, const DevicesPageFacts& facts, const std::vector<int64_t>& openTabs,
                          const char* show, const char* search, int64_t now, DeviceListModel* model,
                          std::string* optionsHtml);
