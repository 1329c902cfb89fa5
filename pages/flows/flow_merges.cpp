// The merges of a site's own figure rows with the rows of remote probes.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "pages/flows/flow_helpers.h"

namespace {

// std::string's operator< compares bytes as unsigned char, a prefix first.
using ConversationKey = std::tuple<std::string, std::string, uint8_t, uint16_t, uint8_t>;

template <class Key, class KeyOf, class SetKey>
void MergeByKey(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more, KeyOf keyOf,
                SetKey setKey) {
  std::map<Key, FlowFigureRow> byKey;
  for (const FlowFigureRow& row : *rows) byKey[keyOf(row)] = row;
  for (const FlowFigureRow& row : more) {
    auto [it, created] = byKey.try_emplace(keyOf(row));
    if (created) setKey(&it->second, row);
    it->second.bytes += row.bytes;
    it->second.packets += row.packets;
  }
  rows->clear();
  rows->reserve(byKey.size());
  for (auto& entry : byKey) rows->push_back(std::move(entry.second));
}

void BiggestFirst(std::vector<FlowFigureRow>* rows) {
  std::stable_sort(rows->begin(), rows->end(),
                   [](const FlowFigureRow& a, const FlowFigureRow& b) { return a.bytes > b.bytes; });
}

}  // namespace

void MergeTalkerRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more) {
  MergeByKey<std::string>(
      rows, more, [](const FlowFigureRow& r) { return r.src; },
      [](FlowFigureRow* e, const FlowFigureRow& r) { e->src = r.src; });
  BiggestFirst(rows);
}

void MergeConversationRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more) {
  MergeByKey<ConversationKey>(
      rows, more, [](const FlowFigureRow& r) { return ConversationKey(r.src, r.dst, r.proto, r.dst_port, r.dscp); },
      [](FlowFigureRow* e, const FlowFigureRow& r) {
        e->src = r.src;
        e->dst = r.dst;
        e->proto = r.proto;
        e->dst_port = r.dst_port;
        e->dscp = r.dscp;
      });
  BiggestFirst(rows);
}

void MergeDscpRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more) {
  MergeByKey<uint8_t>(
      rows, more, [](const FlowFigureRow& r) { return r.dscp; },
      [](FlowFigureRow* e, const FlowFigureRow& r) { e->dscp = r.dscp; });
  BiggestFirst(rows);
}

void MergeSeriesRows(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more) {
  MergeByKey<int64_t>(
      rows, more, [](const FlowFigureRow& r) { return r.ts; },
      [](FlowFigureRow* e, const FlowFigureRow& r) { e->ts = r.ts; });
}
