// MonitorJudgingCheck: counting failing cycles, deciding the wanted state,
// and offering the "monitor.not_judging" / "monitor.judging" events.
#include "poll/engine/cycle/monitor_judging_check.h"

#include <cstdio>
#include <string>

#include "inventory/devices/builtin_devices.h"
#include "poll/pass/due_pass.h"
#include "service/log/log.h"
#include "storage/dbu/dbu.h"
#include "telemetry/telemetry_receiver.h"

namespace {

constexpr int32_t kFailingCap = 1000000;
constexpr int kEventTextMax = 399;

const char* Word(int32_t wanted) { return wanted == 1 ? "not-judging" : "judging-again"; }

std::string EventText(int32_t wanted, const PollCycleSummary& s, int32_t failing) {
  char text[kEventTextMax + 1];
  if (wanted == 0)
    snprintf(text, sizeof text, "monitoring is judging its sensors again: the database inputs read");
  else if (s.due_query_failed)
    snprintf(text, sizeof text,
             "monitoring is holding its sensors: for %d cycles the database could not be read (the due sensors "
             "themselves) -- statuses and alerts are frozen at their last values; see the [db] lines in norvand.log",
             failing);
  else
    snprintf(text, sizeof text,
             "monitoring is holding its sensors: for %d cycles an input that judges them could not be read from the "
             "database (%d of %d due sensors held in the last cycle) -- their statuses and alerts are frozen at their "
             "last values; see the [db] lines in norvand.log",
             failing, s.held, s.rows);
  return text;
}

}  // namespace

int MonitorJudgingCheck(CDBU* db, ITelemetrySink* sink, const PollCycleSummary& summary,
                        MonitorJudgingState* state, int64_t now) {
  if (!db || !sink || !state) return 0;
  int32_t wanted;
  if (summary.due_query_failed || summary.held > 0) {
    if (state->failing < kFailingCap) ++state->failing;
    if (state->failing < 3) {
      state->owed = 0;
      return 0;
    }
    wanted = 1;
  } else if (summary.rows == 0) {
    return 0;
  } else {
    state->failing = 0;
    wanted = 0;
  }
  if (wanted == state->reported) {
    state->owed = 0;
    return 0;
  }
  if (wanted == 0 && state->reported == -1) {
    int64_t open = 0;
    const int rc = CDBU::SelectFirstInt64(db,
                                          "SELECT COUNT(*) FROM nrvn_s_alert WHERE dpid=0 AND "
                                          "triggered_value='norvane:monitor.not_judging' AND state IN "
                                          "('active','acknowledged')",
                                          &open);
    if (rc < 0) return 0;
    if (open <= 0) {
      state->reported = 0;
      state->owed = 0;
      return 0;
    }
  }
  int64_t self = 0;
  if (SelfDeviceId(db, &self) != 1) {
    if (!state->owed)
      LogPrintf("[db] poll hold: the %s event is owed -- the Norvane server device could not be read\n", Word(wanted));
    state->owed = 1;
    return 0;
  }
  TelemetryEvent event;
  event.kind = 4;
  event.ts_unix = now;
  event.did = self;
  event.app = "norvane";
  event.msgid = wanted == 1 ? "monitor.not_judging" : "monitor.judging";
  event.severity = wanted == 1 ? 2 : 6;
  event.message = EventText(wanted, summary, state->failing);
  if (sink->Consume(event) == -21) {
    if (!state->owed)
      LogPrintf("[db] poll hold: the %s alert could not be written -- offered again next cycle\n", Word(wanted));
    state->owed = 1;
    return 1;
  }
  LogPrintf("[poll] %s\n", event.message.c_str());
  state->reported = wanted;
  state->owed = 0;
  return 1;
}
