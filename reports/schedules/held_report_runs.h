// The claimed scheduled-report runs that could not be made because the
// product database could not be read: kept in memory (one list for the
// process, by database) until the scheduler tick, which reads the schedules
// and so knows the database answers again, queues them once more. Not the
// claim (its due instant stays claimed in the database) and not the
// delivery (report_schedules.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CDBU;

// One held run: its schedule, window, history floor, the time it was first
// held, and whether the tick has queued it again (and it was not made since).
struct nv_held_report_run_t {
  const CDBU* db = nullptr;
  int64_t rsid = 0;
  int64_t from = 0;
  int64_t to = 0;
  int64_t floor = 0;
  int64_t since = 0;
  bool queued = false;
};

// At most this many runs are held; one more is not kept (the caller says so).
constexpr size_t kHeldReportRunsMax = 1000;

// Holds the run (rsid, to) of db first held at at, or marks it held again
// (not queued) keeping its first time. The time it was first held, or 0
// when the list is full and it was not kept.
int64_t HoldReportRun(const CDBU* db, int64_t rsid, int64_t from, int64_t to, int64_t floor, int64_t at);
// The time the run was first held, 0 when it is not held.
int64_t ReportRunHeldSince(const CDBU* db, int64_t rsid, int64_t to);
// The run is made (sent, or dropped): no longer held.
void ForgetHeldReportRun(const CDBU* db, int64_t rsid, int64_t to);
// The runs of db held and not queued since, marked queued; in the order
// they were held.
std::vector<nv_held_report_run_t> TakeHeldReportRuns(const CDBU* db);
// How many runs db has held (queued again or not).
size_t HeldReportRunCount(const CDBU* db);
// Forgets every held run (a test begins with none).
void ForgetHeldReportRunsForTest();
