// The devices page: the inventory table by groups, the Show filter and
// search, the open-device tabs, the banners and the page script's bootstrap
// data, filled into "devices.tmpl.html". The map view is elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDBU;
class CWebRequest;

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
// 0 sent, 1 the template was missing (the message was sent instead).
int HandleDevicesPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier,
                      int64_t now);
