// The text reports: the builder, the line and number helpers, the notice
// and the availability, sensors and digest sections.
#include "reports/texts/text_report.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "history/coverage/watch_coverage_cache.h"
#include "service/text/utf8_cut.h"
#include "storage/dbu/dbu.h"
#include "web/format/time_text.h"

namespace {

int64_t NowOf(const TextReportContext& c) { return c.now > 0 ? c.now : static_cast<int64_t>(time(nullptr)); }

std::string Duration(int64_t seconds) { return FormatDurationShort(seconds); }

std::string DashOrDuration(int64_t seconds) { return seconds == 0 ? std::string("-") : Duration(seconds); }

const char* Words(size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

int64_t PeriodSeconds(const std::string& period) {
  if (period == "weekly") return 604800;
  if (period == "monthly") return 2592000;
  return 86400;
}

void AppendReportLine(std::string* body, const char* format, ...) {
  char buffer[512];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    body->append(buffer, static_cast<size_t>(n));
  } else if (n > 0) {
    // cut at 511 bytes, backed to the start of a character that would not fit
    std::string whole(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(whole.data(), whole.size(), format, again);
    whole.resize(static_cast<size_t>(n));
    body->append(whole, 0, Utf8CutLength(whole, sizeof buffer - 1));
  }
  va_end(again);
  body->push_back('\n');
}

std::string ReportColumn(const std::string& text, size_t width) {
  std::string out = text.size() > width ? CutUtf8(text, width) : text;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string ReportTimeText(int64_t unixSeconds) { return LocalTimeText(unixSeconds, kTimeYearMinute); }

std::string ReportBytesText(uint64_t bytes) {
  char buffer[48];
  if (bytes < 1024) {
    snprintf(buffer, sizeof buffer, "%llu %s", static_cast<unsigned long long>(bytes), "B");
    return buffer;
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int unit = -1;
  while (unit < 3 && (unit < 0 || v >= 1024.0)) {
    v /= 1024.0;
    ++unit;
  }
  snprintf(buffer, sizeof buffer, "%.1f %s", v, kUnits[unit]);
  return buffer;
}

std::string ReportShareText(double part, double total) {
  char buffer[48];
  snprintf(buffer, sizeof buffer, "%.1f%%", total > 0 ? part * 100.0 / total : 0.0);
  return buffer;
}

int CollectReportScheduleRows(void* user, void* row, const unsigned long* lengths, int columns) {
  if (columns < 13) return 0;
  ReportSchedule s;
  s.rsid = CDBU::ColumnInt64(row, 0);
  s.rname = CDBU::ColumnText(row, lengths, 1);
  s.rtype = CDBU::ColumnText(row, lengths, 2);
  s.period = CDBU::ColumnText(row, lengths, 3);
  s.at_hour = static_cast<int32_t>(CDBU::ColumnInt64(row, 4));
  s.dow = static_cast<int32_t>(CDBU::ColumnInt64(row, 5));
  s.dom = static_cast<int32_t>(CDBU::ColumnInt64(row, 6));
  s.did = CDBU::ColumnInt64(row, 7);
  s.ncid = CDBU::ColumnInt64(row, 8);
  s.enabled = static_cast<int32_t>(CDBU::ColumnInt64(row, 9));
  s.last_sent_at = CDBU::ColumnInt64(row, 10);
  s.ntype = CDBU::ColumnText(row, lengths, 11);
  s.nconfig = CDBU::ColumnText(row, lengths, 12);
  static_cast<std::vector<ReportSchedule>*>(user)->push_back(std::move(s));
  return 0;
}

void ServiceNotObservingLines(int64_t gap, int64_t blind, std::string* body) {
  if (gap <= 0) return;
  const int64_t stalled = gap - blind;
  if (stalled > 0 && blind > 0) {
    AppendReportLine(body,
                     "SERVICE NOT OBSERVING: Norvane was not observing (stopped or stalled) for %s and was "
                     "network-blind for %s of this range; that time is excluded from coverage and is neither uptime "
                     "nor downtime.",
                     Duration(stalled).c_str(), Duration(blind).c_str());
  } else if (stalled > 0) {
    AppendReportLine(body,
                     "SERVICE NOT OBSERVING: Norvane was not observing (stopped or stalled) for %s of this range; "
                     "that time is excluded from coverage and is neither uptime nor downtime.",
                     Duration(gap).c_str());
  } else {
    AppendReportLine(body,
                     "SERVICE NOT OBSERVING: Norvane was network-blind for %s of this range; that time is excluded "
                     "from coverage and is neither uptime nor downtime.",
                     Duration(blind).c_str());
  }
}

void ReportNotReadLine(const TextReportContext& context, const char* missing, std::string* body) {
  const nv_db_read_failure_t failure = DbReadFailureOf(context.db);
  if (context.reads) context.reads->Fail(context.db);
  AppendReportLine(body,
                   "PRODUCT DATABASE NOT READ: %s, so this report does not hold %s. It is not a report of a quiet "
                   "range -- the figures are missing; run it again from the reports page once the database answers.",
                   failure.reason, missing);
}

namespace {

// The run history's part of a section: its figures, or the line that says
// it could not be read (no unobserved time is then known).
WatchGap ReadWatchGap(const TextReportContext& context, int64_t from, int64_t to, int64_t floor, std::string* body) {
  WatchGap w;
  WatchGapInit(&w);
  if (WatchGapSummary(context.db, context.stores, context.events, from, to, NowOf(context), floor, &w) < 0) {
    ReportNotReadLine(context,
                      "the service's run history: time when Norvane was stopped or network-blind is not set apart "
                      "from observed time",
                      body);
  }
  return w;
}

}  // namespace

void ServiceNotObservingNotice(const TextReportContext& context, int64_t from, int64_t to, int64_t floor,
                               std::string* body, int64_t* gap, int64_t* blind, int64_t* since) {
  const WatchGap w = ReadWatchGap(context, from, to, floor, body);
  if (gap) *gap = w.gap_s;
  if (blind) *blind = w.blind_s;
  if (since) *since = w.since;
  ServiceNotObservingLines(w.gap_s, w.blind_s, body);
}

void AvailabilityTextFromRows(const std::vector<AvailabilityReportRow>& rows, int64_t from, int64_t to,
                              int64_t floor, int64_t gap, int64_t blind, int64_t since, std::string* body) {
  const int64_t length = to - from;
  const size_t fleet = rows.size();
  long long alerts = 0;
  size_t measured = 0, partial = 0, unmonitored = 0, unreadable = 0;
  int64_t covered = 0, down = 0;
  for (const AvailabilityReportRow& r : rows) {
    alerts += r.critical + r.error + r.warning;
    if (r.avail_known) {
      ++measured;
      covered += r.covered_s;
      down += r.downtime_s;
      if (r.covered_s < length) ++partial;
    } else if (r.status == 2) {
      ++unmonitored;
    } else {
      ++unreadable;
    }
  }
  if (covered > 0) {
    AppendReportLine(body, "Fleet: %zu %s, uptime %.2f%% over %zu measured device%s, %lld %s in range", fleet,
                     Words(fleet, "device", "devices"),
                     static_cast<double>(covered - down) * 100.0 / static_cast<double>(covered), measured,
                     measured == 1 ? "" : "s", alerts, Words(static_cast<size_t>(alerts), "alert", "alerts"));
  } else {
    AppendReportLine(body, "Fleet: %zu %s, uptime n/a (nothing measured in this range), %lld %s in range", fleet,
                     Words(fleet, "device", "devices"), alerts, Words(static_cast<size_t>(alerts), "alert", "alerts"));
  }
  if (unmonitored > 0) {
    AppendReportLine(body,
                     "NOT YET MONITORED: %zu of %zu devices have no monitoring history overlapping this range, so no "
                     "uptime figure is reported for them. They are not 100%% -- they are unmeasured.",
                     unmonitored, fleet);
  }
  if (unreadable > 0) {
    AppendReportLine(body,
                     "AVAILABILITY DATA UNAVAILABLE for %zu of %zu devices over this range: the event history could "
                     "not be read, so no uptime or outage figure is reported for them. This is not a clean range -- "
                     "the measurement is missing.",
                     unreadable, fleet);
  }
  if (partial > 0) {
    AppendReportLine(body,
                     "PARTIAL COVERAGE -- PROVISIONAL: %zu device%s measured for only part of this range; the coverage "
                     "column shows how much. Their uptime is computed over the measured span only and is NOT a "
                     "verdict on the whole range.",
                     partial, partial == 1 ? " was" : "s were");
  }
  ServiceNotObservingLines(gap, blind, body);
  if (gap > 0) {
    AppendReportLine(body,
                     "ALERT CLOCK: mttr/ack figures run on the alert clock and may include service downtime; the alert "
                     "counts include only alerts raised while observing (alerts can only be raised while observing), "
                     "so a quiet count here is not evidence of a quiet range.");
  }
  if (since > 0 && since > from) {
    bool before = false;
    for (const AvailabilityReportRow& r : rows) {
      if (!r.avail_known || r.covered_s <= 0 || r.monitored_since <= 0) continue;
      int64_t start = r.monitored_since;
      if (floor > start) start = floor;
      if (from > start) start = from;
      if (start < since) before = true;
    }
    if (before) {
      AppendReportLine(body,
                       "SERVICE RUN HISTORY begins %s; before that, time when Norvane was stopped cannot be separated "
                       "from monitored time and uptime may be overstated.",
                       ReportTimeText(since).c_str());
    }
  }
  AppendReportLine(body, "%s", "");
  AppendReportLine(body, "%-24s %8s %7s %9s %9s %4s %4s %4s %4s %8s", "device", "uptime", "outages", "downtime",
                   "coverage", "crit", "err", "warn", "open", "mttr");
  for (const AvailabilityReportRow& r : rows) {
    const std::string name = ReportColumn(r.display_name, 24);
    const std::string mttr = DashOrDuration(r.mttr_s);
    if (r.avail_known) {
      char coverage[32];
      snprintf(coverage, sizeof coverage, "%.0f%%",
               length > 0 ? static_cast<double>(r.covered_s) * 100.0 / static_cast<double>(length) : 0.0);
      AppendReportLine(body, "%s %7.2f%% %7d %9s %9s %4lld %4lld %4lld %4lld %8s", name.c_str(), r.uptime_pct,
                       r.outages, DashOrDuration(r.downtime_s).c_str(), coverage, static_cast<long long>(r.critical),
                       static_cast<long long>(r.error), static_cast<long long>(r.warning),
                       static_cast<long long>(r.open), mttr.c_str());
    } else {
      AppendReportLine(body, "%s %8s %7s %9s %9s %4lld %4lld %4lld %4lld %8s", name.c_str(), "n/a", "n/a", "n/a",
                       r.status == 2 ? "none" : "unread", static_cast<long long>(r.critical),
                       static_cast<long long>(r.error), static_cast<long long>(r.warning),
                       static_cast<long long>(r.open), mttr.c_str());
    }
  }
}

void AvailabilityTextReport(const TextReportContext& context, int64_t from, int64_t to, int64_t floor,
                            std::string* body, ReportCoverageFacts* facts,
                            const std::vector<AvailabilityReportRow>* given) {
  std::vector<AvailabilityReportRow> own;
  if (!given) {
    if (AvailabilityByDevice(context.db, context.events, from, to, &own, context.stores, floor, NowOf(context)) < 0 &&
        to > from) {
      // no fleet line and no table: they would read as a fleet of none
      ReportNotReadLine(context, "its devices, their uptime or their alerts", body);
      return;
    }
    given = &own;
  }
  const WatchGap w = ReadWatchGap(context, from, to, floor, body);
  if (facts) {
    facts->gap_s = w.gap_s;
    facts->blind_s = w.blind_s;
    facts->watch_since = w.since;
  }
  AvailabilityTextFromRows(*given, from, to, floor, w.gap_s, w.blind_s, w.since, body);
}

void SensorsTextFromRows(const std::vector<SensorRow>& rows, int64_t end, std::string* body,
                         ReportCoverageFacts* facts) {
  if (facts) facts->sensor_rows = static_cast<int64_t>(rows.size());
  if (rows.empty()) {
    AppendReportLine(body, "No sensor samples in this range.");
    return;
  }
  const size_t shown = rows.size() < 40 ? rows.size() : 40;
  size_t stale = 0, staleShown = 0, covRows = 0;
  std::vector<bool> isStale(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    const SensorRow& r = rows[i];
    if (r.expected_samples > 0) ++covRows;
    if (r.samples < 2 || r.last_ts <= r.first_ts) continue;
    const int64_t interval = (r.last_ts - r.first_ts) / (r.samples - 1);
    if (interval > 0 && end - r.last_ts > 3 * interval) {
      isStale[i] = true;
      ++stale;
      if (i < shown) ++staleShown;
    }
  }
  AppendReportLine(body, "%-20s %-24s %10s %10s %10s %10s %7s %6s  %s", "device", "metric", "avg", "min", "max", "last",
                   "samples", "cov%", "last at");
  for (size_t i = 0; i < shown; ++i) {
    const SensorRow& r = rows[i];
    const std::string& metric = !r.label.empty() && r.label.size() <= 24 ? r.label : r.metric;
    char cov[32];
    if (r.expected_samples <= 0) {
      snprintf(cov, sizeof cov, "n/a");
    } else {
      snprintf(cov, sizeof cov, "%.0f%%", r.coverage_pct);
    }
    const std::string lastAt = r.last_ts <= 0 ? std::string("-") : ReportTimeText(r.last_ts);
    AppendReportLine(body, "%s %s %10.2f %10.2f %10.2f %10.2f %7lld %6s  %s%s", ReportColumn(r.device, 20).c_str(),
                     ReportColumn(metric, 24).c_str(), r.avg, r.min, r.max, r.last, static_cast<long long>(r.samples),
                     cov, lastAt.c_str(), isStale[i] ? " STALE" : "");
  }
  if (covRows > 0) {
    AppendReportLine(body,
                     "cov%%: samples stored as a share of what this sensor's CONFIGURED poll interval would have "
                     "produced over the part of this range the sensor existed for. It is what tells a short count "
                     "apart from a quiet one.");
    AppendReportLine(body,
                     "cov%%: 'n/a' = no enabled parameter row (or no interval) stands behind that metric key, so there "
                     "is no denominator -- not 0%%. Over 100%% means the sensor was polled more often than its "
                     "configured interval, which is information, not an error.");
  }
  if (stale > 0) {
    AppendReportLine(body,
                     "STALE: %zu row%s whose last sample is older than 3x its sample interval before the range end; "
                     "the 'last' value there is as of the time shown, not current.",
                     stale, stale == 1 ? "" : "s");
    if (stale > staleShown) {
      AppendReportLine(body, "STALE: ...%zu of those are past the %zu rows shown here -- see /reports for the full table.",
                       stale - staleShown, shown);
    }
  }
  if (rows.size() > shown) {
    AppendReportLine(body, "... %zu more rows (see /reports for the full table)", rows.size() - shown);
  }
  if (facts) {
    facts->sensor_rows_shown = static_cast<int64_t>(shown);
    facts->stale_rows = static_cast<int64_t>(stale);
    facts->cov_rows = static_cast<int64_t>(covRows);
  }
}

void SensorsTextReport(const TextReportContext& context, int64_t did, int64_t from, int64_t to, int64_t floor,
                       std::string* body, ReportCoverageFacts* facts) {
  if (!context.stores) {
    AppendReportLine(body, "No poll data collected yet on this server.");
    return;
  }
  if (facts) facts->has_poll_store = 1;
  int64_t gap = 0, blind = 0, since = 0;
  ServiceNotObservingNotice(context, from, to, floor, body, &gap, &blind, &since);
  if (facts) {
    facts->gap_s = gap;
    facts->blind_s = blind;
    facts->watch_since = since;
  }
  if (gap > 0) {
    AppendReportLine(body,
                     "The figures below are computed over the samples that exist; no samples were taken while Norvane "
                     "was not observing, so sample counts are short by that time.");
  }
  std::vector<SensorRow> rows;
  if (SensorsReport(context.db, context.stores, did, from, to, 500, &rows) < 0 && to > from) {
    // not "No sensor samples in this range."
    ReportNotReadLine(context, "its devices or their sensors, so no sensor row is listed", body);
    return;
  }
  const int64_t now = NowOf(context);
  SensorsTextFromRows(rows, to < now ? to : now, body, facts);
}

void DigestTextFromCounts(const DigestTotals& totals, int64_t gap, std::string* body) {
  if (gap > 0) {
    AppendReportLine(body,
                     "RECEIVERS OFFLINE: the syslog, trap and Windows-event receivers were offline for %s of this range "
                     "and no notification could be attempted then; the counts below cover only the observed part, and "
                     "a low count is not evidence of a quiet range.",
                     Duration(gap).c_str());
  }
  static const char* const kKinds[8] = {"?", "syslog", "trap", "winevent", "availability", "probe", "flow", "?"};
  static const char* const kSeverities[8] = {"emerg", "alert", "crit", "error", "warning", "notice", "info", "debug"};
  AppendReportLine(body, "Events by kind:");
  for (int i = 0; i < 8; ++i) {
    if (totals.kinds[i] > 0) AppendReportLine(body, "  %-14s %8lld", kKinds[i], static_cast<long long>(totals.kinds[i]));
  }
  AppendReportLine(body, "Events by severity:");
  for (int i = 0; i < 8; ++i) {
    if (totals.severities[i] > 0) {
      AppendReportLine(body, "  %-14s %8lld", kSeverities[i], static_cast<long long>(totals.severities[i]));
    }
  }
  if (!totals.channels.empty()) {
    AppendReportLine(body, "%s", "");
    AppendReportLine(body, "Notification delivery:");
    for (const ChannelCounts& c : totals.channels) {
      AppendReportLine(body, "  %s %-8s sent %lld  failed %lld  queued %lld", ReportColumn(c.ncname, 24).c_str(),
                       c.ntype.c_str(), static_cast<long long>(c.sent), static_cast<long long>(c.failed),
                       static_cast<long long>(c.queued));
    }
  }
}

void DigestTextReport(const TextReportContext& context, int64_t from, int64_t to, int64_t floor, std::string* body,
                      ReportCoverageFacts* facts) {
  DigestTotals totals;
  DigestTotalsInit(&totals);
  // The event counts come from the event store's own files; a failure here
  // is the deliveries' read in the product database.
  const bool deliveriesRead = DigestCounts(context.db, context.eventsDbPath, from, to, &totals) >= 0 || to <= from;
  int64_t gap = 0, blind = 0, since = 0;
  ServiceNotObservingNotice(context, from, to, floor, body, &gap, &blind, &since);
  if (facts) {
    facts->gap_s = gap;
    facts->blind_s = blind;
    facts->watch_since = since;
    for (int i = 0; i < 8; ++i) facts->events += totals.kinds[i];
    for (const ChannelCounts& c : totals.channels) {
      facts->sent += c.sent;
      facts->failed += c.failed;
      facts->queued += c.queued;
    }
  }
  DigestTextFromCounts(totals, gap, body);
  if (!deliveriesRead) {
    AppendReportLine(body, "%s", "");
    ReportNotReadLine(context, "the notification deliveries of this range", body);
  }
}

int BuildTextReport(const TextReportContext& given, const ReportSchedule& schedule, int64_t from, int64_t to,
                    int64_t floor, std::string* subject, std::string* body,
                    const std::vector<AvailabilityReportRow>* rows, ReportCoverageFacts* facts) {
  CDbReadOutcome own;
  TextReportContext context = given;
  if (!context.reads) context.reads = &own;
  *subject = "[Norvane] " + schedule.rname + " (" + schedule.rtype + ")";
  AppendReportLine(body, "%s -- %s to %s", schedule.rname.c_str(), ReportTimeText(from).c_str(),
                   ReportTimeText(to).c_str());
  AppendReportLine(body, "%s", "");
  if (facts) {
    facts->filled = 1;
    facts->period_s = to - from;
  }
  if (schedule.rtype == "availability") {
    AvailabilityTextReport(context, from, to, floor, body, facts, rows);
  } else if (schedule.rtype == "sensors") {
    SensorsTextReport(context, schedule.did, from, to, floor, body, facts);
  } else if (schedule.rtype == "traffic") {
    TrafficTextReport(context, from, to, floor, body, facts);
  } else if (schedule.rtype == "digest") {
    DigestTextReport(context, from, to, floor, body, facts);
  } else {
    AppendReportLine(body, "Unknown report type '%s'.", schedule.rtype.c_str());
  }
  const int result = context.reads->Failed() ? -1 : 0;
  if (result < 0) *subject += std::string(" -- INCOMPLETE: ") + context.reads->Failure().reason;
  if (!facts) return result;
  facts->from = from;
  facts->to = to;
  if (facts->watch_since > 0) {
    int64_t judgedFrom = from;
    if (facts->watch_since > judgedFrom) judgedFrom = facts->watch_since;
    if (floor > 0 && floor > judgedFrom) judgedFrom = floor;
    if (facts->flow_ceiling > 0 && facts->flow_ceiling > judgedFrom) judgedFrom = facts->flow_ceiling;
    const int64_t now = NowOf(context);
    const int64_t end = to < now ? to : now;
    facts->judged_from = judgedFrom;
    facts->judged_to = end > judgedFrom ? end : judgedFrom;
  }
  return result;
}
