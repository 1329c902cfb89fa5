// The coverage paragraphs every exported report carries (how much of the
// period was measured and whether the service itself was observing), the
// record of facts they read, and the small formatting helpers of the report
// answers: CSV fields, JSON numbers, short durations, local minute times,
// the watch fragment, integer query values and the report-name limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/coverage/watch_coverage.h"
#include "reports/data/report_data.h"
#include "web/access/audit_trail.h"  // Int64ToText

class CDBU;
class CEventStore;
class CTsdbStoreSet;
class CWebRequest;

struct ReportCoverageFacts {
  int32_t filled = 0;
  int64_t period_s = 0;
  int64_t gap_s = 0;
  int64_t blind_s = 0;
  int64_t watch_since = 0;
  int64_t sensor_rows = 0;
  int64_t sensor_rows_shown = 0;
  int64_t stale_rows = 0;
  int64_t cov_rows = 0;
  int32_t has_poll_store = 0;
  int32_t flow_active = 0;
  int64_t flow_rows = 0;
  int64_t events = 0;
  int64_t sent = 0, failed = 0, queued = 0;
  int64_t from = 0, to = 0;
  int64_t judged_from = 0, judged_to = 0;
  int64_t flow_ceiling = 0;
  int64_t minute_start = 0;
  int64_t hour_start = 0;
};

void ReportCoverageFactsClear(ReportCoverageFacts* facts);
int64_t JudgedSeconds(const ReportCoverageFacts& facts);
int64_t PreHistorySeconds(const ReportCoverageFacts& facts);

// The verdict and coverage lines of the availability export (now 0: the
// current time).
std::string AvailabilityVerdictText(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to,
                                    int64_t floor, const std::vector<AvailabilityReportRow>& rows, int64_t now = 0);
std::string MeasuredParagraph(const ReportCoverageFacts& facts);
std::string CollectorCoverageParagraph(const ReportCoverageFacts& facts);
std::string ServiceObservingParagraph(const ReportCoverageFacts& facts);
// Begins with a blank; every paragraph ends with it.
std::string ObservingSentence(const ReportCoverageFacts& facts);
std::string FlowDetailNote(const std::string& hourStart, const std::string& minuteStart, bool conversations);
// ,"watch":{"since":N,"gap_s":N,"blind_s":N}; gap (optional) receives the
// three numbers. now 0: the current time.
std::string ReportWatchFragment(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to,
                                int64_t floor, WatchGap* gap = nullptr, int64_t now = 0);

// Appends the field, between double quotes (inner quotes doubled) when it
// holds a comma, a double quote, CR or LF. A text field that a spreadsheet
// would read as a formula (its first character = + - @, or a tab or CR) is
// written with an apostrophe in front. Numbers are not fields.
void CsvAppendField(const std::string& field, std::string* line);
// "null" for NaN and infinities, "%.17g" beyond +-1e15, else "%.2f".
std::string JsonNumberOrNull(double value);
// 59s, 1m, 1.5h.
std::string FormatDurationShort(int64_t seconds);
// The console's time with its year, "21 Dec 2026 12:05"
// (web/format/time_text.h); "—" for a time of 0 or less.
std::string LocalMinuteText(int64_t unixSeconds);
// ParseQueryInt64 (reports/api/report_query.h) of the query variable of
// exactly that name.
int64_t QueryInt64(const CWebRequest* request, const char* name, int64_t fallback);
// The longest report name, in UTF-16 units, and its refusal.
constexpr unsigned kReportNameMaxUnits = 128;
bool ReportNameFits(const std::string& name);
std::string ReportNameTooLong();
