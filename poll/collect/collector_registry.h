// The collector registry: method names ("snmp", "icmp", "http" ...) mapped
// to the collector function and context that serve them, in registration
// order, and the dispatch function the poll cycle calls through. Not the
// collectors themselves, nor the poll cycle.
#pragma once

#include <string>
#include <vector>

struct CollectJob;
struct CollectNote;
struct nv_reading_t;

// 0 with readings, -1 on failure, -3 when nothing was asked.
using CollectorFn = int (*)(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings,
                            CollectNote* note);
// The function the poll cycle collects a job through, with its context.
using CollectDispatchFn = int (*)(void* context, const char* method, const CollectJob& job,
                                  std::vector<nv_reading_t>* readings, CollectNote* note);

struct CollectorEntry {
  std::string method;
  CollectorFn fn = nullptr;
  void* context = nullptr;
  int flag = 0;
};

class CCollectorRegistry {
 public:
  // A method registered again replaces its entry in place; 0, or -1 for an
  // empty name or no function.
  int Register(const char* method, CollectorFn fn, void* context, int flag);
  const CollectorEntry* Find(const char* method) const;
  const std::vector<CollectorEntry>& Entries() const { return entries_; }

 private:
  std::vector<CollectorEntry> entries_;
};

// Dispatch over a registry (the context): the entry of the method, -1 when
// none is registered.
int CollectorRegistryDispatch(void* registry, const char* method, const CollectJob& job,
                              std::vector<nv_reading_t>* readings, CollectNote* note);

// The collector of a method whose subsystem is not built yet: -1, logged once.
int CollectorNotBuilt(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings, CollectNote* note);
