// The query records and statement builders the figure queries share, and
// the row runners FlowStore::RunFigureQuery calls them with: series rows,
// talker totals, application totals and the application history bounds.
// The flows pages build series statements of their own with these too. Not
// the queries themselves, which are FlowStore's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_rows.h"

struct sqlite3;
struct sqlite3_stmt;

// One series (or other figure) statement for FlowStore::RunFigureQuery.
// summary: the parameters follow the summary order (BindSummaryFilter);
// shape: 0 interface, 1 exporter, 2 DSCP, 3 application.
struct nv_flow_query_t {
  std::string sql;
  std::string exporter;
  std::string address;
  int64_t from = 0;
  int64_t to = 0;
  int64_t probe = 0;
  bool summary = false;
  int32_t shape = 0;
  std::vector<FlowSeriesRow>* out = nullptr;
};

// An application totals statement (minute or hour table).
struct nv_flow_app_query_t {
  std::string sql;
  std::string exporter;
  int64_t from = 0;
  int64_t to = 0;
  int64_t probe = 0;
  std::vector<FlowAppRow>* out = nullptr;
};

// A talker totals statement over the hour part, the minute part and, for
// every source, the probes' summaries; total_bytes and talkers are filled by
// ReadTalkerWindowRows (counted before the limit).
struct nv_flow_talker_query_t {
  std::string sql;
  std::string exporter;
  int64_t hour_from = 0;
  int64_t hour_to = 0;
  int64_t minute_from = 0;
  int64_t minute_to = 0;
  int64_t probe = 0;
  int32_t limit = 0;
  std::vector<FlowFigureRow>* out = nullptr;
  int64_t total_bytes = 0;
  int64_t talkers = 0;
};

// The bounds of the application history: earliest minute and hour buckets
// (0 when the table is empty).
struct nv_flow_app_bounds_t {
  int64_t minute = 0;
  int64_t hour = 0;
};

// "(column / step) * step": the column floored to the start of its step.
std::string FlowSqlBucketExpr(const std::string& column, int64_t step);
// The window filter of the minute and hour tables: bucket_ts >= from, then
// below to (to > 0), the probe (probe >= 0), the exporter (not empty).
void AppendFlowFilter(std::string* sql, const std::string& exporter, int64_t to, int64_t probe);
// The filter of the summary table: period_start >= from, then the probe
// (probe > 0: summaries always come from a remote probe), the exporter.
void AppendSummaryFilter(std::string* sql, const std::string& exporter, int64_t probe);
// Binds from, the probe and the exporter as AppendSummaryFilter placed them;
// answers the next parameter's index.
int BindSummaryFilter(sqlite3_stmt* st, const std::string& exporter, int64_t from, int64_t probe);
// The hourly series statement of kind 0 interface, 1 exporter, 2 DSCP, 3
// application; empty for any other kind.
std::string FlowHourSeriesSql(int kind, int64_t step, int64_t to, int64_t probe, const std::string& exporter);

// Row runners: the rows appended when the statement ran to its end, else -1
// (rows appended before a step error stay).
int ReadFlowSeriesRows(sqlite3* db, nv_flow_query_t* query);
int ReadTalkerRows(sqlite3* db, nv_flow_talker_query_t* query);
int ReadTalkerWindowRows(sqlite3* db, nv_flow_talker_query_t* query);
int ReadFlowAppRows(sqlite3* db, nv_flow_app_query_t* query);
// 0 when read; a NULL bound stays 0, no row at all is a failure.
int ReadAppHistoryBounds(sqlite3* db, nv_flow_app_bounds_t* bounds);

// The order of application rows: more bytes first, then name (byte-wise),
// protocol, port and class.
bool FlowAppRowBefore(const FlowAppRow& x, const FlowAppRow& y);
