// The coverage paragraphs sentence by sentence, and the formatting helpers
// of the report answers.
#include "reports/texts/report_texts.h"

#include <cctype>
#include <cstdarg>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "inventory/catalog/operator_texts.h"
#include "reports/api/report_query.h"
#include "history/coverage/watch_coverage_cache.h"
#include "service/text/utf16_units.h"
#include "web/server/web_request.h"
#include "web/format/csv_cell.h"
#include "web/format/time_text.h"

namespace {

constexpr const char kProduct[] = "Norvane";
constexpr double kTargetPct = 99.9;

int64_t NowOr(int64_t now) { return now > 0 ? now : static_cast<int64_t>(time(nullptr)); }

std::string D(int64_t seconds) { return FormatDurationShort(seconds); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// " Norvane itself was not observing for D of the period" and its split.
std::string NotObservingClause(int64_t gap, int64_t blind) {
  std::string s = std::string(" ") + kProduct + " itself was not observing for " + D(gap) + " of the period";
  if (blind <= 0) return s + " (stopped or stalled)";
  int64_t stopped = gap - blind;
  if (stopped < 0) stopped = 0;
  if (stopped <= 0) return s + " (network-blind)";
  return s + " (" + D(stopped) + " stopped or stalled, " + D(blind) + " network-blind)";
}

const char* Plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

void ReportCoverageFactsClear(ReportCoverageFacts* facts) {
  if (facts) *facts = ReportCoverageFacts{};
}

int64_t JudgedSeconds(const ReportCoverageFacts& f) {
  return f.judged_from > 0 && f.judged_to > f.judged_from ? f.judged_to - f.judged_from : 0;
}

int64_t PreHistorySeconds(const ReportCoverageFacts& f) {
  return f.judged_from > 0 && f.from > 0 && f.judged_from > f.from ? f.judged_from - f.from : 0;
}

std::string ObservingSentence(const ReportCoverageFacts& f) {
  const int64_t pre = PreHistorySeconds(f);
  if (f.gap_s > 0) {
    std::string s = NotObservingClause(f.gap_s, f.blind_s) + ".";
    if (pre > 0) {
      s += " A further " + D(pre) +
           " at the start of the period predates the run history or the retention horizon and is not judged "
           "either way.";
    }
    return s;
  }
  if (f.watch_since <= 0) {
    return std::string(" ") + kProduct +
           " holds no run history covering this period, so whether it was observing throughout cannot be said "
           "either way.";
  }
  const int64_t judged = JudgedSeconds(f);
  if (judged <= 0) {
    return std::string(" This period lies entirely outside ") + kProduct +
           "'s run history, so whether it was observing then cannot be said either way.";
  }
  if (pre > 0) {
    return std::string(" ") + kProduct + " was observing throughout the " + D(judged) +
           " of this period its run history covers; the first " + D(pre) +
           " predates that history or the retention horizon and cannot be verified either way.";
  }
  return std::string(" ") + kProduct + " itself was observing for the whole period.";
}

std::string AvailabilityVerdictText(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to,
                                    int64_t floor, const std::vector<AvailabilityReportRow>& rows, int64_t now) {
  const int64_t period = to - from;
  int64_t covered = 0, downtime = 0;
  unsigned measured = 0, partial = 0, noHistory = 0, unreadable = 0;
  for (const AvailabilityReportRow& r : rows) {
    if (r.avail_known) {
      ++measured;
      covered += r.covered_s;
      downtime += r.downtime_s;
      if (r.covered_s < period) ++partial;
    } else if (r.status == 2) {
      ++noHistory;
    } else {
      ++unreadable;
    }
  }
  now = NowOr(now);
  WatchCoverage coverage;
  GetWatchCoverage(db, stores, events, now, &coverage);
  int64_t blind = 0;
  const int64_t gap = coverage.UnobservedSeconds(from, to, now, floor, &blind);
  const unsigned total = static_cast<unsigned>(rows.size());
  std::string text;
  if (covered <= 0) {
    text = Format(
        "VERDICT: no availability figure for this period -- nothing was measured. %u of %u devices have no "
        "monitoring history overlapping it. This is not a clean period; it is an unmeasured one.",
        noHistory, total);
  } else {
    const double x = static_cast<double>(covered - downtime) * 100.0 / static_cast<double>(covered);
    const bool provisional = partial > 0 || noHistory > 0 || unreadable > 0 || gap > 0;
    text = Format("VERDICT: fleet uptime %.2f%% over %u measured device%s, against a %.1f%% target -- %s.%s", x,
                  measured, measured == 1 ? "" : "s", kTargetPct, x >= kTargetPct ? "MET" : "MISSED",
                  provisional ? " PROVISIONAL: the period was not fully measured -- see COVERAGE below and the "
                                "coverage column in the table; this is a verdict on the measured span, not on "
                                "the whole period."
                              : "");
  }
  text += "\n";
  const double c = period > 0 && total > 0
                       ? static_cast<double>(covered) * 100.0 / (static_cast<double>(total) * static_cast<double>(period))
                       : 0.0;
  text += Format(
      "COVERAGE: %.0f%% of this period's device-seconds were measured (%u of %u devices measured, %u of them for "
      "part of the period only, %u with no monitoring history, %u whose history could not be read).",
      c, measured, total, partial, noHistory, unreadable);
  if (gap > 0) text += NotObservingClause(gap, blind) + "; that time is neither uptime nor downtime.";
  text += "\n";
  return text;
}

std::string MeasuredParagraph(const ReportCoverageFacts& f) {
  if (!f.has_poll_store) {
    return "MEASURED: this server has no poll store, so nothing below was measured." + ObservingSentence(f) + "\n";
  }
  if (f.sensor_rows <= 0) {
    return "MEASURED: no sensor produced a sample in this period -- an absence of measurement, not a set of "
           "healthy readings." +
           ObservingSentence(f) + "\n";
  }
  std::string s = Format(
      "MEASURED: %lld sensor row%s produced samples in this period (%lld shown below); %lld of them %s STALE -- the "
      "last sample is older than 3x that row's own interval, so its value is as of the time beside it, not "
      "current. %lld carr%s a cov%% figure; the rest have no configured interval to be measured against and read "
      "n/a, which is not 0%%.",
      static_cast<long long>(f.sensor_rows), Plural(f.sensor_rows, "", "s"),
      static_cast<long long>(f.sensor_rows_shown), static_cast<long long>(f.stale_rows),
      Plural(f.stale_rows, "is", "are"), static_cast<long long>(f.cov_rows), Plural(f.cov_rows, "ies", "y"));
  s += ObservingSentence(f);
  if (f.gap_s > 0) s += " No sample was taken then, so every count below is short by that time.";
  return s + "\n";
}

std::string CollectorCoverageParagraph(const ReportCoverageFacts& f) {
  if (!f.flow_active) {
    return "COLLECTOR COVERAGE: flow collection is not active on this server, so this period was not measured at "
           "all -- the emptiness below is this server's, not the network's.\n";
  }
  const int64_t judged = JudgedSeconds(f);
  const int64_t pre = PreHistorySeconds(f);
  const bool ceiling = f.flow_ceiling > 0 && f.flow_ceiling > f.from;
  const bool allRemoved = ceiling && f.flow_ceiling >= f.to;
  std::string s;
  if (judged > 0) {
    const int64_t observed = judged - f.gap_s > 0 ? judged - f.gap_s : 0;
    const double pct = static_cast<double>(observed) * 100.0 / static_cast<double>(judged);
    if (pre <= 0) {
      s = Format(
          "COLLECTOR COVERAGE: the flow collector could receive for at most %.0f%% of this period (%s of %s); it "
          "receives nothing while %s is not observing, so the byte and packet totals below cover only that share.",
          pct, D(observed).c_str(), D(judged).c_str(), kProduct);
    } else {
      s = Format(
          "COLLECTOR COVERAGE: the flow collector could receive for at most %.0f%% of the %s of this period %s's "
          "run history covers (%s of %s); the first %s predates that history and is not judged at all, so the "
          "byte and packet totals below cover an unknown share of the period.",
          pct, D(judged).c_str(), kProduct, D(observed).c_str(), D(judged).c_str(), D(pre).c_str());
    }
    if (ceiling) s += " The storage ceiling (Settings > Flow collection) removed the flow history before that part.";
  } else if (allRemoved) {
    s = "COLLECTOR COVERAGE: the storage ceiling (Settings > Flow collection) removed this server's flow history "
        "for this period, so what share of it the flow collector received cannot be stated, and nothing below is "
        "a measurement of the period.";
  } else {
    s = std::string("COLLECTOR COVERAGE: this period lies outside ") + kProduct +
        "'s run history, so what share of it the flow collector could receive cannot be stated at all -- the byte "
        "and packet totals below are not a measurement of the period.";
    if (ceiling) {
      s += " The storage ceiling (Settings > Flow collection) removed this server's flow history before " +
           LocalMinuteText(f.flow_ceiling) + ".";
    }
  }
  if (judged > 0 || !allRemoved) s += ObservingSentence(f);
  if (f.flow_rows <= 0) {
    if (allRemoved) {
      s += " No flow history is kept for this period, so the emptiness below says nothing about the network.";
    } else if (ceiling) {
      s += " No flow export is on record for the part of this period the flow history still holds; the coverage "
           "figure above is what says whether that can be read as a quiet network.";
    } else {
      s += " No flow export arrived in this period; the coverage figure above is what says whether that can be "
           "read as a quiet network.";
    }
  }
  if (f.minute_start > 0) {
    s += " " + FlowDetailNote(LocalMinuteText(f.hour_start), LocalMinuteText(f.minute_start), false);
  }
  return s + "\n";
}

std::string ServiceObservingParagraph(const ReportCoverageFacts& f) {
  std::string s;
  if (f.gap_s > 0) {
    s = "SERVICE NOT OBSERVING:" + ObservingSentence(f) +
        " RECEIVERS OFFLINE: the syslog, trap and Windows-event receivers were offline for that time and no "
        "notification could be attempted then, so the counts below cover only the observed part of the period "
        "and a low count is not evidence of a quiet one.";
  } else if (f.watch_since > 0 && f.judged_from > 0 && f.judged_to > f.judged_from && PreHistorySeconds(f) <= 0) {
    s = "SERVICE OBSERVING:" + ObservingSentence(f) +
        " The receivers were up for it, so the counts below are over a fully observed period.";
  } else {
    s = "SERVICE OBSERVING UNKNOWN:" + ObservingSentence(f) +
        " Whether the receivers were up for that time is not on record, so the counts below are NOT over a period "
        "known to be observed: a low count is not evidence of a quiet one.";
  }
  s += Format(" COUNTED: %lld event%s, and %lld notification%s delivered (%lld failed, %lld queued).",
              static_cast<long long>(f.events), Plural(f.events, "", "s"), static_cast<long long>(f.sent),
              Plural(f.sent, "", "s"), static_cast<long long>(f.failed), static_cast<long long>(f.queued));
  return s + "\n";
}

std::string FlowDetailNote(const std::string& a, const std::string& b, bool conversations) {
  std::string s = "Top talkers and traffic classes cover the period from " + a + ": hourly totals before " + b +
                  " and the flow history after it (the Flow history setting); before " + b +
                  " a talker's total counts only the hours in which it was among the busiest talkers, so it is a "
                  "lower bound.";
  if (conversations) s += " Conversations cover the flow history since " + b + ".";
  return s;
}

std::string ReportWatchFragment(CDBU* db, CTsdbStoreSet* stores, CEventStore* events, int64_t from, int64_t to,
                                int64_t floor, WatchGap* gap, int64_t now) {
  WatchGap g;
  WatchGapInit(&g);
  WatchGapSummary(db, stores, events, from, to, NowOr(now), floor, &g);
  if (gap) *gap = g;
  return ",\"watch\":{\"since\":" + Int64ToText(g.since) + ",\"gap_s\":" + Int64ToText(g.gap_s) +
         ",\"blind_s\":" + Int64ToText(g.blind_s) + "}";
}

void CsvAppendField(const std::string& field, std::string* line) { line->append(CsvCell(field)); }

std::string JsonNumberOrNull(double value) {
  if (std::isnan(value) || value > DBL_MAX || value < -DBL_MAX) return "null";
  char buffer[64];
  if (value > 1e15 || value < -1e15) {
    snprintf(buffer, sizeof buffer, "%.17g", value);
  } else {
    snprintf(buffer, sizeof buffer, "%.2f", value);
  }
  return buffer;
}

std::string FormatDurationShort(int64_t seconds) {
  char buffer[48];
  if (seconds < 0 || seconds < 60) {
    snprintf(buffer, sizeof buffer, "%llds", static_cast<long long>(seconds));
  } else if (seconds >= 3600) {
    snprintf(buffer, sizeof buffer, "%.1fh", static_cast<double>(seconds) / 3600.0);
  } else {
    snprintf(buffer, sizeof buffer, "%lldm", static_cast<long long>(seconds / 60));
  }
  return buffer;
}

std::string LocalMinuteText(int64_t unixSeconds) { return LocalTimeText(unixSeconds, kTimeYearMinute); }

int64_t QueryInt64(const CWebRequest* request, const char* name, int64_t fallback) {
  return ParseQueryInt64(request ? request->QueryVar(name) : nullptr, fallback);
}

bool ReportNameFits(const std::string& name) { return Utf16Length(name) <= kReportNameMaxUnits; }

std::string ReportNameTooLong() { return TooLongMessage("report name", kReportNameMaxUnits); }
