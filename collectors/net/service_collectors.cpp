// Stand-ins of the start-up's own collectors.
#include "collectors/net/service_collectors.h"

#include "poll/collect/collect_note.h"
#include "service/not_built.h"

int CollectEvents(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectExpr(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
int CollectFlow(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  return CollectorNotBuilt(context, job, readings);
}
// Not judged rather than failed: the server's own sensors keep their state
// and raise no incidents until the collector is built.
int CollectSelf(void*, const CollectJob&, std::vector<nv_reading_t>*) {
  LogNotBuiltOnce("poll", "the 'self' collector");
  CollectNote note;
  note.code = CollectNote::kNotJudged;
  note.reason = "Not judged: the self-monitoring collector is not built into this program yet";
  note.Publish();
  return -3;
}
