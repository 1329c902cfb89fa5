// Collector registry: registration in order and RunCollector.
#include "collect/collector_registry.h"

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_method_class.h"
#include "collect/collect_note.h"
#include "collect/run_collector_in_budget.h"

void CCollectorRegistry::RegisterCollector(const char* name, CollectorFn fn, void* context, int32_t flags) {
  std::string n = name ? name : "";
  for (CollectorEntry& e : entries_) {
    if (e.name == n) {
      e.fn = fn;
      e.context = context;
      e.flags = flags;
      e.batch = nullptr;
      return;
    }
  }
  entries_.push_back(CollectorEntry{n, fn, context, flags, nullptr});
}

void CCollectorRegistry::SetBatchCollector(const char* name, BatchCollectorFn batch) {
  for (CollectorEntry& e : entries_) {
    if (name && e.name == name) {
      e.batch = batch;
      return;
    }
  }
}

const CollectorEntry* CCollectorRegistry::Find(const std::string& name) const {
  for (const CollectorEntry& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

int RunCollector(void* registry, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  const auto* r = static_cast<const CCollectorRegistry*>(registry);
  if (!r || !readings) return -1;
  const CollectorEntry* e = r->Find(job.method);
  if (!e || !e->fn) {
    CollectNoteFromText("This probe has no collector for the '" + job.method +
                        "' method, so the sensor cannot be collected here");
    return -1;
  }
  if (CollectSerial() != 0 && CollectMethodClass(job.method) == 2)
    return RunCollectorInBudget(e->fn, e->context, job, readings);
  return e->fn(e->context, job, readings);
}

int RunBatchCollector(void* registry, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
  const auto* r = static_cast<const CCollectorRegistry*>(registry);
  if (!r || !entries || entries->size() < 2) return 0;
  const std::string* method = nullptr;
  for (const BatchCollectEntry& be : *entries) {
    if (!be.job) return 0;
    if (method && *method != be.job->method) return 0;
    method = &be.job->method;
  }
  const CollectorEntry* e = r->Find(*method);
  if (!e || !e->batch) return 0;
  return e->batch(e->context, entries, done, doneContext);
}

bool IsLocalStateMethod(const std::vector<CollectorEntry>& entries, const CollectJob& job) {
  for (const CollectorEntry& e : entries)
    if (e.name == job.method) return e.flags != 0;
  return true;
}

