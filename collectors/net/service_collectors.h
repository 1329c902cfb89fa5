// The collectors the start-up registers itself: received events, formulas,
// flows and self-monitoring. Until they are built, each says once that it is
// not built and answers -1 (self-monitoring: -3, not judged).
#pragma once

#include "poll/collect/collector_registry.h"

class CDBU;
class CEventStore;
class FlowStore;
class CLocalProbe;

struct nv_events_collector_ctx_t {
  CEventStore* store = nullptr;
  CDBU* db = nullptr;
};
struct nv_expr_collector_ctx_t {
  CDBU* db = nullptr;
  CLocalProbe* probe = nullptr;
};
struct nv_flow_collector_ctx_t {
  FlowStore* store = nullptr;
  CDBU* db = nullptr;
};
struct nv_self_collector_ctx_t {
  CDBU* db = nullptr;
  CEventStore* store = nullptr;
  CLocalProbe* probe = nullptr;
};

int CollectEvents(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectExpr(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectFlow(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectSelf(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
