// The collector registry: method names ("snmp", "icmp", "http" ...) mapped to
// the collector, context, flags and batch function that serve them, in
// registration order, and RunCollector, the one entry point of every
// collection. Not the collectors themselves, nor the poll cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/batch_collect_entry.h"

struct CollectJob;
struct nv_reading_t;

// 0 with readings, negative (-1) on failure, -3 when nothing was asked; the
// note is published on the calling thread (CollectNote::Publish).
using CollectorFn = int (*)(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
// The function the poll cycle collects a job through, with its context;
// RunCollector-shaped (the context is the registry).
using CollectDispatchFn = int (*)(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);

struct CollectorEntry {
  static constexpr int32_t kLocalState = 1;  // reads local state, not the network

  std::string name;
  CollectorFn fn = nullptr;
  void* context = nullptr;
  int32_t flags = 0;
  BatchCollectorFn batch = nullptr;
};

class CCollectorRegistry {
 public:
  // A name registered again gets the new fn, context and flags and loses its
  // batch function; a new name is appended.
  void RegisterCollector(const char* name, CollectorFn fn, void* context, int32_t flags);
  // Gives the named entry its batch collector; nothing when not registered.
  void SetBatchCollector(const char* name, BatchCollectorFn batch);
  const CollectorEntry* Find(const std::string& name) const;
  const std::vector<CollectorEntry>& Entries() const { return entries_; }

 private:
  std::vector<CollectorEntry> entries_;
};

// Collects the job through the collector of its method (registry is a
// CCollectorRegistry*): -1 without registry or output; the no-collector note
// and -1 for an unknown method; session collectors inside an active
// collection run through RunCollectorInBudget.
int RunCollector(void* registry, const CollectJob& job, std::vector<nv_reading_t>* readings);

// The batch function's result for a batch of two or more jobs of one method
// that has a batch collector; 0 otherwise (the caller runs them one by one).
int RunBatchCollector(void* registry, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext);

// The flags of the job method's entry; a method without entry counts as local.
bool IsLocalStateMethod(const std::vector<CollectorEntry>& entries, const CollectJob& job);

