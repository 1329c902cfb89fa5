// A generated year of monitoring for the report benchmarks: per device a
// reading every step in a time-series store folder (one day segment per
// day), and in the product database the devices and a run history with a
// restart every few days and some network-blind runs. The reports' own
// benchmarks reuse it.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

struct ReportYearOptions {
  int devices = 1000;
  int days = 365;
  int step_s = 300;
  int64_t start = 1672531200;  // 2023-01-01 UTC
  int restart_every_days = 3;
  int blind_every_restarts = 10;  // one run in this many ends network-blind
  int threads = 3;
};

// Writes the store under folder (which must not hold one yet) and the rows
// into db (tables created when missing). 0, or -1 with reason.
int GenerateReportYear(const std::string& folder, CDBU* db, const ReportYearOptions& options, std::string* reason);
// Only the run history and the device rows. 0 or -1.
int GenerateReportHistory(CDBU* db, const ReportYearOptions& options, std::string* reason);
