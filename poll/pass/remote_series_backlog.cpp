// The remote readings' series rows kept until the store takes them.
#include "poll/pass/remote_series_backlog.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"

void CRemoteSeriesBacklog::Keep(Rows&& rows, const std::string& why, int64_t now) {
  bool any = false;
  for (auto& [did, byTime] : rows)
    for (auto& [time, values] : byTime) {
      if (values.empty()) continue;
      auto& kept = rows_[did][time];
      if (kept.empty()) ++rowCount_;
      for (auto& [key, value] : values) {
        if (kept.find(key) == kept.end()) ++values_;
        kept.insert_or_assign(key, value);
      }
      any = true;
    }
  if (!any) return;
  if (keptSince_ <= 0) keptSince_ = now;
  why_ = why;
  Bound();
}

size_t CRemoteSeriesBacklog::Write(CTsdbStoreSet* stores, Rows&& rows, int64_t now, std::string* error,
                                   std::set<int64_t>* devices) {
  size_t written = 0;
  Rows refused;
  std::string why;
  for (auto& [did, byTime] : rows) {
    if (byTime.empty() || did <= 0 || did > UINT32_MAX) continue;
    auto at = byTime.begin();
    // A device whose earlier rows still wait: its later ones wait behind
    // them, so that its rows reach the store in time order.
    if (rows_.count(did)) {
      for (; at != byTime.end(); ++at) refused[did].insert(std::move(*at));
      continue;
    }
    try {
      CTsdbDeviceStore* store = stores ? stores->GetOrOpen(static_cast<uint32_t>(did)) : nullptr;
      if (!store) throw std::runtime_error("no time-series store");
      for (; at != byTime.end(); ++at) {
        if (at->second.empty()) continue;
        store->Write(at->first, at->second);
        ++written;
        if (devices) devices->insert(did);
      }
    } catch (const std::exception& e) {
      if (why.empty()) why = e.what();
      // This row and the device's later ones wait for the next pass.
      for (; at != byTime.end(); ++at) refused[did].insert(std::move(*at));
    }
  }
  if (!why.empty() && error && error->empty()) *error = why;
  if (!refused.empty()) Keep(std::move(refused), why.empty() ? why_ : why, now);
  return written;
}

size_t CRemoteSeriesBacklog::WriteKept(CTsdbStoreSet* stores, int64_t now, std::string* error,
                                       std::set<int64_t>* devices) {
  if (rows_.empty()) return 0;
  Rows kept;
  kept.swap(rows_);
  const int64_t since = keptSince_;
  rowCount_ = 0;
  values_ = 0;
  keptSince_ = 0;
  const size_t written = Write(stores, std::move(kept), now, error, devices);
  // Rows that wait again have waited since the first keep.
  if (!rows_.empty()) keptSince_ = since;
  return written;
}

size_t CRemoteSeriesBacklog::TakeDroppedRows(size_t* values) {
  const size_t rows = droppedRows_;
  if (values) *values = droppedValues_;
  droppedRows_ = 0;
  droppedValues_ = 0;
  return rows;
}

bool CRemoteSeriesBacklog::LineDue(int64_t now) {
  if (lineAt_ > 0 && now >= lineAt_ && now - lineAt_ < 60) return false;
  lineAt_ = now;
  return true;
}

void CRemoteSeriesBacklog::Bound() {
  if (values_ <= maxValues_) return;
  // The rows kept longest go first, across devices.
  std::vector<std::tuple<int64_t, int64_t, size_t>> order;  // time, device, values
  order.reserve(rowCount_);
  for (const auto& [did, byTime] : rows_)
    for (const auto& [time, values] : byTime) order.emplace_back(time, did, values.size());
  std::sort(order.begin(), order.end());
  for (const auto& [time, did, count] : order) {
    if (values_ <= maxValues_) break;
    auto device = rows_.find(did);
    device->second.erase(time);
    if (device->second.empty()) rows_.erase(device);
    values_ -= count;
    --rowCount_;
    ++droppedRows_;
    droppedValues_ += count;
  }
  if (rows_.empty()) keptSince_ = 0;
}
