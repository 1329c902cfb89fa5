// The Show filter, the tree search and the Show options.
#include "pages/devices/list/device_list_filter.h"

#include <strings.h>

#include <cstring>

#include "pages/frame/page_escape.h"

namespace {

constexpr int kTreeLevelsMax = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading blanks, an optional sign, digits up to the first non-digit; no
// digits read 0.
int64_t ReadDecimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value > (INT64_MAX - 9) / 10) break;
    value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

bool StartsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

bool IsGroupRow(const DeviceFilterRow& row) { return row.node_kind == "group"; }

bool Admits(const DeviceFilterRow& r, const DeviceListFilter& f, int64_t lastRun) {
  switch (f.kind) {
    case kShowAll: return true;
    case kShowMonitored: return r.monitored == 1;
    case kShowUnmonitored: return r.monitored != 1 && !r.builtin && !r.retired;
    case kShowNewDiscovered:
      return lastRun > 0 && r.first_discovered > 0 && r.first_discovered >= lastRun && !r.builtin;
    case kShowManual: return r.custom == 1 && !r.builtin;
    case kShowUngrouped: return r.parent == 0;
    case kShowRetired: return r.retired != 0;
    case kShowSeenBoth: return r.seen_by_server && r.seen_by_probe && !r.builtin;
    case kShowSeenOnly: return r.seen_by_probe && !r.seen_by_server && !r.builtin;
    case kShowProbeOnly: return r.single_probe == f.probe_id && !r.seen_by_server && !r.builtin;
    case kShowFlowOn: return r.flow_badge == 1;
    case kShowFlowSilent: return r.flow_badge == 2;
    default: return false;
  }
}

void Option(std::string* html, const char* value, const char* label, bool selected) {
  *html += "<option value=\"";
  *html += value;
  *html += selected ? "\" selected>" : "\">";
  *html += label;
  *html += "</option>";
}

}  // namespace

DeviceListFilter ParseDeviceListFilter(const char* text) {
  DeviceListFilter f;
  if (!text || !*text) return f;
  static const std::pair<const char*, int32_t> kWords[] = {
      {"all", kShowAll},         {"monitored", kShowMonitored}, {"unmonitored", kShowUnmonitored},
      {"newdisc", kShowNewDiscovered}, {"manual", kShowManual}, {"ungrouped", kShowUngrouped},
      {"retired", kShowRetired}, {"seenboth", kShowSeenBoth},   {"seenonly", kShowSeenOnly},
      {"flowon", kShowFlowOn},   {"flowsilent", kShowFlowSilent}};
  for (const auto& w : kWords) {
    if (strcasecmp(text, w.first) == 0) {
      f.kind = w.second;
      return f;
    }
  }
  if (StartsNoCase(text, "group:")) {
    const int64_t gid = ReadDecimal(text + 6);
    if (gid > 0) {
      f.kind = kShowGroup;
      f.group_id = gid;
    }
    return f;
  }
  if (StartsNoCase(text, "probeonly:")) {
    const int64_t pbid = ReadDecimal(text + 10);
    if (pbid >= 2) {
      f.kind = kShowProbeOnly;
      f.probe_id = pbid;
    }
  }
  return f;
}

std::string DeviceListFilterText(const DeviceListFilter& f) {
  switch (f.kind) {
    case kShowMonitored: return "monitored";
    case kShowUnmonitored: return "unmonitored";
    case kShowNewDiscovered: return "newdisc";
    case kShowManual: return "manual";
    case kShowUngrouped: return "ungrouped";
    case kShowGroup: return "group:" + std::to_string(f.group_id);
    case kShowRetired: return "retired";
    case kShowSeenBoth: return "seenboth";
    case kShowSeenOnly: return "seenonly";
    case kShowProbeOnly: return "probeonly:" + std::to_string(f.probe_id);
    case kShowFlowOn: return "flowon";
    case kShowFlowSilent: return "flowsilent";
    default: return std::string();
  }
}

bool DeviceListFilterIsVantage(const DeviceListFilter& f) {
  return f.kind == kShowSeenBoth || f.kind == kShowSeenOnly || f.kind == kShowProbeOnly;
}

bool DeviceListFilterIsFlow(const DeviceListFilter& f) { return f.kind == kShowFlowOn || f.kind == kShowFlowSilent; }

std::string TrimCopy(const char* text) {
  if (!text) return std::string();
  const size_t n = strlen(text);
  size_t b = 0;
  while (b < n && IsBlank(text[b])) ++b;
  if (b == n) return std::string();
  size_t e = n;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string out(text + b, e - b);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ContainsNoCase(const std::string& text, const std::string& needle) {
  if (needle.empty()) return true;
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find(needle) != std::string::npos;
}

bool DeviceFilterRowMatches(const DeviceFilterRow& row, const std::string& needle) {
  return needle.empty() || ContainsNoCase(row.label, needle) || ContainsNoCase(row.address, needle) ||
         ContainsNoCase(row.type_name, needle);
}

bool AnyDeviceSendsFlow(const std::vector<DeviceFilterRow>& rows) {
  for (const auto& r : rows) {
    if (!IsGroupRow(r) && r.flow_badge != 0) return true;
  }
  return false;
}

void DeviceTreeSearch(const std::vector<DeviceFilterRow>& rows, const DeviceListFilter& filter,
                      const char* searchText, int64_t lastRunStart, DeviceTreeView* view) {
  *view = DeviceTreeView();
  const std::string needle = TrimCopy(searchText);
  if (filter.kind == kShowAll && needle.empty()) return;
  view->active = true;
  std::map<int64_t, const DeviceFilterRow*> byDid;
  std::map<int64_t, std::vector<const DeviceFilterRow*>> groupsUnder;
  std::map<int64_t, std::vector<const DeviceFilterRow*>> devicesUnder;
  for (const auto& r : rows) {
    byDid[r.did] = &r;
    (IsGroupRow(r) ? groupsUnder : devicesUnder)[r.parent].push_back(&r);
  }
  if (filter.kind == kShowGroup) {
    std::set<int64_t> subGroups;
    std::set<int64_t> subDevices;
    // Depth-first with an explicit stack; the level cut also ends cycles.
    std::vector<std::pair<int64_t, int>> stack{{filter.group_id, 0}};
    while (!stack.empty()) {
      const auto [gid, depth] = stack.back();
      stack.pop_back();
      if (depth > kTreeLevelsMax) continue;
      subGroups.insert(gid);
      auto d = devicesUnder.find(gid);
      if (d != devicesUnder.end()) {
        for (const auto* r : d->second) subDevices.insert(r->did);
      }
      auto g = groupsUnder.find(gid);
      if (g != groupsUnder.end()) {
        for (auto it = g->second.rbegin(); it != g->second.rend(); ++it) stack.emplace_back((*it)->did, depth + 1);
      }
    }
    if (needle.empty()) {
      view->visible_devices = subDevices;
      view->visible_groups = subGroups;
    } else {
      for (int64_t did : subDevices) {
        auto it = byDid.find(did);
        if (it != byDid.end() && DeviceFilterRowMatches(*it->second, needle)) view->visible_devices.insert(did);
      }
    }
  } else {
    for (const auto& r : rows) {
      if (IsGroupRow(r) || !Admits(r, filter, lastRunStart)) continue;
      if (DeviceFilterRowMatches(r, needle)) view->visible_devices.insert(r.did);
    }
  }
  view->match_count = static_cast<int32_t>(view->visible_devices.size());
  for (int64_t did : view->visible_devices) {
    auto it = byDid.find(did);
    if (it == byDid.end()) continue;
    int64_t parent = it->second->parent;
    for (int taken = 0; parent != 0 && taken < kTreeLevelsMax; ++taken) {
      view->visible_groups.insert(parent);
      auto p = byDid.find(parent);
      if (p == byDid.end()) break;
      parent = p->second->parent;
    }
  }
}

void DeviceFilterOptionsHtml(const std::vector<DeviceFilterRow>& rows, const std::map<int64_t, std::string>& groupNames,
                             const std::vector<std::pair<int64_t, std::string>>& remoteProbes,
                             const DeviceListFilter& filter, std::string* html, bool anyFlow) {
  static const std::pair<const char*, const char*> kFixed[] = {
      {"all", "All Devices"},
      {"monitored", "Monitored Devices"},
      {"unmonitored", "Unmonitored Devices"},
      {"newdisc", "New devices from last discovery"},
      {"manual", "Manually added devices"},
      {"ungrouped", "Ungrouped"},
      {"retired", "Retired"}};
  for (const auto& o : kFixed) Option(html, o.first, o.second, ParseDeviceListFilter(o.first).kind == filter.kind);
  if (!remoteProbes.empty() || DeviceListFilterIsVantage(filter)) {
    *html += "<optgroup label=\"By vantage\">";
    Option(html, "seenboth", "Seen by this server and a probe", filter.kind == kShowSeenBoth);
    Option(html, "seenonly", "Seen only by probes", filter.kind == kShowSeenOnly);
    bool listed = false;
    for (const auto& [pbid, name] : remoteProbes) {
      const bool selected = filter.kind == kShowProbeOnly && filter.probe_id == pbid;
      listed = listed || selected;
      const std::string id = std::to_string(pbid);
      *html += "<option value=\"probeonly:" + id + (selected ? "\" selected>" : "\">") + "Found only by ";
      if (name.empty()) *html += "probe " + id;
      else HtmlEscapeAppend(html, name);
      *html += "</option>";
    }
    if (filter.kind == kShowProbeOnly && filter.probe_id >= 2 && !listed) {
      const std::string id = std::to_string(filter.probe_id);
      *html += "<option value=\"probeonly:" + id + "\" selected>Found only by probe " + id + " (deleted)</option>";
    }
    *html += "</optgroup>";
  }
  if (anyFlow || DeviceListFilterIsFlow(filter)) {
    *html += "<optgroup label=\"By flow\">";
    Option(html, "flowon", "Sending flow", filter.kind == kShowFlowOn);
    Option(html, "flowsilent", "Flow stopped", filter.kind == kShowFlowSilent);
    *html += "</optgroup>";
  }
  bool opened = false;
  for (const auto& r : rows) {
    if (!IsGroupRow(r)) continue;
    auto it = groupNames.find(r.did);
    if (it == groupNames.end() || it->second.empty()) continue;
    if (!opened) *html += "<optgroup label=\"Groups\">";
    opened = true;
    const bool selected = filter.kind == kShowGroup && filter.group_id == r.did;
    *html += "<option value=\"group:" + std::to_string(r.did) + (selected ? "\" selected>" : "\">");
    HtmlEscapeAppend(html, it->second);
    *html += "</option>";
  }
  if (opened) *html += "</optgroup>";
}
