// The network map view of the devices page: the map document (the boxes of
// the groups, the device markers, the dependency arrows and the roll-up
// counts) that the page script "/nv-map.js" lays out and draws, embedded in
// "map.tmpl.html", and the observe state as JSON, which the map panel's
// sensors answer carries too. Reads the devices page's model; writes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inventory/status/observe_state.h"

class CDBU;
struct DeviceListModel;
struct GroupRuleRow;

struct nv_map_page_input_t {
  CDBU* db = nullptr;
  std::string userName;
  std::string tier;
  std::vector<int64_t> tabs;
  int64_t focusGid = 0;          // 0: every site
  const char* show = nullptr;    // the show text, may be null
  std::string search;            // trimmed and lower-cased "q"
  int64_t now = 0;
  bool packetCapture = true;
};

// {"observing":O,"since":S,"since_hm":"H","blind":B,"starting":T,"tick_s":K}.
std::string ObserveStateJson(const ObserveState& state);
// "IP in <range>", "assigned to probe <id>", "Type is <type>" (or "Type is
// #<id>" for an unknown type) from the group's first rule; empty otherwise.
std::string MapGroupRuleText(const std::map<int64_t, std::string>& typeNames,
                             const std::map<int64_t, std::vector<GroupRuleRow>>& rulesByGroup, int64_t gid);
// The group of the top level that encloses id, climbing through groups and
// devices alike (at most 32 steps); 0 when none does.
int64_t TopGroupOf(const DeviceListModel& model, int64_t id);
// The map document of a loaded model for the asked focus group (0 none);
// search is the trimmed search text the model was narrowed by.
std::string MapDocumentJson(const DeviceListModel& model, int64_t focusGid, const std::string& search = "");
// The finished map page from the template, filled in one pass.
std::string MapPageHtml(const std::string& templateText, const nv_map_page_input_t& input);
