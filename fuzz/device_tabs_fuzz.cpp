// The "tabs" query text through the tab list's reader, the current device's
// addition and the tab strip; aborts when a promised shape breaks: distinct
// ids of 1 to 1,000,000,000, at most 64 read (65 with the current device),
// and no raw markup of a label in the strip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "pages/tabs/device_tabs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string tabsText = input.substr(0, cut);
  const std::string label = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  std::vector<int64_t> tabs;
  ParseDeviceTabs(tabsText.c_str(), &tabs);
  if (tabs.size() > kDeviceTabsMax) abort();
  std::set<int64_t> seen;
  for (int64_t id : tabs) {
    if (id < 1 || id > kDeviceTabIdMax || !seen.insert(id).second) abort();
  }
  const int64_t current = size > 0 ? static_cast<int64_t>(data[0]) : 0;
  std::string suffix;
  std::vector<int64_t> withCurrent;
  DeviceTabsParamWith(current, tabsText.c_str(), &suffix, &withCurrent);
  if (withCurrent.size() > kDeviceTabsMax + 1) abort();
  if (current > 0 && (withCurrent.empty() || !DeviceTabsContains(withCurrent, current))) abort();
  if (suffix.find_first_not_of("&amp;tabs=0123456789,") != std::string::npos) abort();
  std::vector<LabelledDeviceTab> labelled, plain;
  for (int64_t id : withCurrent) {
    labelled.push_back(LabelledDeviceTab{id, label});
    plain.push_back(LabelledDeviceTab{id, "x"});
  }
  std::string html, reference;
  DeviceTabsBarHtml(labelled, &html, current, std::string());
  DeviceTabsBarHtml(plain, &reference, current, std::string());
  // a label adds no markup: the strip holds as many '<', '>' and '"' as with a plain label
  for (char c : {'<', '>', '"', '\''}) {
    if (std::count(html.begin(), html.end(), c) != std::count(reference.begin(), reference.end(), c)) abort();
  }
  const size_t navEnd = html.rfind("</nav>");
  if (navEnd == std::string::npos || navEnd + 6 != html.size()) abort();
  return 0;
}
