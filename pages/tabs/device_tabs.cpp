// The tab list's text form, its strip and its restore script. Every label
// goes through the HTML escape; ids are written as decimal numbers only.
#include "pages/tabs/device_tabs.h"

#include <algorithm>

#include "web/access/audit_trail.h"

void ParseDeviceTabs(const char* text, std::vector<int64_t>* out) {
  out->clear();
  if (!text) return;
  const char* p = text;
  while (*p && out->size() < kDeviceTabsMax) {
    while (*p == ',' || *p == ' ') ++p;
    if (!*p) break;
    int64_t value = 0;
    bool readable = false;
    if (*p >= '0' && *p <= '9') {
      readable = true;
      while (*p >= '0' && *p <= '9') {
        // once past the largest id the token is dropped; stop growing so it cannot overflow
        if (value <= kDeviceTabIdMax) value = value * 10 + (*p - '0');
        ++p;
      }
    }
    while (*p && *p != ',') ++p;
    if (readable && value > 0 && value <= kDeviceTabIdMax && !DeviceTabsContains(*out, value)) out->push_back(value);
  }
}

std::string JoinDeviceTabs(const std::vector<int64_t>& tabs) { return JoinDeviceTabsExcept(tabs, 0); }

std::string JoinDeviceTabsExcept(const std::vector<int64_t>& tabs, int64_t did) {
  std::string text;
  for (int64_t id : tabs) {
    if (did > 0 && id == did) continue;
    if (!text.empty()) text += ',';
    text += Int64ToText(id);
  }
  return text;
}

bool DeviceTabsContains(const std::vector<int64_t>& tabs, int64_t did) {
  return std::find(tabs.begin(), tabs.end(), did) != tabs.end();
}

void DeviceTabsParamWith(int64_t currentDid, const char* tabsText, std::string* suffix, std::vector<int64_t>* out) {
  std::vector<int64_t> tabs;
  ParseDeviceTabs(tabsText, &tabs);
  if (currentDid > 0 && !DeviceTabsContains(tabs, currentDid)) tabs.insert(tabs.begin(), currentDid);
  if (suffix) *suffix = tabs.empty() ? std::string() : "&amp;tabs=" + JoinDeviceTabs(tabs);
  if (out) *out = std::move(tabs);
}

namespace {

constexpr const char* kTabsStyle =
    "<style>"
    ".nv-dtabs{display:flex;flex-wrap:wrap;align-items:flex-end;gap:2px;border-bottom:1px solid #d6d9dd;"
    "margin-top:14px}"
    ".nv-dtab{display:inline-flex;align-items:center;min-height:2.5rem;padding:0 .9rem;background:#eceef0;"
    "color:#1b1b1b;border-radius:6px 6px 0 0;font-size:.875rem;font-weight:600;text-decoration:none;"
    "border-top:3px solid transparent}"
    ".nv-dtab.mono{font-family:ui-monospace,Menlo,Consolas,monospace;font-weight:500}"
    ".nv-dtab.is-active{background:#fff;border-top-color:#554f03;margin-bottom:-1px;"
    "border-left:1px solid #d6d9dd;border-right:1px solid #d6d9dd}"
    ".nv-dtab-grp{display:inline-flex;align-items:stretch}"
    ".nv-dtab-grp .nv-dtab{border-radius:6px 0 0 0}"
    ".nv-dtab-x{display:inline-flex;align-items:center;padding:0 .5rem;background:#eceef0;color:#565c65;"
    "border-radius:0 6px 0 0;text-decoration:none;border-top:3px solid transparent}"
    ".nv-dtab-x:hover{color:#b50909}"
    ".nv-dtab.is-active+.nv-dtab-x{background:#fff;border-top-color:#554f03;margin-bottom:-1px;"
    "border-right:1px solid #d6d9dd}"
    "</style>";

}  // namespace

void DeviceTabsBarHtml(const std::vector<LabelledDeviceTab>& tabs, std::string* html, int64_t currentDid,
                       const std::string& baseLink) {
  std::vector<int64_t> ids;
  ids.reserve(tabs.size());
  for (const LabelledDeviceTab& tab : tabs) ids.push_back(tab.did);
  const std::string all = JoinDeviceTabs(ids);
  *html += kTabsStyle;
  *html += "<nav class=\"nv-dtabs\" aria-label=\"Open devices\">";
  *html += currentDid <= 0 ? "<a class=\"nv-dtab is-active\" aria-current=\"true\" href=\"/devices"
                           : "<a class=\"nv-dtab\" href=\"/devices";
  if (!all.empty()) *html += "?tabs=" + all;
  *html += "\">All devices</a>";
  for (const LabelledDeviceTab& tab : tabs) {
    const bool active = tab.did == currentDid;
    const std::string label = tab.label.empty() ? "device " + Int64ToText(tab.did) : HtmlEscapeFull(tab.label);
    const std::string rest = JoinDeviceTabsExcept(ids, tab.did);
    std::string close;
    if (active || currentDid <= 0) {
      close = "/devices?tabs=" + rest;
    } else {
      close = baseLink.empty() ? "/device?did=" + Int64ToText(currentDid) : baseLink;
      close += "&amp;tabs=" + (rest.empty() ? Int64ToText(currentDid) : rest);
    }
    *html += "<span class=\"nv-dtab-grp\"><a class=\"nv-dtab mono";
    *html += active ? " is-active\" aria-current=\"true\"" : "\"";
    *html += " href=\"/device?did=" + Int64ToText(tab.did) + "&amp;tabs=" + all + "\">" + label + "</a>";
    *html += "<a class=\"nv-dtab-x\" href=\"" + close + "\" aria-label=\"Close " + label +
             " tab\" title=\"Close\">&#10005;</a></span>";
  }
  *html += "</nav>";
}

void AppendDeviceTabsScript(std::string* html) {
  *html +=
      "<script>(function(){try{"
      "var q=location.search,m=/[?&]tabs=([0-9,]*)/.exec(q);"
      "if(m){sessionStorage.setItem('nv.devtabs',m[1]);return;}"
      "var s=sessionStorage.getItem('nv.devtabs');"
      "if(s){location.replace(location.pathname+(q?q+'&':'?')+'tabs='+s);}"
      "}catch(e){}})();</script>";
}
