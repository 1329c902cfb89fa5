// The devices page: the inventory table by groups, the Show filter and
// search, the open-device tabs, the banners and the page script's bootstrap
// data, filled into "devices.tmpl.html". The map view is elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CWebRequest;
struct DevicesPageFacts;

struct nv_devices_page_input_t {
  CDBU* db = nullptr;
  std::string userName;
  std::string tier;
  std::vector<int64_t> tabs;
  const char* show = nullptr;    // raw "show", may be null
  std::string search;            // trimmed and lower-cased "q"
  int64_t now = 0;
  bool packetCapture = true;
};

// The finished tree page from the template text, filled in one pass.
std::string DevicesPageHtml(const std::string& templateText, const nv_devices_page_input_t& input);
// The same from facts read before; *changesAt (when given) gets the first
// time after input.now at which the page would read otherwise with the same
// tables and facts (DeviceRowsChangeAt).
std::string DevicesPageHtml(const std::string& templateText, const nv_devices_page_input_t& input,
                            const DevicesPageFacts& facts, int64_t* changesAt);
// 0 sent, 1 the template was missing (the message was sent instead).
int HandleDevicesPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier,
                      int64_t now);
