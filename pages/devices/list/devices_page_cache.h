// The devices page kept gzip-compressed for the requests after the one that
// made it: a 10,000-device inventory is 10 MB of HTML. A kept page is
// answered while everything it was made from is the same: the template,
// the request's user, tier, tabs, filter and search, the observe state, the
// last discovery run, what the status markers show (a poll that only moves
// a fresh device's poll time changes nothing), the inventory's tables (a
// table watch and the version of other programs' writes,
// storage/dbu/dbu_outside_writes.h) and the time (until a
// status would turn stale or a seen-by age move on). A page with flow chips
// (their ages move every second) is never kept.
// Not here: the page itself (devices_page.h).
#pragma once

#include <memory>
#include <string>

struct nv_devices_page_input_t;

struct nv_devices_page_answer_t {
  std::shared_ptr<const std::string> gzip;  // the page's gzip stream, kept
  std::string html;                         // else the page itself
};

// The answer for a request that takes gzip.
void DevicesPageAnswer(const std::string& templateText, const nv_devices_page_input_t& input,
                       nv_devices_page_answer_t* out);
