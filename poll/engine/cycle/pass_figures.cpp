// The cycle's options as the pass's context, and the pass's summary as the
// cycle's figures.
#include "poll/engine/cycle/pass_figures.h"

#include <vector>

#include "poll/pass/due_pass.h"

namespace {

// Non-zero keeps the job on the pass's own thread: methods that read local
// state, and methods without a collector.
int InlineByRegistryFlag(void* context, const CollectJob& job) {
  return IsLocalStateMethod(*static_cast<const std::vector<CollectorEntry>*>(context), job) ? 1 : 0;
}

}  // namespace

void PassContextFromOptions(const DuePassOptions& o, int64_t ownPbid, PollCycleContext* c) {
  c->workers = o.pollworkers;
  c->pool = o.pool;
  if (o.flag_lookup && o.flag_context) {
    c->inline_test = InlineByRegistryFlag;
    c->inline_context = const_cast<std::vector<CollectorEntry>*>(o.flag_context);
  }
  c->release_lock = o.release_lock;
  c->wait_ms = o.cycle_wait_ms;
  c->delivery = o.delivery;
  c->wmi_diag = o.wmi_items;
  c->overruns = o.late_rows;
  c->tick_s = o.tick_s;
  c->stop = o.stop;
  c->batch = o.batch;
  c->batch_context = o.batch_context;
  c->sessions = o.sessions;
  if (o.debounce_note) c->held = o.debounce_note;
  c->device_hook = o.routing_lookup;
  c->device_hook_context = o.routing_context;
  c->reach = o.remote_hook_set;
  c->place = o.remote_hook;
  c->place_context = o.remote_context;
  c->own_pbid = o.routing_value > 0 ? o.routing_value : ownPbid;
}

PollCycleStats StatsFromSummary(const PollCycleSummary& s) {
  PollCycleStats t;
  t.due = s.rows;
  t.ok = s.judged_ok;
  t.err = s.judged_failed;
  t.samples = s.readings_stored;
  t.device_records = s.devices_written;
  t.worker_threads = s.workers_used;
  t.wait_ms = static_cast<uint32_t>(s.dispatch_ms < 0 ? 0 : s.dispatch_ms);
  t.slowest_ms = s.slowest_group_ms;
  t.slowest_did = s.slowest_group_did;
  t.still_collecting = s.unfinished_devices;
  t.waiting = s.busy_skips;
  t.serial_ms = s.serial_ms;
  t.busy_did = s.wedged_did;
  t.wmi_timeouts = s.failed_code1;
  t.flagged_notes = s.flagged_notes;
  t.not_judged_remote = s.not_judged_remote;
  t.pending = s.not_finished;
  t.took_longer = s.overruns;
  t.late_results = s.judged_late;
  t.remote = s.remote_overruns;
  t.behind_slower = s.skip_marks;
  t.instance_marks = s.instance_marks;
  t.held = s.held;
  t.due_query_failed = s.due_query_failed;
  return t;
}

void AddLateFigures(const PollCycleStats& from, PollCycleStats* to, bool okErr) {
  to->late_results += from.late_results;
  to->wmi_timeouts += from.wmi_timeouts;
  to->flagged_notes += from.flagged_notes;
  to->took_longer += from.took_longer;
  to->remote += from.remote;
  if (okErr) {
    to->ok += from.ok;
    to->err += from.err;
  }
}
