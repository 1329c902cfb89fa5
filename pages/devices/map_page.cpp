// The network map page and its document.
#include "pages/devices/map_page.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "inventory/status/device_status.h"
#include "pages/devices/list/devices_banners.h"
#include "pages/devices/list/devices_model.h"
#include "pages/frame/page_escape.h"
#include "web/format/template_fill.h"
#include "pages/tabs/device_tabs.h"
#include "web/server/web_assets.h"

namespace {

constexpr int kClimbSteps = 32;

using RowIndex = std::map<int64_t, const DeviceListRow*>;

RowIndex IndexRows(const DeviceListModel& model) {
  RowIndex index;
  for (const auto& r : model.rows) index[r.did] = &r;
  return index;
}

std::string MapStatusWord(const DeviceListModel& model, int64_t did) {
  auto s = model.status_words.find(did);
  return s == model.status_words.end() ? std::string("discovered") : s->second;
}

bool MapNoData(const DeviceListModel& model, int64_t did) {
  auto s = model.status_rows.find(did);
  return s != model.status_rows.end() && s->second.status == "monitored" && s->second.nparams > 0 &&
         s->second.observed_at <= 0;
}

// The nearest group that encloses a row, climbing through device parents;
// 0 when the climb reaches the top, an unknown id or its step limit first.
int64_t NearestGroupOf(const RowIndex& index, int64_t id) {
  for (int step = 0; id != 0 && step <= kClimbSteps; ++step) {
    auto r = index.find(id);
    if (r == index.end()) return 0;
    if (r->second->node_kind == "group") return id;
    id = r->second->parent_device_id;
  }
  return 0;
}

int64_t TopGroupIn(const RowIndex& index, int64_t id) {
  int64_t group = 0;
  for (int step = 0; id != 0 && step <= kClimbSteps; ++step) {
    auto r = index.find(id);
    if (r == index.end()) break;
    if (r->second->node_kind == "group") group = id;
    id = r->second->parent_device_id;
  }
  return group;
}

void Quoted(std::string* out, std::string_view text) {
  out->push_back('"');
  JsonEscapeHtmlSafeAppend(out, text);
  out->push_back('"');
}

void Member(std::string* out, const char* name, int64_t value) {
  out->append("\"").append(name).append("\":").append(std::to_string(value));
}

void Member(std::string* out, const char* name, std::string_view text) {
  out->append("\"").append(name).append("\":");
  Quoted(out, text);
}

void SortBySequence(std::vector<const DeviceListRow*>* rows) {
  std::stable_sort(rows->begin(), rows->end(), [](const DeviceListRow* a, const DeviceListRow* b) {
    return a->tree_sequence < b->tree_sequence;
  });
}

const char* NoteOf(const DeviceListModel& model) {
  if (DeviceListFilterIsVantage(model.filter) && !model.endpoints_read) {
    return "Could not read which vantages saw the devices. Try again, or choose All Devices in Show.";
  }
  if (DeviceListFilterIsFlow(model.filter) && model.flow_result == -1) {
    return "Could not read which devices send flow. Try again, or choose All Devices in Show.";
  }
  if (DeviceListFilterIsFlow(model.filter) && model.flow_not_counting) {
    return "Norvane is not counting flow right now (monitoring is paused or no flow listener is running), so it "
           "cannot tell which devices send flow. Choose All Devices in Show.";
  }
  return nullptr;
}

}  // namespace

std::string ObserveStateJson(const ObserveState& s) {
  std::string out = "{";
  Member(&out, "observing", s.observing);
  out += ',';
  Member(&out, "since", s.since);
  out += ',';
  Member(&out, "since_hm", FormatHourMinute(s.since));
  out += ',';
  Member(&out, "blind", s.blind);
  out += ',';
  Member(&out, "starting", s.last_beat <= 0 ? 1 : 0);
  out += ',';
  Member(&out, "tick_s", s.tick);
  out += '}';
  return out;
}

std::string MapGroupRuleText(const std::map<int64_t, std::string>& typeNames,
                             const std::map<int64_t, std::vector<GroupRuleRow>>& rulesByGroup, int64_t gid) {
  auto g = rulesByGroup.find(gid);
  if (g == rulesByGroup.end() || g->second.empty()) return std::string();
  const GroupRuleRow& first = g->second.front();
  if (first.rule_kind == "subnet") return "IP in " + first.rule_value;
  if (first.rule_kind == "probe") return "assigned to probe " + first.rule_value;
  if (first.rule_kind == "devtype") {
    for (const auto& [dtid, name] : typeNames) {
      if (std::to_string(dtid) == first.rule_value) return "Type is " + name;
    }
    return "Type is #" + first.rule_value;
  }
  return std::string();
}

int64_t TopGroupOf(const DeviceListModel& model, int64_t id) { return TopGroupIn(IndexRows(model), id); }

std::string MapDocumentJson(const DeviceListModel& model, int64_t focusGid, const std::string& search) {
  const RowIndex index = IndexRows(model);
  const DeviceListRow* focus = nullptr;
  if (focusGid > 0) {
    auto f = index.find(focusGid);
    if (f != index.end() && f->second->node_kind == "group") focus = f->second;
  }
  std::vector<const DeviceListRow*> topGroups;
  auto top = model.groups_by_parent.find(0);
  if (top != model.groups_by_parent.end()) topGroups = top->second;
  SortBySequence(&topGroups);

  // Containers, and the container of each node (did order).
  std::vector<int64_t> containers;
  std::map<int64_t, int64_t> nodes;
  if (focus) {
    containers.push_back(focus->did);
    std::vector<const DeviceListRow*> subs;
    auto c = model.groups_by_parent.find(focus->did);
    if (c != model.groups_by_parent.end()) subs = c->second;
    SortBySequence(&subs);
    for (const auto* s : subs) containers.push_back(s->did);
    const std::set<int64_t> boxes(containers.begin(), containers.end());
    for (const auto& r : model.rows) {
      if (r.node_kind == "group") continue;
      const int64_t g = NearestGroupOf(index, r.parent_device_id);
      if (g != 0 && boxes.count(g)) nodes[r.did] = g;
    }
  } else {
    for (const auto* g : topGroups) containers.push_back(g->did);
    bool ungrouped = false;
    for (const auto& r : model.rows) {
      if (r.node_kind == "group") continue;
      const int64_t g = TopGroupIn(index, r.parent_device_id);
      nodes[r.did] = g;
      if (g == 0) ungrouped = true;
    }
    if (ungrouped) containers.push_back(0);
  }

  // The show filter and the search. The focus's own group filter adds
  // nothing to the containers' scope (and would drop devices stored under
  // a device), so only a search narrows a focused group.
  const bool scopeOnly =
      focus && model.filter.kind == kShowGroup && model.filter.group_id == focus->did && search.empty();
  for (auto n = nodes.begin(); n != nodes.end();) {
    const DeviceListRow* row = index.at(n->first);
    const bool hidden = !scopeOnly && !DeviceRowVisible(model, n->first);
    const bool drop = (row->retired && model.filter.kind != kShowRetired) || hidden;
    n = drop ? nodes.erase(n) : std::next(n);
  }

  int64_t up = 0, down = 0, degraded = 0, warn = 0, unreach = 0, nodata = 0, unmon = 0;
  std::map<int64_t, int64_t> counts;
  for (const auto& [did, container] : nodes) {
    ++counts[container];
    const std::string word = MapStatusWord(model, did);
    if (word == "down") ++down;
    else if (word == "degraded") ++degraded;
    else if (word == "warning") ++warn;
    else if (word == "unreachable") ++unreach;
    else if (word == "monitored") ++(MapNoData(model, did) ? nodata : up);
    else ++unmon;
  }

  std::string out = "{";
  Member(&out, "now", model.now);
  out += ",\"observe\":" + ObserveStateJson(model.observe);
  if (const char* note = NoteOf(model)) {
    out += ',';
    Member(&out, "note", note);
  }
  out += ",\"mode\":";
  out += focus ? "\"group\"" : "\"all\"";
  out += ",\"focused\":{";
  Member(&out, "gid", focus ? focus->did : 0);
  out += ',';
  Member(&out, "name", focus ? std::string_view(focus->display_name) : std::string_view("All sites"));
  out += ',';
  Member(&out, "scope", focus ? MapGroupRuleText(model.type_names, model.rules_by_group, focus->did) : "");
  const std::pair<const char*, int64_t> rollup[] = {{"up", up},           {"down", down},       {"degraded", degraded},
                                                    {"warn", warn},       {"unreach", unreach}, {"nodata", nodata},
                                                    {"unmon", unmon}};
  for (const auto& [name, value] : rollup) {
    out += ',';
    Member(&out, name, value);
  }
  out += "},\"groups\":[";
  for (size_t i = 0; i < topGroups.size(); ++i) {
    if (i) out += ',';
    out += '{';
    Member(&out, "id", topGroups[i]->did);
    out += ',';
    Member(&out, "name", topGroups[i]->display_name);
    out += ",\"focused\":";
    out += topGroups[i]->did == focusGid ? "true" : "false";
    out += '}';
  }
  out += "],\"containers\":[";
  bool first = true;
  for (size_t i = 0; i < containers.size(); ++i) {
    const int64_t gid = containers[i];
    auto count = counts.find(gid);
    if (count == counts.end() && !(focus && i == 0)) continue;
    if (!first) out += ',';
    first = false;
    std::string name;
    if (gid == 0) {
      // The inventory not read: the devices of the last known roll-up, in no
      // group that could be read.
      name = model.last_known ? "Last known state (groups not read)" : "Ungrouped";
    } else if (auto r = index.find(gid); r != index.end()) {
      name = r->second->display_name;
    }
    out += '{';
    Member(&out, "gid", gid);
    out += ',';
    Member(&out, "name", name);
    out += ",\"kind\":";
    out += focus && i > 0 ? "\"sub\"" : "\"site\"";
    out += ',';
    Member(&out, "rule", gid == 0 ? std::string() : MapGroupRuleText(model.type_names, model.rules_by_group, gid));
    out += ',';
    Member(&out, "count", count == counts.end() ? 0 : count->second);
    out += '}';
  }
  out += "],\"nodes\":[";
  first = true;
  for (const auto& [did, container] : nodes) {
    const DeviceListRow* row = index.at(did);
    if (!first) out += ',';
    first = false;
    auto type = model.type_names.find(row->device_type_id);
    auto dep = model.dependency_parents.find(did);
    auto status = model.status_rows.find(did);
    int64_t observed = 0;
    bool stale = false;
    if (status != model.status_rows.end()) {
      observed = status->second.observed_at;
      stale = DeviceStatusIsStale(status->second, model.observe.tick, model.now);
    }
    out += '{';
    Member(&out, "did", did);
    out += ',';
    Member(&out, "name", DeviceRowLabel(*row));
    out += ',';
    Member(&out, "type", type == model.type_names.end() ? std::string() : type->second);
    out += ',';
    Member(&out, "ip", row->primary_address);
    out += ',';
    Member(&out, "status", MapStatusWord(model, did));
    out += ',';
    Member(&out, "container", container);
    out += ',';
    Member(&out, "dep", dep == model.dependency_parents.end() ? 0 : dep->second);
    out += ',';
    Member(&out, "observed_at", observed);
    out += ',';
    Member(&out, "stale", stale ? 1 : 0);
    out += ',';
    Member(&out, "as_of", stale ? FormatHourMinute(observed) : std::string());
    out += ',';
    Member(&out, "nodata", MapNoData(model, did) ? 1 : 0);
    out += '}';
  }
  out += "],\"edges\":[";
  first = true;
  for (const auto& [did, container] : nodes) {
    auto dep = model.dependency_parents.find(did);
    if (dep == model.dependency_parents.end() || !nodes.count(dep->second)) continue;
    if (!first) out += ',';
    first = false;
    out += '{';
    Member(&out, "from", dep->second);
    out += ',';
    Member(&out, "to", did);
    out += ",\"down\":";
    out += MapStatusWord(model, dep->second) == "down" ? "true" : "false";
    out += '}';
  }
  out += "]}";
  return out;
}

std::string MapPageHtml(const std::string& templateText, const nv_map_page_input_t& in) {
  DeviceListModel model;
  std::string options;
  LoadDevicesPageModel(in.db, in.tabs, in.show, in.search.empty() ? nullptr : in.search.c_str(), in.now, &model,
                       &options);
  const std::string document = MapDocumentJson(model, in.focusGid, in.search);
  std::string focusName = "All sites";
  for (const auto& r : model.rows) {
    if (r.did == in.focusGid && r.node_kind == "group") focusName = r.display_name;
  }
  std::string banners;
  DevicesReadFailureBannerHtml(model, CDbReadOutcome(), &banners);
  DevicesBannersHtml(in.db, in.now, in.packetCapture, &banners);
  std::vector<LabelledDeviceTab> labelled;
  for (int64_t did : model.open_tabs) {
    auto n = model.device_names.find(did);
    labelled.push_back({did, n == model.device_names.end() ? std::string() : n->second});
  }
  std::string tabsBar;
  DeviceTabsBarHtml(labelled, &tabsBar, 0, "/devices");
  const std::string showText = DeviceListFilterText(model.filter);
  const std::string showAmp = showText.empty() ? std::string() : "&amp;show=" + showText;
  const std::string qAmp = in.search.empty() ? std::string() : "&amp;q=" + PercentEncode(in.search);
  std::string qValue;
  HtmlEscapeAppend(&qValue, in.search);
  const std::string user = HtmlEscape(in.userName.empty() ? std::string("operator") : in.userName);
  const std::string focus = HtmlEscape(focusName);
  const std::string tabsCsv = JoinDeviceTabs(model.open_tabs);
  const std::string rank = HtmlEscape(in.tier);
  const std::string asked = JoinDeviceTabs(in.tabs);
  const std::string tabsQq = in.tabs.empty() ? std::string() : "?tabs=" + asked;
  const std::string tabsAmp = in.tabs.empty() ? std::string() : "&amp;tabs=" + asked;
  std::string page = templateText;
  TemplateFill(&page, {{"{{TIER}}", rank},
                       {"{{TABS_QQ}}", tabsQq},
                       {"{{TABS_AMP}}", tabsAmp},
                       {"{{SHOW_AMP}}", showAmp},
                       {"{{Q_AMP}}", qAmp},
                       {"{{Q_VALUE}}", qValue},
                       {"{{SHOW_VALUE}}", showText},
                       {"{{TABS_CSV}}", tabsCsv},
                       {"{{BANNERS}}", banners},
                       {"{{DEVTABS}}", tabsBar},
                       {"{{BRAND_INITIAL}}", "N"},
                       {"{{V}}", WebAssetsVersion()},
                       {"{{BRAND_NAME}}", "Norvane"},
                       {"{{BRAND_TAG}}", "PROD"},
                       {"{{USER}}", user},
                       {"{{FOCUS_NAME}}", focus},
                       {"{{SHOW_OPTIONS}}", options},
                       {"{{MAP_JSON}}", document}});
  return page;
}
