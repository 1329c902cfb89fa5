// Collector registry: registration in order and dispatch by method name.
#include "poll/collect/collector_registry.h"

#include <cstring>

#include "service/not_built.h"

int CCollectorRegistry::Register(const char* method, CollectorFn fn, void* context, int flag) {
  if (!method || !*method || !fn) return -1;
  for (CollectorEntry& e : entries_) {
    if (e.method == method) {
      e.fn = fn;
      e.context = context;
      e.flag = flag;
      return 0;
    }
  }
  entries_.push_back(CollectorEntry{method, fn, context, flag});
  return 0;
}

const CollectorEntry* CCollectorRegistry::Find(const char* method) const {
  if (!method) return nullptr;
  for (const CollectorEntry& e : entries_)
    if (e.method == method) return &e;
  return nullptr;
}

int CollectorRegistryDispatch(void* registry, const char* method, const CollectJob& job,
                              std::vector<nv_reading_t>* readings, CollectNote* note) {
  const auto* r = static_cast<const CCollectorRegistry*>(registry);
  const CollectorEntry* e = r ? r->Find(method) : nullptr;
  if (!e) return -1;
  return e->fn(e->context, job, readings, note);
}

int CollectorNotBuilt(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "this collector");
  return -1;
}
