// The SNMP batch hook: a worker's single-value SNMP sensors in one flight.
#include "protocols/snmp/snmp_batch_collector.h"

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_get_flight.h"

namespace {

struct SnmpBatchRun {
  const SnmpPollSettings* cfg = nullptr;
  std::vector<BatchCollectEntry>* entries = nullptr;
  std::vector<size_t> entryOf;  // per GET item, its entry
  std::vector<SnmpGetItem>* items = nullptr;
  BatchDoneFn done = nullptr;
  void* doneContext = nullptr;
  int completed = 0;
};

// One GET has ended: its sensor's readings or failure, as CollectSnmp would
// have left them.
void CompleteEntry(void* context, size_t index) {
  auto* run = static_cast<SnmpBatchRun*>(context);
  const SnmpGetItem& item = (*run->items)[index];
  const size_t at = run->entryOf[index];
  BatchCollectEntry& entry = (*run->entries)[at];
  entry.readings.clear();
  ClearCollectNote();
  SnmpRestoreFailure(item.failure);
  entry.result = SnmpGetReading(*entry.job, *run->cfg, item.rc, item.reply, &entry.readings);
  entry.note = CollectNote();
  TakeCollectNote(&entry.note);
  entry.done = true;
  ++run->completed;
  if (run->done) run->done(run->doneContext, static_cast<int>(at));
}

bool FlightGet(const CollectJob* job) {
  return job != nullptr && job->method == "snmp" && !job->walk && !job->address.empty() && !job->oid.empty();
}

}  // namespace

int CollectSnmpBatch(void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
  if (entries == nullptr || entries->size() < 2 || CollectStopRequested()) return 0;
  const SnmpPollSettings& cfg = SnmpSettingsOf(context);
  SnmpBatchRun run;
  std::vector<SnmpGetItem> items;
  for (size_t i = 0; i < entries->size(); ++i) {
    const CollectJob* job = (*entries)[i].job;
    if (!FlightGet(job)) continue;
    SnmpGetItem& item = items.emplace_back();
    item.host = job->address;
    item.port = cfg.port;
    item.user = SnmpJobUser(*job);
    if (item.user.user.empty()) item.community = SnmpJobCommunity(*job, cfg);
    item.timeoutMs = cfg.timeoutMs;
    item.oids = {ParseOidText(job->oid)};
    run.entryOf.push_back(i);
  }
  if (items.size() < 2) return 0;
  run.cfg = &cfg;
  run.entries = entries;
  run.items = &items;
  run.done = done;
  run.doneContext = doneContext;
  SnmpGetInFlight(&items, CompleteEntry, &run);
  SnmpClearFailure();
  return run.completed;
}
