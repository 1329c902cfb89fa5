// The events CSV.
#include "pages/events/events_csv.h"

#include <algorithm>

#include "alerts/incidents/severity_words.h"
#include "web/format/csv_cell.h"

void WriteEventsCsv(std::string* out, const std::vector<EventStreamRow>& rows, const EventTimelineSummary& summary) {
  if (!out) return;
  std::vector<EventStreamRow> all = rows;
  for (const TimelineGap& gap : summary.gaps) {
    EventStreamRow r;
    r.time = gap.end;
    r.tag = "MONITOR";
    r.title = "Norvane was not observing " + ClockMinuteText(gap.start) + "–" + ClockMinuteText(gap.end) + " (" +
              DurationText(gap.end - gap.start) + (gap.blind ? ", network-blind" : "") +
              ") — no event could be recorded in this stretch";
    all.push_back(std::move(r));
  }
  std::stable_sort(all.begin(), all.end(), EventRowNewer);
  out->clear();
  out->reserve(64 + all.size() * 96);
  *out += "ts,type,severity,message,device,site,ticket\r\n";
  for (const EventStreamRow& r : all) {
    *out += std::to_string(r.time);
    *out += ',';
    *out += r.tag;
    *out += ',';
    if (r.severity >= 0) *out += SyslogSeverityWord(r.severity);
    *out += ',';
    *out += CsvCell(r.title);
    *out += ',';
    *out += CsvCell(r.device);
    *out += ',';
    *out += CsvCell(r.site);
    *out += ',';
    if (r.aid > 0) *out += "NV-" + std::to_string(r.aid);
    *out += "\r\n";
  }
  if (summary.storeState < 1) {
    *out += "# note: event store unavailable -- received events (TRAP / SYSLOG / WINEVENT / FLOW) and state changes "
            "are NOT in this export\r\n";
  }
  if (summary.truncated) {
    *out += "# note: store rows capped at " + std::to_string(kTimelineEventCap) +
            " (newest first) -- older received/state rows in this range are NOT in this export; narrow the range\r\n";
  }
  const int64_t kept = summary.HistoryKeptSince();
  if (summary.historyStart > 0 && kept > summary.from) {
    *out += "# note: service run history begins " + std::to_string(kept) +
            " -- the earlier part of this range cannot be checked for observation gaps, so the absence of MONITOR "
            "rows there is not evidence that anything was being recorded\r\n";
    if (kept > summary.historyStart) {
      *out += "# note: run history older than that has been purged (retention), not lost to a stopped service\r\n";
    }
  }
}
