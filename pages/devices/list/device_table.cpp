// The grouped table body.
#include "pages/devices/list/device_table.h"

#include <algorithm>
#include <cstdlib>

#include "inventory/catalog/operator_texts.h"
#include "inventory/status/device_status.h"
#include "pages/devices/list/device_rows.h"
#include "pages/frame/page_escape.h"
#include "storage/dbu/dbu.h"

namespace {

constexpr size_t kRowsShown = 6;
constexpr int kCountDepthMax = 64;

const std::vector<const DeviceListRow*>& ChildrenOf(const std::map<int64_t, std::vector<const DeviceListRow*>>& map,
                                                    int64_t parent) {
  static const std::vector<const DeviceListRow*> kNone;
  auto it = map.find(parent);
  return it == map.end() ? kNone : it->second;
}

// The devices of a group's own table: those directly under it and, each
// right after its container, the devices stored under one of them (a device
// whose parent is a device), down to 64 levels.
void AppendContained(const DeviceListModel& model, int64_t parent, int level, std::vector<const DeviceListRow*>* out,
                     std::set<int64_t>* seen) {
  if (level > kCountDepthMax) return;
  for (const auto* d : ChildrenOf(model.devices_by_parent, parent)) {
    if (!seen->insert(d->did).second) continue;
    out->push_back(d);
    AppendContained(model, d->did, level + 1, out, seen);
  }
}

std::vector<const DeviceListRow*> TableDevices(const DeviceListModel& model, int64_t gid) {
  std::vector<const DeviceListRow*> all;
  std::set<int64_t> seen;
  AppendContained(model, gid, 0, &all, &seen);
  std::vector<const DeviceListRow*> kept;
  for (const auto* d : all) {
    if (DeviceRowVisible(model, d->did)) kept.push_back(d);
  }
  return kept;
}

// The device a row nests under: its dependency parent, else the device it
// is stored under.
int64_t NestingParent(const DeviceListModel& model, const DeviceListRow& d) {
  auto p = model.dependency_parents.find(d.did);
  if (p != model.dependency_parents.end() && p->second > 0) return p->second;
  return model.device_names.count(d.parent_device_id) ? d.parent_device_id : 0;
}

int VisibleDirectDevices(const DeviceListModel& model, int64_t gid) {
  return static_cast<int>(TableDevices(model, gid).size());
}

int CountBelow(int64_t gid, const DeviceListModel& model, int level) {
  if (level > kCountDepthMax) return 0;
  int n = VisibleDirectDevices(model, gid);
  for (const auto* g : ChildrenOf(model.groups_by_parent, gid)) n += CountBelow(g->did, model, level + 1);
  return n;
}

std::string CountText(int n) { return FormatCountNoun(n, "device", "devices"); }

std::string NameOr(const std::map<int64_t, std::string>& names, const std::string& value, const char* fallback) {
  const int64_t id = std::strtoll(value.c_str(), nullptr, 10);
  auto it = names.find(id);
  return it != names.end() ? it->second : std::string(fallback) + value;
}

constexpr char kEmptyInventory[] =
    "No devices yet. Run a discovery scan, then create groups to organize them.";

}  // namespace

int64_t RetiredGroupId(CDBU* db) {
  if (!db) return 0;
  int64_t gid = 0;
  if (CDBU::SelectFirstInt64(db, "SELECT did FROM nrvn_s_device WHERE guid='norvane-retired-00000000000000000000'",
                             &gid) != 1) {
    return 0;
  }
  return gid > 0 ? gid : 0;
}

std::string GroupRuleWords(const DeviceListModel& model, int64_t gid, bool siteLevel) {
  std::string subnet, probe, type;
  bool hasSubnet = false, hasProbe = false, hasType = false;
  auto it = model.rules_by_group.find(gid);
  if (it != model.rules_by_group.end()) {
    for (const auto& r : it->second) {
      if (r.rule_kind == "subnet" && !hasSubnet) hasSubnet = true, subnet = r.rule_value;
      else if (r.rule_kind == "probe" && !hasProbe) hasProbe = true, probe = r.rule_value;
      else if (r.rule_kind == "devtype" && !hasType) hasType = true, type = r.rule_value;
    }
  }
  if (hasSubnet) return "IP in " + subnet;
  if (!siteLevel && hasType) return "Type is " + NameOr(model.type_names, type, "type ");
  if (hasProbe) return "assigned to " + NameOr(model.probe_names, probe, "probe ");
  return std::string();
}

int GroupDeviceCount(int64_t gid, const DeviceListModel& model) { return CountBelow(gid, model, 0); }

void DependencyOrderVisit(const std::map<int64_t, std::vector<const DeviceListRow*>>& children,
                          std::vector<std::pair<const DeviceListRow*, int>>* out, std::set<int64_t>* visited,
                          const DeviceListRow* device, int depth) {
  if (!visited->insert(device->did).second) return;
  out->emplace_back(device, depth);
  for (const auto* c : ChildrenOf(children, device->did)) DependencyOrderVisit(children, out, visited, c, depth + 1);
}

void GroupDeviceRowsHtml(std::string* html, const DeviceListModel& model, int64_t gid, int indentPx, int depth) {
  const std::vector<const DeviceListRow*> kept = TableDevices(model, gid);
  if (kept.empty()) return;
  std::set<int64_t> keptIds;
  for (const auto* d : kept) keptIds.insert(d->did);
  std::map<int64_t, std::vector<const DeviceListRow*>> children;
  std::vector<const DeviceListRow*> roots;
  for (const auto* d : kept) {
    const int64_t parent = NestingParent(model, *d);
    if (parent > 0 && parent != d->did && keptIds.count(parent)) children[parent].push_back(d);
    else roots.push_back(d);
  }
  std::vector<std::pair<const DeviceListRow*, int>> order;
  std::set<int64_t> visited;
  for (const auto* r : roots) DependencyOrderVisit(children, &order, &visited, r, 0);
  for (const auto* d : kept) {
    if (!visited.count(d->did)) order.emplace_back(d, 0);
  }
  for (size_t i = 0; i < order.size(); ++i) {
    DeviceTableRowHtml(html, model, *order[i].first, indentPx, i >= kRowsShown, depth, gid,
                       std::min(order[i].second, 4));
  }
  if (kept.size() > kRowsShown) {
    *html += "<tr class=\"nv-row nv-showmore\" data-depth=\"" + std::to_string(depth) + "\" data-home=\"" +
             std::to_string(gid) + "\"><td class=\"c-sel\"></td><td></td><td class=\"c-name\" style=\"padding-left:" +
             std::to_string(indentPx) + "px\"><button type=\"button\" class=\"nv-morebtn\" aria-expanded=\"false\">Show " +
             std::to_string(kept.size() - kRowsShown) + " more</button></td><td></td><td></td><td></td><td></td></tr>";
  }
}

void GroupSectionHtml(std::string* html, const DeviceListModel& model, const std::string& name, int64_t gid, int level) {
  if (level > kCountDepthMax) return;
  if (model.view.active && !model.view.visible_groups.count(gid)) return;
  const std::string words = GroupRuleWords(model, gid, level == 0);
  const std::string count = CountText(GroupDeviceCount(gid, model));
  const std::string id = std::to_string(gid);
  const std::string escName = HtmlEscape(name);
  const auto& subgroups = ChildrenOf(model.groups_by_parent, gid);
  if (level > 0) {
    *html += "<tr class=\"nv-row nv-sub nv-ghead\" data-depth=\"" + std::to_string(level) + "\" data-gid=\"" + id +
             "\"><td class=\"c-group\" colspan=\"7\" style=\"padding-left:" + std::to_string(26 * level + 24) +
             "px\"><div class=\"nv-ghead-in\"><span class=\"nv-drag\" title=\"Drag to reorder — order is evaluation "
             "priority\" aria-hidden=\"true\">⠿</span><button type=\"button\" class=\"nv-caret\" aria-expanded=\"true\" "
             "aria-label=\"" + escName + " subgroup\"></button><span class=\"nv-gname\">" + escName +
             "</span><span class=\"nv-tag\">SMART</span><span class=\"nv-grule mono\">" + HtmlEscape(words) +
             "</span><span class=\"nv-gcount\">" + count + "</span></div></td></tr>";
  } else {
    std::string meta =
        "a device joins the subgroup whose smart rules list it first — drag to change that order. Manually "
        "assigned devices always keep their group.";
    if (!words.empty()) meta = "scope " + words + " · " + meta;
    *html += "<tr class=\"nv-row nv-site nv-ghead\" data-depth=\"0\" data-gid=\"" + id +
             "\"><td class=\"c-group\" colspan=\"7\"><div class=\"nv-ghead-in\"><button type=\"button\" "
             "class=\"nv-caret\" aria-expanded=\"true\" aria-label=\"" + escName + " group\"></button><span "
             "class=\"nv-gname\">" + escName + "</span><span class=\"nv-grule\">Site group</span><span "
             "class=\"nv-gcount\">" + count + "</span><span class=\"nv-gacts\"><button type=\"button\" "
             "class=\"nv-menu-btn\" aria-expanded=\"false\" aria-label=\"Actions for " + escName +
             " group\">⋯</button><div class=\"nv-menu\" data-gid=\"" + id + "\" data-gname=\"" + escName +
             "\"><button type=\"button\" class=\"mi-add\">＋ Add subgroup</button>";
    if (!model.builtin_ids.count(gid)) {
      *html += "<button type=\"button\" class=\"mi-settings\">Group settings</button><button type=\"button\" "
               "class=\"mi-del\">Delete group</button>";
    }
    *html += "</div></span></div><div class=\"nv-gmeta\">" + HtmlEscape(meta) + "</div></td></tr>";
  }
  for (const auto* g : subgroups) GroupSectionHtml(html, model, g->display_name, g->did, level + 1);
  if (level > 0 || subgroups.empty()) {
    GroupDeviceRowsHtml(html, model, gid, 26 * level + 50, level + 1);
  } else {
    const int direct = VisibleDirectDevices(model, gid);
    if (direct > 0) {
      *html += "<tr class=\"nv-row nv-sub nv-else nv-ghead\" data-depth=\"1\" data-gid=\"" + id +
               "\"><td class=\"c-group\" colspan=\"7\" style=\"padding-left:50px\"><div class=\"nv-ghead-in\"><span "
               "class=\"nv-gname\">Everything else</span><span class=\"nv-gcount\">" + CountText(direct) +
               "</span></div><div class=\"nv-gmeta\">no subgroup match · stays directly in " + escName +
               "</div></td></tr>";
      GroupDeviceRowsHtml(html, model, gid, 76, 2);
    }
  }
}

std::string LastKnownDevicesBodyHtml(const DeviceListModel& model) {
  if (model.rows.empty()) {
    return "<tr class=\"nv-empty\"><td colspan=\"7\">Not known: the devices could not be read.</td></tr>";
  }
  std::string html =
      "<tr class=\"nv-row nv-site nv-ghead nv-lastknown\" data-depth=\"0\" data-gid=\"0\"><td class=\"c-group\" "
      "colspan=\"7\"><div class=\"nv-ghead-in\"><span class=\"nv-gname\">Last known state</span><span "
      "class=\"nv-gcount\">" +
      CountText(static_cast<int>(model.rows.size())) + "</span></div><div class=\"nv-gmeta\">as of " +
      HtmlEscape(FormatHourMinute(model.last_known_at)) +
      " · their groups and types could not be read</div></td></tr>";
  for (const DeviceListRow& r : model.rows) DeviceTableRowHtml(&html, model, r, 50, false, 1, 0, 0);
  return html;
}

std::string DeviceTreeBodyHtml(const DeviceListModel& model, int64_t retiredGid) {
  // The inventory not read: what the status roll-up last knew, never an
  // empty inventory.
  if (model.last_known) return LastKnownDevicesBodyHtml(model);
  std::string html;
  html.reserve(model.rows.size() * 1024);  // about a row's markup each
  const DeviceListRow* retired = nullptr;
  for (const auto* g : ChildrenOf(model.groups_by_parent, 0)) {
    if (retiredGid > 0 && g->did == retiredGid) {
      retired = g;
      continue;
    }
    GroupSectionHtml(&html, model, g->display_name, g->did, 0);
  }
  const int ungrouped = VisibleDirectDevices(model, 0);
  if (ungrouped > 0) {
    html += "<tr class=\"nv-row nv-site nv-ungrouped nv-ghead\" data-depth=\"0\" data-gid=\"0\"><td class=\"c-group\" "
            "colspan=\"7\"><div class=\"nv-ghead-in\"><button type=\"button\" class=\"nv-caret\" aria-expanded=\"true\" "
            "aria-label=\"Ungrouped group\"></button><span class=\"nv-gname\">Ungrouped</span><span class=\"nv-gcount\">" +
            CountText(ungrouped) +
            "</span></div><div class=\"nv-gmeta\">not yet in a group · create a group to organize these</div></td></tr>";
    GroupDeviceRowsHtml(&html, model, 0, 50, 1);
  }
  if (retired) GroupSectionHtml(&html, model, "Retired", retired->did, 0);
  if (!html.empty()) return html;
  html = "<tr class=\"nv-empty\"><td colspan=\"7\">";
  if (!model.view.active) {
    html += kEmptyInventory;
  } else if (model.filter.kind == kShowNewDiscovered && model.last_run_start <= 0) {
    html += "No discovery run has been recorded yet, so nothing can be new. Run discovery to start the clock.";
  } else if (DeviceListFilterIsVantage(model.filter) && !model.endpoints_read) {
    html += "Could not read which vantages saw the devices. Try again, or choose <b>All Devices</b> in Show.";
  } else if (DeviceListFilterIsFlow(model.filter) && model.flow_result == -1) {
    html += "Could not read which devices send flow. Try again, or choose <b>All Devices</b> in Show.";
  } else if (DeviceListFilterIsFlow(model.filter) && model.flow_not_counting) {
    html += "Norvane is not counting flow right now (monitoring is paused or no flow listener is running), so it "
            "cannot tell which devices send flow. Choose <b>All Devices</b> in Show.";
  } else {
    html += "No devices match this filter. Choose <b>All Devices</b> in Show to see everything.";
  }
  html += "</td></tr>";
  return html;
}
