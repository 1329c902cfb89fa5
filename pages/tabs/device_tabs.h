// The open-device tab list: the device ids an operator keeps open as tabs,
// carried in the query key "tabs" (ids joined by ","), the tab strip above
// the devices, map, device and sensor pages, and the script that restores
// the list from session storage. Not the device labels (the pages read them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The most ids read from a request; the device page may add its own.
constexpr size_t kDeviceTabsMax = 64;
constexpr int64_t kDeviceTabIdMax = 1000000000;

struct LabelledDeviceTab {
  int64_t did = 0;
  std::string label;  // display name or address, may be empty
};

// Distinct ids of 1 to kDeviceTabIdMax in first-seen order, at most
// kDeviceTabsMax. A token that does not start with a digit, or whose number
// is above kDeviceTabIdMax, counts for nothing; reading stops at the first
// non-digit of a token. text may be null.
void ParseDeviceTabs(const char* text, std::vector<int64_t>* out);
std::string JoinDeviceTabs(const std::vector<int64_t>& tabs);
std::string JoinDeviceTabsExcept(const std::vector<int64_t>& tabs, int64_t did);
bool DeviceTabsContains(const std::vector<int64_t>& tabs, int64_t did);
// The request's list with the current device put first when it is not in
// it yet; suffix (optional) "&amp;tabs=<list>" or empty for an empty list.
void DeviceTabsParamWith(int64_t currentDid, const char* tabsText, std::string* suffix, std::vector<int64_t>* out);
// Appends the tab strip: "All devices", then one tab with its close link per
// labelled tab. currentDid 0 on the devices and map pages; baseLink (may be
// empty) is the current page's link, written by the server and already
// HTML-escaped, that a closed tab returns to.
void DeviceTabsBarHtml(const std::vector<LabelledDeviceTab>& tabs, std::string* html, int64_t currentDid,
                       const std::string& baseLink);
// Appends the script that keeps "nv.devtabs" in session storage and puts a
// stored list back into an address that came without one.
void AppendDeviceTabsScript(std::string* html);
