// The devices page's narrowing: the "show" filter carried in the address,
// the per-row record the filter and the search judge, the tree search that
// decides which devices and groups a page draws, and the option list of the
// Show select box. Reads no database; the pages load the rows.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum DeviceListFilterKind : int32_t {
  kShowAll = 0,
  kShowMonitored = 1,
  kShowUnmonitored = 2,
  kShowNewDiscovered = 3,
  kShowManual = 4,
  kShowUngrouped = 5,
  kShowGroup = 6,
  kShowRetired = 7,
  kShowSeenBoth = 8,
  kShowSeenOnly = 9,
  kShowProbeOnly = 10,
  kShowFlowOn = 11,
  kShowFlowSilent = 12,
};

struct DeviceListFilter {
  int32_t kind = kShowAll;
  int64_t group_id = 0;
  int64_t probe_id = 0;
};

// One inventory row (device or group) as the filter sees it.
struct DeviceFilterRow {
  int64_t did = 0;
  int64_t parent = 0;
  int32_t retired = 0;
  std::string node_kind;
  int32_t builtin = 0;
  int32_t monitored = 0;
  int32_t custom = 0;
  int64_t first_discovered = 0;
  std::string label;
  std::string address;
  std::string type_name;
  int32_t seen_by_server = 0;
  int32_t seen_by_probe = 0;
  int64_t single_probe = 0;
  int32_t flow_badge = 0;  // 0 none, 1 arriving, 2 stopped
};

struct DeviceTreeView {
  bool active = false;
  std::set<int64_t> visible_devices;
  std::set<int64_t> visible_groups;
  int32_t match_count = 0;
};

// Unknown, empty or null text is "all".
DeviceListFilter ParseDeviceListFilter(const char* text);
// The token that parses back to the same filter; empty for "all".
std::string DeviceListFilterText(const DeviceListFilter& filter);
bool DeviceListFilterIsVantage(const DeviceListFilter& filter);
bool DeviceListFilterIsFlow(const DeviceListFilter& filter);
// Without leading and trailing blanks, tabs, CR and LF; ASCII letters
// lowered. Empty for null.
std::string TrimCopy(const char* text);
// The needle is expected in lower case; an empty needle is always found.
bool ContainsNoCase(const std::string& text, const std::string& needle);
bool DeviceFilterRowMatches(const DeviceFilterRow& row, const std::string& needle);
bool AnyDeviceSendsFlow(const std::vector<DeviceFilterRow>& rows);
// lastRunStart: Unix s of the last discovery run's start, 0 when unknown.
void DeviceTreeSearch(const std::vector<DeviceFilterRow>& rows, const DeviceListFilter& filter,
                      const char* searchText, int64_t lastRunStart, DeviceTreeView* view);
// Appends the <option>s and <optgroup>s of the Show select box.
// remoteProbes: (pbid, name) ascending, this server's own row not in it.
void DeviceFilterOptionsHtml(const std::vector<DeviceFilterRow>& rows, const std::map<int64_t, std::string>& groupNames,
                             const std::vector<std::pair<int64_t, std::string>>& remoteProbes,
                             const DeviceListFilter& filter, std::string* html, bool anyFlow);
