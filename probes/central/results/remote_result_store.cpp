// RemoteResultStore: latest value per instance, the previous one kept while
// the two lie within the maximum age, and pruning of slots left unrefreshed.
#include "probes/central/results/remote_result_store.h"

#include <ctime>

int RemoteResultStore::Latest(int64_t probeId, int64_t deviceId, const std::string& code, int64_t now,
                              std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(Key(probeId, deviceId, code));
  if (it == entries_.end()) return -1;
  for (const Slot& s : it->second) {
    if (s.current.time < now - kMaxAgeS) continue;
    nv_reading_t r;
    r.instance = s.instance;
    r.label = s.current.label;
    r.value = s.current.value;
    out->push_back(r);
  }
  return out->empty() ? -1 : 0;
}

void RemoteResultStore::Put(int64_t probeId, int64_t deviceId, const std::string& code, const std::string& instance,
                            const std::string& label, int64_t time, int a, int b, double value) {
  const Value incoming{label, value, time, a, b};
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Slot>& slots = entries_[Key(probeId, deviceId, code)];
  for (Slot& s : slots) {
    if (s.instance != instance) continue;
    if (time == s.current.time) {
      s.current = incoming;
    } else if (time > s.current.time) {
      s.hasPrevious = time - s.current.time <= kMaxAgeS;
      s.previous = s.hasPrevious ? s.current : Value{};
      s.current = incoming;
    } else if (s.current.time > Now() + kMaxAgeS) {
      // The stored time lies far ahead of the clock (a clock that was
      // wrong): the earlier reading replaces it.
      s.current = incoming;
      s.hasPrevious = false;
      s.previous = Value{};
    }
    return;
  }
  Slot fresh;
  fresh.instance = instance;
  fresh.current = incoming;
  slots.push_back(fresh);
  const int64_t now = Now();
  if (now - lastPrune_ >= kPruneEveryS) PruneLocked(now);
}

int64_t RemoteResultStore::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(::time(nullptr));
}

size_t RemoteResultStore::KeyCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void RemoteResultStore::PruneLocked(int64_t now) {
  lastPrune_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    std::vector<Slot>& slots = it->second;
    std::vector<Slot> kept;
    for (Slot& s : slots)
      if (s.current.time >= now - kKeepS) kept.push_back(std::move(s));
    slots.swap(kept);
    it = slots.empty() ? entries_.erase(it) : std::next(it);
  }
}
