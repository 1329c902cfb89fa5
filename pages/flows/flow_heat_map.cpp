// The heat map builder: the window and its step, the series reads, the
// cells with their device joins, the labelled rows and the application
// folding.
#include "pages/flows/flow_heat_map.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

#include "flows/figures/figure_statement.h"
#include "flows/figures/flow_figures.h"
#include "flows/figures/flow_figure_queries.h"
#include "flows/flow_store.h"
#include "flows/flow_window.h"
#include "pages/flows/flow_device_joins.h"
#include "pages/flows/flow_helpers.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int32_t kShapeExporter = 1;
constexpr int32_t kShapeApp = 3;

int64_t FloorTo(int64_t t, int64_t m) {
  int64_t r = t % m;
  if (r < 0)
    r += m;
  return t - r;
}

int64_t CeilTo(int64_t t, int64_t m) {
  const int64_t f = FloorTo(t, m);
  return f == t ? t : f + m;
}

// The hourly series the store has no member for (exporter and application).
int HourSeries(FlowStore *store, int32_t shape, int64_t from, int64_t to,
               int64_t step, const std::string &exporter, int64_t probe,
               std::vector<FlowSeriesRow> *out) {
  nv_flow_query_t q;
  q.sql = FlowHourSeriesSql(shape, step, to, probe, exporter);
  q.exporter = exporter;
  q.from = from;
  q.to = to;
  q.probe = probe;
  q.shape = shape;
  q.out = out;
  return store->RunFigureQuery(ReadFlowSeriesRows, &q);
}

int MinuteSeries(FlowStore *store, int32_t kind, int64_t from, int64_t to,
                 int64_t step, const std::string &exporter,
                 const std::string &address, int64_t probe,
                 std::vector<FlowSeriesRow> *out) {
  switch (kind) {
  case kFlowHeatIface:
    return CFlowFigures(store).StepSeriesIface(from, to, step, exporter, probe, out);
  case kFlowHeatExporter:
    return CFlowFigures(store).StepSeriesExporter(from, to, step, exporter, probe, out);
  case kFlowHeatDscp:
    return CFlowFigures(store).StepSeriesDscp(from, to, step, exporter, probe, out);
  case kFlowHeatAddr:
    return CFlowFigures(store).StepSeriesTalker(address, from, to, step, exporter, probe,
                                   out);
  case kFlowHeatApp:
    return CFlowFigures(store).StepSeriesApp(from, to, step, exporter, probe, out);
  default:
    return -1;
  }
}

int SummarySeries(FlowStore *store, int32_t kind, int64_t from, int64_t to,
                  int64_t step, const std::string &exporter,
                  const std::string &address, int64_t probe,
                  std::vector<FlowSeriesRow> *out) {
  switch (kind) {
  case kFlowHeatIface:
    return CFlowFigures(store).SummaryStepSeriesIface(probe, from, to, step, exporter, out);
  case kFlowHeatExporter:
    return CFlowFigures(store).SummaryStepSeriesExporter(probe, from, to, step, exporter,
                                            out);
  case kFlowHeatDscp:
    return CFlowFigures(store).SummaryStepSeriesDscp(probe, from, to, step, exporter, out);
  case kFlowHeatAddr:
    return CFlowFigures(store).SummaryStepSeriesTalker(probe, address, from, to, step,
                                          exporter, out);
  default:
    return 0; // applications have no summaries
  }
}

bool IsLocalExporter(FlowStore *store, const std::string &exporter) {
  std::vector<FlowListenerState> listeners;
  std::vector<FlowExporterEntry> exporters;
  store->GetReceiverState(&listeners, &exporters);
  for (const FlowExporterEntry &e : exporters)
    if (e.row.exporter_ip == exporter)
      return true;
  return false;
}

void TakeCoverage(CDBU *db, FlowStore *store, FlowHeatResult *r,
                  int64_t floor) {
  FlowCoverage cov;
  r->coverage =
      FlowCoverageFragment(db, store, r->from, r->now, r->pbid, &cov, floor);
  r->coverage_known = cov.known;
  r->history_start = cov.history_since;
  r->gaps = cov.gaps;
  r->covered_percent = cov.known ? FlowCoveragePercent(cov) : 0;
}

using CellKey = std::tuple<int64_t, std::string, int64_t, int32_t, std::string,
                           int32_t, int32_t, int32_t>;

struct SummaryTally {
  int64_t periods = 0;
  int32_t period = 0;
};

CellKey KeyOf(int32_t kind, int64_t t, const FlowSeriesRow &row) {
  const bool noExporter = kind == kFlowHeatDscp || kind == kFlowHeatApp;
  const bool named = kind == kFlowHeatApp && row.cls != 0 && row.cls != 4;
  return CellKey(t, noExporter ? std::string() : row.exporter,
                 kind == kFlowHeatIface ? row.if_index : 0,
                 kind == kFlowHeatDscp ? row.dscp : 0,
                 named ? row.app : std::string(), named ? row.proto : 0,
                 named ? row.port : 0, named ? row.cls : 0);
}

struct Window {
  int64_t step = 0;
  int64_t queryStep = 0;
  bool localDays = false;
  int64_t offset = 0;
};

void Bounds(FlowHeatResult *r, const Window &w) {
  if (w.localDays) {
    r->until = LocalDayStart(r->now, w.offset);
    r->start = LocalDayStart(r->from + (kDay - 1), w.offset);
  } else {
    r->until = r->now - (((r->now % w.step) + w.step) % w.step);
    r->start = CeilTo(r->from, w.step);
  }
}

int ReadRows(FlowStore *store, FlowHeatResult *r, const Window &w,
             std::vector<FlowSeriesRow> *rows, size_t *hourRows) {
  rows->clear();
  *hourRows = 0;
  if (r->start >= r->until)
    return 0;
  return FlowSeriesRows(store, r->kind, r->pbid, r->start, r->until,
                        w.queryStep, r->exporter, r->address, rows, hourRows);
}

void JoinDevices(CDBU *db, FlowHeatResult *r,
                 const std::map<CellKey, FlowHeatCell> &cells,
                 FlowDeviceRefMap *devices, FlowIfaceNameMap *interfaces) {
  if (db == nullptr || r->kind == kFlowHeatDscp || r->kind == kFlowHeatApp)
    return;
  int rc = 0;
  if (r->kind == kFlowHeatIface) {
    std::vector<std::string> addresses;
    std::set<std::pair<std::string, int64_t>> seen;
    for (const auto &[key, cell] : cells)
      if (seen.insert({cell.exporter, cell.if_index}).second)
        addresses.push_back(cell.exporter);
    rc = FlowInterfaceNames(db, addresses, devices, interfaces);
  } else {
    std::vector<FlowExporterRow> exporters;
    std::set<std::string> seen;
    for (const auto &[key, cell] : cells) {
      if (r->kind == kFlowHeatAddr && cell.exporter.empty())
        continue;
      if (!seen.insert(cell.exporter).second)
        continue;
      FlowExporterRow row;
      row.exporter_ip = cell.exporter;
      exporters.push_back(row);
    }
    rc = FlowExporterDevices(db, exporters, devices);
  }
  r->join_failed = rc < 0;
  r->joined = rc >= 0;
}

void BuildRows(FlowHeatResult *r, int32_t rowLimit) {
  std::vector<FlowHeatRow> rows;
  std::map<std::string, size_t> byKey;
  std::map<std::pair<std::string, int64_t>, int64_t> firstCell;
  for (size_t i = 0; i < r->cells.size(); ++i) {
    const FlowHeatCell &c = r->cells[i];
    auto it = byKey.find(c.exporter);
    if (it == byKey.end()) {
      FlowHeatRow row;
      row.key = c.exporter;
      row.did = c.did;
      if (c.did > 0 && !c.device.empty())
        row.label = c.device;
      else if (!c.exporter.empty())
        row.label = c.exporter;
      else
        row.label = r->pbid < 0 ? "remote sites (summaries)" : "this site";
      it = byKey.emplace(c.exporter, rows.size()).first;
      rows.push_back(std::move(row));
    }
    FlowHeatRow &row = rows[it->second];
    row.bytes += c.a;
    if (c.origin > 0)
      row.remote = true;
    if (r->kind == kFlowHeatExporter && c.origin == 2)
      row.derived = true;
    firstCell.emplace(std::make_pair(c.exporter, c.t), static_cast<int64_t>(i));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FlowHeatRow &x, const FlowHeatRow &y) {
                     if (x.bytes != y.bytes)
                       return x.bytes > y.bytes;
                     return x.key < y.key;
                   });
  if (rows.size() > static_cast<size_t>(rowLimit)) {
    r->rows_left_out = static_cast<int64_t>(rows.size()) - rowLimit;
    rows.resize(static_cast<size_t>(rowLimit));
  }
  for (FlowHeatRow &row : rows) {
    for (int64_t t = r->start; t < r->until; t += r->step) {
      auto it = firstCell.find({row.key, t});
      if (it != firstCell.end()) {
        row.cells.push_back(it->second);
        row.statuses.emplace_back("value");
      } else {
        row.cells.push_back(-1);
        row.statuses.emplace_back(FlowCellGapReason(
            !row.remote && r->coverage_known != 0, r->gaps.data(),
            r->gaps.size(), t, r->step, r->history_start));
      }
    }
  }
  r->rows = std::move(rows);
}

int Fail(FlowHeatResult *r, const char *error) {
  r->error = error;
  return -1;
}

// The week's rows: its hours' bytes by origin, the hour tables' hours summed
// in one statement, the minute part read as the exporter series (which the
// week cells read only for their hours' bytes and origins).
int WeekRows(FlowStore *store, int64_t pbid, int64_t from, int64_t to,
             const std::string &exporter, std::vector<FlowSeriesRow> *rows) {
  int64_t hourFrom = 0, hourTo = 0, minuteFrom = from;
  if (FlowWindowSplit(&hourFrom, &hourTo, from, to, store->MinuteFloor(),
                      store->HourlyHistoryStart(), &minuteFrom)) {
    std::string sql =
        "SELECT bucket_ts, SUM(bytes), o FROM (SELECT bucket_ts, bytes, CASE "
        "WHEN src = 1 THEN 2 WHEN pbid > 0 THEN 1 ELSE 0 END AS o FROM "
        "nv_flow_hour_exporter";
    AppendFlowFilter(&sql, exporter, hourTo, pbid);
    sql += ") GROUP BY bucket_ts, o";
    const int rc = store->RunFigureQuery([&](sqlite3 *db) {
      FigureStatement st(db, sql);
      if (!st)
        return -1;
      BindFlowFilter(&st, exporter, hourFrom, hourTo, pbid);
      const bool done = st.Rows([&](sqlite3_stmt *s) {
        FlowSeriesRow row;
        row.ts = FigureInt(s, 0);
        row.a = FigureInt(s, 1);
        row.origin = static_cast<int32_t>(FigureInt(s, 2));
        row.period = 3600;
        rows->push_back(std::move(row));
      });
      return done ? 0 : -1;
    });
    if (rc < 0)
      return -1;
  }
  if (minuteFrom < to &&
      FlowSeriesRows(store, kFlowHeatExporter, pbid, minuteFrom, to, 3600,
                     exporter, std::string(), rows, nullptr) < 0)
    return -1;
  return 0;
}

int BuildWeek(CDBU *db, FlowStore *store, FlowHeatResult *r) {
  r->until = FloorTo(r->now, 3600);
  r->since = r->from = r->until - 28 * kDay;
  r->start = CeilTo(r->from, 3600);
  r->step = r->query_step = 3600;
  std::vector<FlowSeriesRow> rows;
  if (r->start < r->until &&
      WeekRows(store, r->pbid, r->start, r->until, r->exporter, &rows) < 0)
    return Fail(r, "query failed");
  TakeCoverage(db, store, r, FlowDataFloor(store));
  bool remote = false;
  if (r->pbid < 0 && !r->exporter.empty()) {
    remote = true;
    for (const FlowSeriesRow &row : rows)
      if (row.origin == 0)
        remote = false;
    if (remote && IsLocalExporter(store, r->exporter))
      remote = false;
  }
  BuildFlowWeekCells(rows, remote, r->start, r->until, r);
  r->ok = true;
  return 0;
}

} // namespace

int32_t FlowHeatKindOfWord(const std::string &word) {
  static const char *const kWords[] = {"iface", "exporter", "dscp",
                                       "addr",  "week",     "app"};
  for (int32_t i = 0; i < 6; ++i)
    if (word == kWords[i])
      return i;
  return -1;
}

const char *FlowHeatKindWord(int32_t kind) {
  static const char *const kWords[] = {"iface", "exporter", "dscp",
                                       "addr",  "week",     "app"};
  return kind >= 0 && kind <= 5 ? kWords[kind] : "";
}

bool FlowAppKeyLess(const FlowAppKey &x, const FlowAppKey &y) {
  return std::tie(x.app, x.proto, x.port, x.cls) <
         std::tie(y.app, y.proto, y.port, y.cls);
}

void FlowHeatCellCopy(FlowHeatCell *to, const FlowHeatCell &from) {
  *to = from;
}
void FlowHeatCellDestroy(FlowHeatCell *cell) { *cell = FlowHeatCell(); }
void FlowHeatRowDestroy(FlowHeatRow *row) { *row = FlowHeatRow(); }
void FlowHeatResultInit(FlowHeatResult *r) { *r = FlowHeatResult(); }
void FlowHeatResultDestroy(FlowHeatResult *r) { *r = FlowHeatResult(); }
void FlowHeatResultMove(FlowHeatResult *to, FlowHeatResult *from) {
  *to = std::move(*from);
  FlowHeatResultInit(from);
}

int64_t LocalDayStart(int64_t t, int64_t offset) {
  return FloorTo(t + offset, kDay) - offset;
}

int64_t LocalDayStep(int64_t offset) {
  int64_t r = offset % kDay;
  if (r < 0)
    r += kDay;
  if (r == 0)
    return kDay;
  const int64_t g = std::gcd(kDay, r);
  return g < 60 || g % 60 != 0 ? 60 : g;
}

int FlowSeriesRows(FlowStore *store, int32_t kind, int64_t pbid, int64_t from,
                   int64_t to, int64_t step, const std::string &exporter,
                   const std::string &address, std::vector<FlowSeriesRow> *rows,
                   size_t *hourRows) {
  if (store == nullptr || rows == nullptr || step <= 0)
    return -1;
  const size_t before = rows->size();
  int64_t minuteFrom = from;
  if (kind != kFlowHeatAddr) {
    int64_t hourFrom = 0, hourTo = 0;
    if (FlowWindowSplit(&hourFrom, &hourTo, from, to, store->MinuteFloor(),
                        store->HourlyHistoryStart(), &minuteFrom)) {
      const int64_t hourStep = FlowHourStep(step);
      int rc = -1;
      if (kind == kFlowHeatIface)
        rc = CFlowFigures(store).HourSeriesIface(hourFrom, hourTo, hourStep, exporter, pbid,
                                    rows);
      if (kind == kFlowHeatDscp)
        rc = CFlowFigures(store).HourSeriesDscp(hourFrom, hourTo, hourStep, exporter, pbid,
                                   rows);
      if (kind == kFlowHeatExporter)
        rc = HourSeries(store, kShapeExporter, hourFrom, hourTo, hourStep,
                        exporter, pbid, rows);
      if (kind == kFlowHeatApp)
        rc = HourSeries(store, kShapeApp, hourFrom, hourTo, hourStep, exporter,
                        pbid, rows);
      if (rc < 0)
        return -1;
    }
  }
  if (hourRows != nullptr)
    *hourRows = rows->size();
  if (minuteFrom < to) {
    if (pbid > 0) {
      if (kind != kFlowHeatApp &&
          SummarySeries(store, kind, minuteFrom, to, step, exporter, address,
                        pbid, rows) < 0)
        return -1;
      if (MinuteSeries(store, kind, minuteFrom, to, step, exporter, address,
                       pbid, rows) < 0)
        return -1;
    } else if (pbid == 0) {
      if (MinuteSeries(store, kind, minuteFrom, to, step, exporter, address, 0,
                       rows) < 0)
        return -1;
    } else {
      if (MinuteSeries(store, kind, minuteFrom, to, step, exporter, address, -1,
                       rows) < 0)
        return -1;
      if (kind != kFlowHeatApp &&
          SummarySeries(store, kind, minuteFrom, to, step, exporter, address, 0,
                        rows) < 0)
        return -1;
    }
  }
  return static_cast<int>(rows->size() - before);
}

int BuildFlowHeatMap(CDBU *db, FlowStore *store, int32_t kind, int64_t now,
                     int64_t since, int64_t step, int64_t pbid,
                     const std::string &exporter, const std::string &address,
                     int32_t rowLimit, FlowHeatResult *result) {
  FlowHeatResult &r = *result;
  FlowHeatResultInit(&r);
  r.kind = kind;
  r.now = now;
  r.since = since;
  r.pbid = pbid;
  r.exporter = exporter;
  r.address = address;
  if (store == nullptr)
    return Fail(&r, "flow store not available");
  if (kind < 0 || kind > 5)
    return Fail(&r, "kind");
  if (kind == kFlowHeatAddr && address.empty())
    return Fail(&r, "addr");
  if (kind == kFlowHeatWeek)
    return BuildWeek(db, store, &r);

  // The window and its step.
  r.from = std::clamp<int64_t>(since, 0, std::max<int64_t>(now, 0));
  Window w;
  w.step = FlowClampStep(step > 0 ? step : FlowDefaultStep(now - r.from));
  Bounds(&r, w);
  if (kind != kFlowHeatAddr) {
    int64_t hourFrom = 0, hourTo = 0, minuteFrom = 0;
    if (FlowWindowSplit(&hourFrom, &hourTo, r.start, r.until,
                        store->MinuteFloor(), store->HourlyHistoryStart(),
                        &minuteFrom) &&
        w.step % 3600 != 0) {
      w.step = FlowHourStep(w.step);
      Bounds(&r, w);
    }
  }
  w.offset = LocalUtcOffset(now);
  w.queryStep = w.step;
  if (w.step == kDay) {
    w.localDays = true;
    w.queryStep = LocalDayStep(w.offset);
    Bounds(&r, w);
  }
  std::vector<FlowSeriesRow> rows;
  size_t hourRows = 0;
  if (ReadRows(store, &r, w, &rows, &hourRows) < 0)
    return Fail(&r, "query failed");

  // The step fitted to the longest period among the rows.
  int32_t period = 0;
  for (const FlowSeriesRow &row : rows)
    period = std::max(period, row.period);
  if (period > 0 && w.step % period != 0) {
    const int64_t l = std::lcm<int64_t>(period, 60);
    int64_t fit = CeilTo(w.step, l);
    if (fit > kDay)
      fit = l > kDay ? kDay : kDay / l * l;
    fit = FlowClampStep(fit);
    const int64_t old = w.step;
    w.step = fit;
    if (fit % old != 0) {
      w.localDays = false;
      w.queryStep = fit;
      Bounds(&r, w);
      if (ReadRows(store, &r, w, &rows, &hourRows) < 0)
        return Fail(&r, "query failed");
    } else {
      Bounds(&r, w);
    }
  }
  if (w.step == kDay && !w.localDays) {
    w.localDays = true;
    w.queryStep = LocalDayStep(w.offset);
    Bounds(&r, w);
    if (ReadRows(store, &r, w, &rows, &hourRows) < 0)
      return Fail(&r, "query failed");
  }
  r.step = w.step;
  r.query_step = w.queryStep;

  if ((kind == kFlowHeatDscp || kind == kFlowHeatAddr) && !exporter.empty()) {
    if (pbid > 0) {
      r.exporter_filter_unsupported = true;
    } else if (pbid < 0) {
      bool remoteRow = false;
      for (const FlowSeriesRow &row : rows)
        if (row.origin > 0)
          remoteRow = true;
      r.exporter_filter_unsupported =
          remoteRow || !IsLocalExporter(store, exporter);
    }
  }

  // Cells.
  std::map<CellKey, FlowHeatCell> cells;
  std::map<CellKey, SummaryTally> tallies;
  for (size_t i = 0; i < rows.size(); ++i) {
    const FlowSeriesRow &row = rows[i];
    const int64_t t =
        w.localDays ? LocalDayStart(row.ts, w.offset) : FloorTo(row.ts, w.step);
    if (t < r.start || t >= r.until)
      continue;
    const CellKey key = KeyOf(kind, t, row);
    int64_t minutes = row.minutes;
    if (w.localDays && i >= hourRows && row.origin == 2 && row.period > 0 &&
        w.queryStep < w.step) {
      SummaryTally &tally = tallies[key];
      tally.periods +=
          (static_cast<int64_t>(row.minutes) * 60 + row.period - 1) /
          row.period;
      tally.period = std::max(tally.period, row.period);
      minutes = 0;
    }
    auto it = cells.find(key);
    if (it == cells.end()) {
      FlowHeatCell c;
      c.t = t;
      c.exporter = std::get<1>(key);
      c.if_index = std::get<2>(key);
      c.dscp = std::get<3>(key);
      c.app = std::get<4>(key);
      c.proto = std::get<5>(key);
      c.port = std::get<6>(key);
      c.cls = std::get<7>(key);
      c.a = row.a;
      c.b = row.b;
      c.minutes = static_cast<int32_t>(minutes);
      c.period = row.period;
      c.origin = row.origin;
      cells.emplace(key, std::move(c));
    } else {
      FlowHeatCell &c = it->second;
      c.a += row.a;
      c.b += row.b;
      c.minutes = static_cast<int32_t>(
          std::min<int64_t>(c.minutes + minutes, INT32_MAX));
      c.period = std::max(c.period, row.period);
      c.origin = std::max(c.origin, row.origin);
    }
  }
  for (const auto &[key, tally] : tallies) {
    FlowHeatCell &c = cells[key];
    c.minutes = static_cast<int32_t>(std::min<int64_t>(
        c.minutes + tally.periods * tally.period / 60, INT32_MAX));
  }

  FlowDeviceRefMap devices;
  FlowIfaceNameMap interfaces;
  JoinDevices(db, &r, cells, &devices, &interfaces);
  const int32_t cap = static_cast<int32_t>(w.step / 60);
  r.cells.reserve(cells.size());
  for (auto &[key, cell] : cells) {
    FlowHeatCell c = std::move(cell);
    c.minutes = std::min(c.minutes, cap);
    if (r.joined) {
      auto d = devices.find(c.exporter);
      if (d != devices.end()) {
        c.did = d->second.did;
        c.device = d->second.name;
        if (kind == kFlowHeatIface) {
          auto n = interfaces.find({c.did, c.if_index});
          if (n != interfaces.end()) {
            c.if_name = n->second.name;
            c.if_alias = n->second.alias;
            c.if_speed = n->second.speed;
          }
        }
      }
    }
    if (kind == kFlowHeatExporter && c.origin == 2)
      r.derived = true;
    r.cells.push_back(std::move(c));
  }
  if (kind == kFlowHeatApp)
    FoldFlowHeatApps(store, &r, r.from);

  TakeCoverage(db, store, &r,
               kind == kFlowHeatAddr ? -1 : FlowDataFloor(store));
  if (rowLimit >= 1 && (kind == kFlowHeatExporter || kind == kFlowHeatAddr))
    BuildRows(&r, rowLimit);
  r.ok = true;
  return 0;
}

void BuildFlowWeekCells(const std::vector<FlowSeriesRow> &rows, bool remote,
                        int64_t from, int64_t to, FlowHeatResult *result) {
  bool derived = false;
  std::map<int64_t, int64_t> hours;
  for (const FlowSeriesRow &row : rows) {
    if (row.origin > 0)
      remote = true;
    if (row.origin == 2)
      derived = true;
    const int64_t h = FloorTo(row.ts, 3600);
    if (h >= from && h < to)
      hours[h] += row.a;
  }
  std::vector<FlowWeekCell> cells(168);
  std::vector<int32_t> norec(168, 0), nobs(168, 0);
  for (int i = 0; i < 168; ++i) {
    cells[i].dow = i / 24 + 1;
    cells[i].hour = i % 24;
  }
  const bool known = result->coverage_known != 0 && !remote;
  for (int64_t t = from; t < to; t += 3600) {
    const int i = FlowHourOfWeek(t, LocalUtcOffset(t));
    if (i < 0 || i > 167)
      continue;
    FlowWeekCell &c = cells[i];
    ++c.samples;
    auto it = hours.find(t);
    if (it != hours.end()) {
      ++c.n_rec;
      c.sum += it->second;
      continue;
    }
    const std::string why =
        FlowCellGapReason(known, result->gaps.data(), result->gaps.size(), t,
                          3600, result->history_start);
    if (why == "norec")
      ++norec[i];
    if (why == "nobs")
      ++nobs[i];
    if (why == "prehist")
      ++c.n_pre;
  }
  for (int i = 0; i < 168; ++i) {
    FlowWeekCell &c = cells[i];
    c.n_obs = c.n_rec + (remote ? 0 : norec[i]);
    c.avg = c.n_rec > 0 ? c.sum / c.n_rec : 0;
    if (c.n_rec > 0)
      c.status = "value";
    else if (remote || result->coverage_known == 0)
      c.status = "unknown";
    else if (norec[i] > 0)
      c.status = "norec";
    else if (nobs[i] == 0)
      c.status = "prehist";
    else
      c.status = "nobs";
  }
  result->week = std::move(cells);
  result->week_remote = remote;
  result->derived = derived;
}

void FoldFlowHeatApps(FlowStore *store, FlowHeatResult *r, int64_t since) {
  if (r->pbid != 0 && store != nullptr) {
    std::set<int64_t> ids;
    bool read = false;
    store->RunFigureQuery([&](sqlite3 *db) {
      FigureStatement st(db, "SELECT DISTINCT pbid FROM nv_flow_summary WHERE "
                             "period_start >= ? ORDER BY pbid");
      if (!st)
        return -1;
      st.Int(since);
      read = st.Rows([&](sqlite3_stmt *s) { ids.insert(FigureInt(s, 0)); });
      return read ? 0 : -1;
    });
    if (read)
      r->summaries = r->pbid < 0 ? !ids.empty() : ids.count(r->pbid) > 0;
  }
  auto keyOf = [](const FlowHeatCell &c) {
    return FlowAppKey{c.app, c.proto, c.port, c.cls};
  };
  std::map<FlowAppKey, int64_t,
           bool (*)(const FlowAppKey &, const FlowAppKey &)>
      bytes(FlowAppKeyLess);
  for (const FlowHeatCell &c : r->cells)
    bytes[keyOf(c)] += c.a;
  if (bytes.size() <= 10) {
    r->apps_folded = 0;
    return;
  }
  std::vector<std::pair<FlowAppKey, int64_t>> order(bytes.begin(), bytes.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto &x, const auto &y) {
                     if (x.second != y.second)
                       return x.second > y.second;
                     return FlowAppKeyLess(x.first, y.first);
                   });
  std::set<FlowAppKey, bool (*)(const FlowAppKey &, const FlowAppKey &)> kept(
      FlowAppKeyLess);
  for (size_t i = 0; i < 10; ++i)
    kept.insert(order[i].first);
  r->apps_folded = static_cast<int64_t>(order.size()) - 10;
  std::vector<FlowHeatCell> out;
  std::map<int64_t, size_t> otherAt;
  for (FlowHeatCell &c : r->cells) {
    if (kept.count(keyOf(c))) {
      out.push_back(std::move(c));
      continue;
    }
    auto it = otherAt.find(c.t);
    if (it == otherAt.end()) {
      FlowHeatCell o = std::move(c);
      o.app.clear();
      o.proto = o.port = o.cls = 0;
      o.other = 1;
      otherAt.emplace(o.t, out.size());
      out.push_back(std::move(o));
    } else {
      FlowHeatCell &o = out[it->second];
      o.a += c.a;
      o.b += c.b;
      o.minutes = std::max(o.minutes, c.minutes);
      o.period = std::max(o.period, c.period);
      o.origin = std::max(o.origin, c.origin);
    }
  }
  std::stable_sort(
      out.begin(), out.end(), [](const FlowHeatCell &x, const FlowHeatCell &y) {
        return std::tie(x.t, x.other, x.app, x.proto, x.port, x.cls) <
               std::tie(y.t, y.other, y.app, y.proto, y.port, y.cls);
      });
  r->cells = std::move(out);
}
