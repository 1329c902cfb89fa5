// Null implementations of the pass's entry points into what is not built.
#include "poll/pass/not_built_entries.h"

#include "service/not_built.h"

int DevicesInMaintenance(CDBU*, int64_t, std::set<int64_t>* dids, bool* global) {
  LogNotBuiltOnce("poll", "the maintenance-window check");
  dids->clear();
  *global = false;
  return 0;
}

bool HistoryWritesPaused() {
  LogNotBuiltOnce("poll", "the history-write pause of the disk guard");
  return false;
}
