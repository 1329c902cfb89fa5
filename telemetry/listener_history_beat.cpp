// The bind-history beat while no receiver keeps a bind history: it records
// nothing and says so once per process run. Not the history writer.
#include "telemetry/listener_history_beat.h"

#include <atomic>

#include "service/log.h"

int ListenerHistoryBeat(CDBU* db, int32_t tickS, int64_t now) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) LogPrintf("[listener] no bind history is kept in this build; beats are ignored");
  return db && now > 0 ? 0 : -1;
}
