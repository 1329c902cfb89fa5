// One collector call in the tests as a whole: its result, the value of its
// reading and the note it left.
#pragma once

#include <string>

#include "collect/collect_note.h"
#include "tests/collectors/net/collector_job.h"

struct CollectOutcome {
  int rc;
  double value;
  std::string note;
};

// Runs fn on job with a time-out of timeoutMs and takes the note it left.
template <typename Fn>
CollectOutcome CollectWithNote(Fn fn, const CollectJob& job, int timeoutMs) {
  ClearCollectNote();
  CollectOutcome o{};
  o.rc = RunNet(fn, &timeoutMs, job, &o.value);
  CollectNote note;
  TakeCollectNote(&note);
  o.note = note.reason;
  return o;
}

// The same for a peer on 127.0.0.1 at port; cfg follows the port setting.
template <typename Fn>
CollectOutcome CollectAtLoopbackPort(Fn fn, const std::string& method, int port, const std::string& cfg,
                                     int timeoutMs) {
  return CollectWithNote(fn, NetJob(method, "127.0.0.1", "port=" + std::to_string(port) + ";" + cfg), timeoutMs);
}
