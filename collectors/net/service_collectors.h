// The collectors the start-up registers itself, with their contexts:
// received events, formulas over other sensors, pushed values, flows and
// self-monitoring.
// The contexts hold what the start-up hands over (stores, database, paths)
// and, for what only the poll engine knows, a function and its source, so
// that the collectors need nothing of the engine above them. The flow
// collector reads the flow store.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "collect/collector_registry.h"
#include "history/coverage/watch_coverage.h"

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class FlowStore;

// The time-series store set once the local probe has opened it, else null.
using TsdbStoresFn = CTsdbStoreSet* (*)(void* source);

// The figures of the last completed poll cycle that the self-monitoring
// collector reports, copied as one block.
struct SelfCycleFigures {
  int32_t due = 0;
  int32_t ok = 0;
  int32_t err = 0;
  int32_t samples = 0;
  uint32_t duration_ms = 0;
  double spacing_s = 0;       // between the last two cycles
  uint32_t collect_ms = 0;    // the two parts of the collection time
  double late_s = 0;          // how late the cycle started
  int32_t collect_timeouts = 0;
  int32_t late_rows = 0;      // sensors recently slower than their interval
};
// False before the first cycle has completed.
using SelfCycleFiguresFn = bool (*)(void* source, SelfCycleFigures* out);

struct nv_events_collector_ctx_t {
  CEventStore* store = nullptr;
  CDBU* db = nullptr;
  TsdbStoresFn stores = nullptr;
  void* storesSource = nullptr;
  // The run-history coverage of the availability mode, reloaded at most
  // once per poll cycle (or for a longer window); all under mutex.
  std::mutex mutex;
  int64_t cachedCycle = 0;
  int64_t cachedFrom = 0;
  WatchCoverage coverage;
};
struct nv_expr_collector_ctx_t {
  CDBU* db = nullptr;
  TsdbStoresFn stores = nullptr;
  void* storesSource = nullptr;
};
struct nv_flow_collector_ctx_t {
  FlowStore* store = nullptr;
  CDBU* db = nullptr;
};
struct SelfMonitorContext {
  CDBU* db = nullptr;
  CEventStore* events = nullptr;
  SelfCycleFiguresFn cycleFigures = nullptr;
  void* cycleSource = nullptr;
  // Set by the start-up before the first cycle; read only afterwards.
  std::string tsdbFolder;
  std::string databaseFile;  // empty unless the product database is a SQLite file
  std::string logFolder;
};

int CollectEvents(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectExpr(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int CollectFlow(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
// The context is the address of the local probe's field that holds the
// central's RemoteResultsStore (null: no store, no readings).
int CollectPush(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
int SelfMonitor(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
