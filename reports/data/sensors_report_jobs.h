// The sensors report of a long window, made in bounded slices across
// requests: each request reads devices for at most its share of time and,
// when devices are left, answers that the report is being prepared; the
// next request for the same report goes on from there and, once every
// device is read, gets the rows. No thread of its own: the slices run on
// the console workers that ask, one at a time per report.
#pragma once

#include <cstdint>
#include <vector>

#include "reports/data/report_data.h"

class CDBU;
class CTsdbStoreSet;

// The console's slice: with the last device read past it and the answer
// written, a request stays within 2 s.
constexpr int64_t kSensorsReportSliceMs = 1000;

// 1 rows complete (out filled), 0 being prepared (ask again), -1 as
// SensorsReport. sliceMs: the most time one call spends reading devices
// (0: one device a call).
// Reports kept: the last 8 asked, each for 10 minutes after it was made.
int SensorsReportInSlices(CDBU* db, CTsdbStoreSet* stores, int64_t did, int64_t from, int64_t to, int32_t limit,
                          int64_t sliceMs, std::vector<SensorRow>* out);
// Forgets every report being made or kept (a test begins afresh).
void ForgetSensorsReportJobs();
