// The listener registry under its own lock.
#include "telemetry/listener_registry.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "service/hash/fnv1a.h"
#include "service/text/utf8_cut.h"

namespace {

std::mutex g_lock;
std::map<std::string, ListenerEntry>* g_entries = nullptr;

// With g_lock held.
std::map<std::string, ListenerEntry>& Entries() {
  if (!g_entries) g_entries = new std::map<std::string, ListenerEntry>();
  return *g_entries;
}

void UpdateLocked(const std::string& key, const std::string& kind, int32_t port, int32_t state, int64_t time,
                  const std::string& detail) {
  auto& entries = Entries();
  const size_t colon = key.find(':');
  if (colon != std::string::npos) entries.erase(key.substr(0, colon));
  ListenerEntry& e = entries[key];
  e.key = key;
  e.kind = !kind.empty() ? kind : key.substr(0, colon);
  e.port = port;
  e.state = state > 0 ? 1 : state == 0 ? 0 : -1;
  e.time = time;
  e.detail = detail;
}

// Whether an entry's key is the name or begins with the name and ":".
bool ReportedUnder(const std::string& name, bool exactToo) {
  auto& entries = Entries();
  if (exactToo && entries.count(name)) return true;
  const std::string prefix = name + ":";
  auto it = entries.lower_bound(prefix);
  return it != entries.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void ListenerRegistryUpdate(const std::string& key, const std::string& kind, int32_t port, int32_t state,
                            int64_t time, const std::string& detail) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(g_lock);
  UpdateLocked(key, kind, port, state, time, detail);
}

void ListenerNoteStarted(const std::string& name, int64_t time) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (ReportedUnder(name, true)) return;
  ListenerEntry& e = Entries()[name];
  e = ListenerEntry();
  e.key = e.kind = name;
  e.time = time;
}

void ListenerNoteFailed(const std::string& name, int64_t time) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> lock(g_lock);
  if (ReportedUnder(name, false)) return;
  UpdateLocked(name, name, 0, 0, time, "failed to start");
}

int ListRunningListeners(std::vector<ListenerEntry>* out) {
  if (!out) return 0;
  out->clear();
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_entries) return 0;
    for (const auto& [key, entry] : *g_entries) out->push_back(entry);
  }
  // The map is ordered by key bytes already; the sort keeps that promise.
  std::sort(out->begin(), out->end(), [](const ListenerEntry& a, const ListenerEntry& b) { return a.key < b.key; });
  return static_cast<int>(out->size());
}

std::string ListenerNameKey(const std::string& key) {
  if (key.size() <= 64) return key;
  char hash[16];
  snprintf(hash, sizeof hash, "~%08x", Fnv1a32(key));
  return CutUtf8(key, 55) + hash;
}

void ClearListenerRegistry() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_entries) g_entries->clear();
}
