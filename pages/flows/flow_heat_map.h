// The flow heat maps: the store's minute rows, hourly rollups and remote
// probe summaries turned into one cell per time step and series (an
// exporter, an interface, a DSCP class, an application, or the exporters
// that saw one address), each with its figures, the minutes of records
// behind it and where they came from; the 168-cell week profile; the local
// days of day-long steps; and the JSON of the heat answers. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_rows.h"
#include "pages/flows/flow_coverage.h"

class CDBU;
class FlowStore;

enum FlowHeatKind : int32_t {
  kFlowHeatIface = 0,
  kFlowHeatExporter = 1,
  kFlowHeatDscp = 2,
  kFlowHeatAddr = 3,
  kFlowHeatWeek = 4,
  kFlowHeatApp = 5,
};
// The kind of a "kind" word (exact), or -1; the word of a kind ("" none).
int32_t FlowHeatKindOfWord(const std::string &word);
const char *FlowHeatKindWord(int32_t kind);

// An application identity, ordered by name (byte-wise), protocol, port and
// class.
struct FlowAppKey {
  std::string app;
  int32_t proto = 0;
  int32_t port = 0;
  int32_t cls = 0;
};
bool FlowAppKeyLess(const FlowAppKey &x, const FlowAppKey &y);

struct FlowHeatCell {
  int64_t t = 0;
  std::string exporter;
  int64_t if_index = 0;
  int32_t dscp = 0;
  int64_t a = 0;
  int64_t b = 0;
  int32_t minutes = 0;
  int32_t period = 0;
  int32_t origin = 0;
  int64_t did = 0;
  std::string device;
  std::string if_name;
  std::string if_alias;
  int64_t if_speed = 0;
  std::string app;
  int32_t proto = 0;
  int32_t port = 0;
  int32_t cls = 0;
  int32_t other = 0;
};
void FlowHeatCellCopy(FlowHeatCell *to, const FlowHeatCell &from);
void FlowHeatCellDestroy(FlowHeatCell *cell);

// A labelled row of the exporter and address maps.
struct FlowHeatRow {
  std::string key;
  std::string label;
  int64_t did = 0;
  int64_t bytes = 0;
  bool remote = false;
  bool derived = false;
  std::vector<int64_t> cells;        // index per step, -1 none
  std::vector<std::string> statuses; // "value" or a gap reason per step
};
void FlowHeatRowDestroy(FlowHeatRow *row);

struct FlowWeekCell {
  int32_t dow = 0;  // 1 Monday .. 7 Sunday
  int32_t hour = 0; // 0..23
  int64_t avg = 0;
  int64_t sum = 0;
  int32_t n_rec = 0;
  int32_t n_obs = 0;
  int32_t samples = 0;
  std::string status;
  int32_t n_pre = 0;
};

struct FlowHeatResult {
  bool ok = false;
  std::string error;
  int32_t kind = -1;
  int64_t now = 0;
  int64_t since = 0;
  int64_t from = 0;
  int64_t start = 0;
  int64_t until = 0;
  int64_t step = 0;
  int64_t pbid = 0;
  std::string exporter;
  std::string address;
  bool exporter_filter_unsupported = false;
  bool join_failed = false;
  bool joined = false;
  bool derived = false;
  std::vector<FlowHeatCell> cells;
  std::string coverage;
  int32_t coverage_known = 0;
  int64_t history_start = 0;
  double covered_percent = 0;
  std::vector<FlowInterval> gaps;
  std::vector<FlowHeatRow> rows;
  int64_t rows_left_out = 0;
  std::vector<FlowWeekCell> week;
  bool week_remote = false;
  int64_t apps_folded = 0;
  bool summaries = false;
  // The query step the rows were read with (the local-day step on day maps).
  int64_t query_step = 0;
};
void FlowHeatResultInit(FlowHeatResult *r);
void FlowHeatResultDestroy(FlowHeatResult *r);
void FlowHeatResultMove(FlowHeatResult *to, FlowHeatResult *from);

// 0 with the result filled and ok set, or -1 with its error text ("flow
// store not available", "kind", "addr", "query failed"). db may be null
// (no device join); a step of 0 or less is the default; a row limit below
// 1 builds no labelled rows.
int BuildFlowHeatMap(CDBU *db, FlowStore *store, int32_t kind, int64_t now,
                     int64_t since, int64_t step, int64_t pbid,
                     const std::string &exporter, const std::string &address,
                     int32_t rowLimit, FlowHeatResult *result);
// Rows appended (hour rows first, then the minute part), or -1; *hourRows
// (may be null) the count that came from the hourly history.
int FlowSeriesRows(FlowStore *store, int32_t kind, int64_t pbid, int64_t from,
                   int64_t to, int64_t step, const std::string &exporter,
                   const std::string &address, std::vector<FlowSeriesRow> *rows,
                   size_t *hourRows);
// The 168 week cells of [from, to) from exporter rows (coverage already in
// the result).
void BuildFlowWeekCells(const std::vector<FlowSeriesRow> &rows, bool remote,
                        int64_t from, int64_t to, FlowHeatResult *result);
// "app" maps: the summaries flag, the ten biggest applications kept and
// the rest folded into one "other" cell per step.
void FoldFlowHeatApps(FlowStore *store, FlowHeatResult *result, int64_t since);
// The week answer.
std::string *FlowWeekJson(std::string *out, const FlowHeatResult &result,
                          int64_t now);
// The answer of the other kinds ("addr" names the address).
std::string *FlowHeatJson(std::string *out, const FlowHeatResult &result,
                          int64_t now);

// The local midnight at or before t at UTC offset offset; the query step
// whose buckets fall inside local days at that offset.
int64_t LocalDayStart(int64_t t, int64_t offset);
int64_t LocalDayStep(int64_t offset);
