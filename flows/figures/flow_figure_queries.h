// CFlowFigures: the figure queries over a flow store's file: the minute
// tables' talkers, conversations, interfaces and DSCP totals, the remote
// probes' summaries, the series by step and hour, and the totals across
// the hourly history. Each runs on the store's read-only figure connection
// (FlowStore::RunFigureQuery), never under the writer lock unless that
// connection could not be opened. Not the store, its write path or its
// retention (flows/flow_store.h), nor the statement builders and row
// runners the queries share (flow_figures.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flows/flow_rows.h"

class FlowStore;

// Each query answers the rows in its output vector after the call (rows the
// caller put there count; the vector is appended to) or -1. Windows are
// [from, to), to 0 or below open; probe below 0 every source, 0 this
// server's own rows, above 0 one remote probe (the summary queries: 0 or
// below every probe); an empty exporter is every exporter; a limit of 0 or
// less is 20. A value to make where the figures are wanted: it holds only
// the store, which must outlive it.
class CFlowFigures {
 public:
  explicit CFlowFigures(FlowStore* store) : store_(store) {}

  int TopTalkers(int64_t from, const std::string& exporter, int limit, std::vector<FlowFigureRow>* out, int64_t to,
                 int64_t probe);
  int TopConversations(int64_t from, const std::string& exporter, int limit, std::vector<FlowFigureRow>* out,
                       int64_t to, int64_t probe);
  int InterfaceSeries(int64_t from, const std::string& exporter, std::vector<FlowIfaceRow>* out, int64_t to,
                      int64_t probe);
  // From the window start on, no upper bound; the 30 biggest conversations.
  int TalkerSeries(const std::string& address, int64_t from, const std::string& exporter,
                   std::vector<FlowFigureRow>* out, int64_t probe);
  int TalkerConversations(const std::string& address, int64_t from, const std::string& exporter, int,
                          std::vector<FlowFigureRow>* out, int64_t probe);
  // All the address's stored conversations of the window: their number,
  // their bytes, and the bytes of those it sent. -1 on a failed read.
  int TalkerConversationTotals(const std::string& address, int64_t from, const std::string& exporter,
                               int64_t probe, FlowConversationTotals* out);
  // The talkers' minute rows by exporter: per address the number of
  // exporters that saw it and the busiest one's figure. -1 on a failed read.
  int TalkerExporterSplit(const std::vector<std::string>& addresses, int64_t from, int64_t probe,
                          std::map<std::string, FlowTalkerSplit>* out);
  int DscpTotals(int64_t from, const std::string& exporter, std::vector<FlowFigureRow>* out, int64_t to,
                 int64_t probe);
  // This server's own talkers of a window (from on, probe 0), read once:
  // into top what TopTalkers answers for the limit; into all (when not
  // null) what TopTalkersAllSources answers, with the window's total bytes
  // and distinct talkers; into split (when not null and the exporter is
  // empty) what TalkerExporterSplit answers for the talkers put in top
  // (empty where that statement would fail: a sum per exporter beyond 64
  // bits). The rows in top after the call, or -1 on a failed read.
  int ServerTalkerWindow(int64_t from, const std::string& exporter, int limit, std::vector<FlowFigureRow>* top,
                         std::vector<FlowFigureRow>* all, int64_t* totalBytes, int64_t* totalTalkers,
                         std::map<std::string, FlowTalkerSplit>* split);

  int SummaryTopTalkers(int64_t probe, int64_t from, const std::string& exporter, int limit,
                        std::vector<FlowFigureRow>* out);
  int SummaryTopConversations(int64_t probe, int64_t from, const std::string& exporter, int limit,
                              std::vector<FlowFigureRow>* out);
  // Periods wholly inside [from, to) when to > 0.
  int SummaryInterfaceSeries(int64_t probe, int64_t from, const std::string& exporter, std::vector<FlowIfaceRow>* out,
                             int64_t to);
  int SummaryDscpTotals(int64_t probe, int64_t from, const std::string& exporter, std::vector<FlowFigureRow>* out);
  int SummaryTalkerSeries(int64_t probe, const std::string& address, int64_t from, const std::string& exporter,
                          std::vector<FlowFigureRow>* out);
  int SummaryTalkerConversations(int64_t probe, const std::string& address, int64_t from,
                                 const std::string& exporter, int, std::vector<FlowFigureRow>* out);

  // Series by step (step <= 0: -1): the minute tables, the summaries and the
  // hourly history; answer the rows appended or -1.
  int StepSeriesIface(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                      std::vector<FlowSeriesRow>* out);
  int StepSeriesExporter(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                         std::vector<FlowSeriesRow>* out);
  int StepSeriesDscp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                     std::vector<FlowSeriesRow>* out);
  int StepSeriesApp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                    std::vector<FlowSeriesRow>* out);
  int StepSeriesTalker(const std::string& address, int64_t from, int64_t to, int64_t step,
                       const std::string& exporter, int64_t probe, std::vector<FlowSeriesRow>* out);
  int SummaryStepSeriesIface(int64_t probe, int64_t from, int64_t to, int64_t step, const std::string& exporter,
                             std::vector<FlowSeriesRow>* out);
  int SummaryStepSeriesExporter(int64_t probe, int64_t from, int64_t to, int64_t step, const std::string& exporter,
                                std::vector<FlowSeriesRow>* out);
  int SummaryStepSeriesDscp(int64_t probe, int64_t from, int64_t to, int64_t step, const std::string& exporter,
                            std::vector<FlowSeriesRow>* out);
  int SummaryStepSeriesTalker(int64_t probe, const std::string& address, int64_t from, int64_t to, int64_t step,
                              const std::string& exporter, std::vector<FlowSeriesRow>* out);
  int HourSeriesIface(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                      std::vector<FlowSeriesRow>* out);
  int HourSeriesDscp(int64_t from, int64_t to, int64_t step, const std::string& exporter, int64_t probe,
                     std::vector<FlowSeriesRow>* out);

  // Totals across the hour part [hourFrom, hourTo) of the hourly history and
  // the minute part [minuteFrom, to). The merging ones (WithHours on the
  // caller's rows) answer the groups found in the hourly history, or a
  // negative value with the rows unchanged.
  int DscpTotalsWithHours(int64_t hourFrom, int64_t hourTo, const std::string& exporter, int64_t probe,
                          std::vector<FlowFigureRow>* rows);
  // This server's own talkers only.
  int TopTalkersWithHours(int64_t hourFrom, int64_t hourTo, int64_t minuteFrom, int64_t to,
                          const std::string& exporter, int limit, std::vector<FlowFigureRow>* out);
  // Up to 5000 talkers, with the probes' talker summaries unless probe is 0;
  // the window's total bytes and distinct talkers (either pointer may be
  // null). The int has no effect.
  int TopTalkersAllSources(int64_t hourFrom, int64_t hourTo, int64_t minuteFrom, int64_t to,
                           const std::string& exporter, int64_t probe, int, std::vector<FlowFigureRow>* out,
                           int64_t* totalBytes, int64_t* totalTalkers);
  int AppTotals(int64_t from, const std::string& exporter, std::vector<FlowAppRow>* out, int64_t to, int64_t probe);
  int AppTotalsWithHours(int64_t hourFrom, int64_t hourTo, const std::string& exporter, int64_t probe,
                         std::vector<FlowAppRow>* rows);

  // The earliest time with application figures: 0 none, -1 on failure.
  int64_t AppHistoryStart();

 private:
  FlowStore* store_;
};
