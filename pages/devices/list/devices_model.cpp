// Loading the devices page's model.
#include "pages/devices/list/devices_model.h"

#include <cstring>

#include "inventory/status/device_rollup.h"
#include "inventory/status/observe_status.h"
#include "pages/frame/row_readers.h"
#include "pages/settings/discovery_run_api.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr char kDeviceListSql[] =
    "SELECT did, COALESCE(parent_device_id,0), COALESCE(tree_sequence,0), COALESCE(device_type_id,0), "
    "COALESCE(monitored_by_probe_id,0), COALESCE(display_name,''), COALESCE(primary_address,''), "
    "COALESCE(node_kind,'device'), COALESCE(guid,''), COALESCE(is_monitored,0), COALESCE(is_custom,0), "
    "COALESCE(first_discovered_at,0), COALESCE(status,'') FROM nrvn_s_device "
    "ORDER BY COALESCE(parent_device_id,0), COALESCE(tree_sequence,0), did";
constexpr char kRuleSql[] = "SELECT grid, gid, rule_kind, rule_value FROM nrvn_s_group_rule ORDER BY gid, grid";
// A type reads by its description ("Layer-3 switch"), its key (l3_switch)
// only when it has none.
constexpr char kTypeSql[] = "SELECT dtid, COALESCE(NULLIF(dtdesc,''), dtname) FROM nrvn_s_device_type";
constexpr char kProbeSql[] = "SELECT pbid, pbname FROM nrvn_s_probe";
constexpr char kDependencySql[] = "SELECT did, parent_did FROM nrvn_s_dependency";

// A failed query leaves what it read so far and is noted in read; the page
// is still sent, saying so.
void Select(CDBU* db, const char* sql, querypostrowcopyfunc fn, void* target, CDbReadOutcome* read) {
  if (db->Select(sql, static_cast<int32_t>(strlen(sql)), fn, target) < 0) read->Fail(db);
}

// A later row for the same device replaces an earlier one.
int ReadDependencyRow(void* target, void* row, const unsigned long*, int columns) {
  if (columns < 2) return 0;
  (*static_cast<std::map<int64_t, int64_t>*>(target))[CDBU::ColumnInt64(row, 0)] = CDBU::ColumnInt64(row, 1);
  return 0;
}

}  // namespace

const std::string& DeviceRowLabel(const DeviceListRow& row) {
  return row.display_name.empty() ? row.primary_address : row.display_name;
}

bool DeviceRowVisible(const DeviceListModel& model, int64_t did) {
  return !model.view.active || model.view.visible_devices.count(did) > 0;
}

void IndexDeviceListRows(DeviceListModel* model) {
  model->groups_by_parent.clear();
  model->devices_by_parent.clear();
  model->builtin_ids.clear();
  model->device_names.clear();
  model->device_count = 0;
  for (const auto& r : model->rows) {
    if (r.builtin) model->builtin_ids.insert(r.did);
    if (r.node_kind == "group") {
      model->groups_by_parent[r.parent_device_id].push_back(&r);
    } else {
      model->devices_by_parent[r.parent_device_id].push_back(&r);
      model->device_names[r.did] = DeviceRowLabel(r);
      ++model->device_count;
    }
  }
}

int ReadDeviceListRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 13) return 0;
  DeviceListRow r;
  r.did = CDBU::ColumnInt64(row, 0);
  r.parent_device_id = CDBU::ColumnInt64(row, 1);
  r.tree_sequence = CDBU::ColumnInt64(row, 2);
  r.device_type_id = CDBU::ColumnInt64(row, 3);
  r.monitored_by_probe_id = CDBU::ColumnInt64(row, 4);
  r.display_name = CDBU::ColumnText(row, lengths, 5);
  r.primary_address = CDBU::ColumnText(row, lengths, 6);
  r.node_kind = CDBU::ColumnText(row, lengths, 7);
  const std::string guid = CDBU::ColumnText(row, lengths, 8);
  r.builtin = guid.size() >= 8 && guid.compare(0, 8, "norvane-") == 0;
  r.is_monitored = static_cast<int32_t>(CDBU::ColumnInt64(row, 9));
  r.is_custom = static_cast<int32_t>(CDBU::ColumnInt64(row, 10));
  r.first_discovered_at = CDBU::ColumnInt64(row, 11);
  r.retired = CDBU::ColumnText(row, lengths, 12) == "retired";
  static_cast<std::vector<DeviceListRow>*>(target)->push_back(std::move(r));
  return 0;
}

int ReadGroupRuleRow(void* target, void* row, const unsigned long* lengths, int columns) {
  if (columns < 4) return 0;
  GroupRuleRow r;
  r.grid = CDBU::ColumnInt64(row, 0);
  r.gid = CDBU::ColumnInt64(row, 1);
  r.rule_kind = CDBU::ColumnText(row, lengths, 2);
  r.rule_value = CDBU::ColumnText(row, lengths, 3);
  static_cast<std::vector<GroupRuleRow>*>(target)->push_back(std::move(r));
  return 0;
}

void LoadDevicesPageFacts(CDBU* db, int64_t now, DevicesPageFacts* facts) {
  *facts = DevicesPageFacts();
  (void)LoadObserveState(db, &facts->observe, now);
  if (!db) return;
  if (ReadLastDiscoveryRunStart(db, &facts->last_run_start) < 0) facts->read.Fail(db);
  facts->flow_result = CollectDeviceFlowStates(&facts->flows, db, now, &facts->flow_not_counting);
  if (facts->flow_result < 0) facts->read.Fail(db);
  if (DeviceRollupRows(db, true, &facts->statuses) != 0) {
    facts->read.Fail(db);
    facts->statuses.reset();
  }
}

void LoadDevicesPageModel(CDBU* db, const std::vector<int64_t>& openTabs, const char* show, const char* search,
                          int64_t now, DeviceListModel* model, std::string* optionsHtml) {
  DevicesPageFacts facts;
  LoadDevicesPageFacts(db, now, &facts);
  LoadDevicesPageModel(db, facts, openTabs, show, search, now, model, optionsHtml);
}

void LoadDevicesPageModel(CDBU* db, const DevicesPageFacts& facts, const std::vector<int64_t>& openTabs,
                          const char* show, const char* search, int64_t now, DeviceListModel* model,
                          std::string* optionsHtml) {
  const std::string needle = TrimCopy(search);
  *model = DeviceListModel();
  model->open_tabs = openTabs;
  model->now = now;
  model->observe = facts.observe;
  model->filter = ParseDeviceListFilter(show);
  optionsHtml->clear();
  if (!db) return;
  model->last_run_start = facts.last_run_start;
  Select(db, kDeviceListSql, ReadDeviceListRow, &model->rows, &model->read);
  if (model->read.Failed()) {
    // The devices as the last status roll-up knew them, marked as of then;
    // nothing else of the inventory is known.
    model->rows.clear();
    model->last_known = true;
    std::shared_ptr<const std::vector<DeviceStatusRow>> kept;
    if (DeviceRollupLastKnown(db, true, &kept, &model->last_known_at) == 0 && kept) {
      for (const DeviceStatusRow& s : *kept) {
        DeviceListRow r;
        r.did = s.did;
        r.display_name = s.display_name;
        r.primary_address = s.primary_address;
        r.is_monitored = 1;
        model->rows.push_back(std::move(r));
        model->status_words.insert_or_assign(model->status_words.end(), s.did, s.status);
        model->status_rows.insert_or_assign(model->status_rows.end(), s.did, s);
      }
    }
    IndexDeviceListRows(model);
    return;
  }
  std::vector<GroupRuleRow> rules;
  Select(db, kRuleSql, ReadGroupRuleRow, &rules, &model->read);
  Select(db, kTypeSql, CollectIdNameRow, &model->type_names, &model->read);
  Select(db, kProbeSql, CollectIdNameRow, &model->probe_names, &model->read);
  model->endpoints_read = ReadEndpointsByDevice(db, &model->seen_by) >= 0;
  model->seen_by_available = model->endpoints_read && ReadProbeList(db, &model->probes) >= 0;
  model->flows = facts.flows;
  model->flow_result = facts.flow_result;
  model->flow_not_counting = facts.flow_not_counting;
  // One row per device, in did order: each goes in at the end.
  if (facts.statuses)
    for (const DeviceStatusRow& s : *facts.statuses) {
      model->status_words.insert_or_assign(model->status_words.end(), s.did, s.status);
      model->status_rows.insert_or_assign(model->status_rows.end(), s.did, s);
    }
  IndexDeviceListRows(model);
  for (auto& rule : rules) model->rules_by_group[rule.gid].push_back(std::move(rule));
  Select(db, kDependencySql, ReadDependencyRow, &model->dependency_parents, &model->read);

  std::vector<DeviceFilterRow> filterRows;
  filterRows.reserve(model->rows.size());
  std::map<int64_t, std::string> groupNames;
  for (const auto& r : model->rows) {
    DeviceFilterRow f;
    f.did = r.did;
    f.parent = r.parent_device_id;
    f.retired = r.retired ? 1 : 0;
    f.node_kind = r.node_kind;
    f.builtin = r.builtin ? 1 : 0;
    f.monitored = r.is_monitored;
    f.custom = r.is_custom;
    f.first_discovered = r.first_discovered_at;
    f.label = DeviceRowLabel(r);
    f.address = r.primary_address;
    auto t = model->type_names.find(r.device_type_id);
    if (t != model->type_names.end()) f.type_name = t->second;
    auto s = model->seen_by.find(r.did);
    if (s != model->seen_by.end()) {
      f.seen_by_server = SeenByHasServer(s->second) ? 1 : 0;
      f.seen_by_probe = SeenByHasProbes(s->second) ? 1 : 0;
      f.single_probe = SeenBySingleProbe(s->second);
    }
    if (model->flow_result == 1) f.flow_badge = DeviceFlowBadge(r.did, model->flows);
    if (r.node_kind == "group") groupNames[r.did] = r.display_name;
    filterRows.push_back(std::move(f));
  }
  DeviceTreeSearch(filterRows, model->filter, needle.c_str(), model->last_run_start, &model->view);
  if (model->view.active) model->device_count = model->view.match_count;

  std::vector<std::pair<int64_t, std::string>> remote;
  for (const auto& [pbid, info] : model->probes) {
    if (!info.is_local && !IsServerPbid(pbid)) remote.emplace_back(pbid, info.name);
  }
  if (!model->seen_by_available && model->filter.kind == kShowProbeOnly) remote.emplace_back(model->filter.probe_id, "");
  DeviceFilterOptionsHtml(filterRows, groupNames, remote, model->filter, optionsHtml, AnyDeviceSendsFlow(filterRows));
}
