// Application rules: the name check, the compile into one lookup table in
// which the first rule naming a port owns it, and the range search.
#include <algorithm>
#include <map>

#include "flows/apps/flow_apps.h"

namespace {

constexpr size_t kNameLimit = 64;
constexpr size_t kRuleLimit = 256;

// Adds the parts of r that no range of the list covers yet, for app.
void InsertOwned(std::vector<FlowAppRange>* list, const FlowAppRange& r, int32_t app) {
  int w = r.low;
  std::vector<FlowAppRange> pieces;
  for (const FlowAppRange& e : *list) {
    if (w > r.high) break;
    if (e.high < w) continue;
    if (e.low > r.high) break;
    if (e.low > w) pieces.push_back({r.proto, static_cast<uint16_t>(w), static_cast<uint16_t>(e.low - 1), app});
    w = e.high + 1;
  }
  if (w <= r.high) pieces.push_back({r.proto, static_cast<uint16_t>(w), r.high, app});
  list->insert(list->end(), pieces.begin(), pieces.end());
  std::sort(list->begin(), list->end(), [](const FlowAppRange& a, const FlowAppRange& b) { return a.low < b.low; });
}

}  // namespace

int FlowAppCheckName(const std::string& name, std::string* trimmed, std::string* error) {
  if (trimmed) trimmed->clear();
  if (error) error->clear();
  size_t from = 0;
  size_t to = name.size();
  while (from < to && (name[from] == ' ' || name[from] == '\t')) ++from;
  while (to > from && (name[to - 1] == ' ' || name[to - 1] == '\t')) --to;
  const std::string t = name.substr(from, to - from);
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return 0;
  };
  if (t.empty()) return fail("Give the application a name.");
  if (t.size() > kNameLimit) return fail("A name has at most " + std::to_string(kNameLimit) + " characters.");
  for (unsigned char c : t) {
    if (c < 32 || c > 126) {
      return fail("A name uses letters, digits, spaces and ASCII punctuation only (no accented letter, no tab).");
    }
  }
  std::string lower = t;
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "other") {
    return fail("\"Other\" is the name of the traffic no rule and no IANA service name covers: choose another name.");
  }
  if (trimmed) *trimmed = t;
  return 1;
}

int FlowAppCompileRules(const std::vector<FlowAppRuleRow>& rows, std::shared_ptr<nv_flowapp_table_t>* out,
                        std::string* report) {
  if (!out) return -1;
  if (report) report->clear();
  std::vector<const FlowAppRuleRow*> on;
  for (const FlowAppRuleRow& r : rows) {
    if (r.enabled) on.push_back(&r);
  }
  std::stable_sort(on.begin(), on.end(), [](const FlowAppRuleRow* a, const FlowAppRuleRow* b) {
    return a->seq != b->seq ? a->seq < b->seq : a->flid < b->flid;
  });
  auto table = std::make_shared<nv_flowapp_table_t>();
  std::map<uint8_t, std::vector<FlowAppRange>> byProto;
  for (const FlowAppRuleRow* row : on) {
    std::string reason;
    std::string name;
    std::vector<FlowAppRange> ranges;
    if (table->names.size() >= kRuleLimit) {
      reason = "more than " + std::to_string(kRuleLimit) + " rules are on";
    } else if (FlowAppCheckName(row->name, &name, &reason) == 1) {
      FlowAppParsePortList(row->ports, nullptr, &ranges, &reason);
    }
    if (!reason.empty()) {
      ++table->notApplied;
      if (report && report->empty()) *report = "rule " + FlowAppQuote(row->name) + " not applied: " + reason;
      continue;
    }
    const int32_t app = static_cast<int32_t>(table->names.size());
    table->names.push_back(name);
    table->ruleIds.push_back(row->flid);
    for (const FlowAppRange& r : ranges) InsertOwned(&byProto[r.proto], r, app);
  }
  for (const auto& [proto, list] : byProto) table->ranges.insert(table->ranges.end(), list.begin(), list.end());
  *out = table;
  return static_cast<int>(table->names.size());
}

int32_t FlowAppFindRange(const nv_flowapp_table_t* table, uint8_t proto, uint16_t port) {
  if (!table || table->ranges.empty()) return -1;
  const auto& r = table->ranges;
  // the first range above (proto, port); the one before it is the candidate
  auto it = std::upper_bound(r.begin(), r.end(), std::make_pair(proto, port),
                             [](const std::pair<uint8_t, uint16_t>& key, const FlowAppRange& e) {
                               return key.first != e.proto ? key.first < e.proto : key.second < e.low;
                             });
  if (it == r.begin()) return -1;
  --it;
  return it->proto == proto && it->high >= port ? it->app : -1;
}
