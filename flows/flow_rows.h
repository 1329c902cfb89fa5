// The rows the flow store's figure queries answer and the rows a remote
// probe's summary batch hands in. Plain records; the queries are FlowStore's
// (flows/figures/).
#pragma once

#include <cstdint>
#include <string>

// One talker, conversation, DSCP or talker-series row. A talker row carries
// its address in src; ts is set by the series rows only; label is left
// empty by the store.
struct FlowFigureRow {
  int64_t ts = 0;
  std::string label;
  std::string src;
  std::string dst;
  uint16_t dst_port = 0;
  uint8_t proto = 0;
  uint8_t dscp = 0;
  int64_t bytes = 0;
  int64_t packets = 0;
};
FlowFigureRow FlowFigureRowInit();

// One address's traffic as its exporters saw it: how many saw it, and the
// figure of the one that saw the most (the others repeat some of it).
struct FlowTalkerSplit {
  int32_t exporters = 0;
  std::string busiest;
  int64_t bytes = 0;
  int64_t packets = 0;
};

// The stored conversations of one address in a window.
struct FlowConversationTotals {
  int64_t conversations = 0;
  int64_t bytes = 0;
  int64_t sentBytes = 0;  // those whose source is the address
};

// One cell of a series: a step start and the key of its row shape (interface,
// exporter, DSCP or application). a and b are bytes in and out for
// interface rows, else bytes and packets; period is the length of one period
// of the source (60, 3600 or a summary period); origin 0 this server, 1 a
// remote probe's raw flows, 2 a remote probe's summaries.
struct FlowSeriesRow {
  int64_t ts = 0;
  std::string exporter;
  int32_t if_index = 0;
  uint8_t dscp = 0;
  int64_t a = 0;
  int64_t b = 0;
  int32_t minutes = 0;
  int32_t period = 0;
  int32_t origin = 0;
  std::string app;
  uint16_t port = 0;
  uint8_t proto = 0;
  uint8_t cls = 0;
};
FlowSeriesRow FlowSeriesRowCopy(const FlowSeriesRow& row);

// One minute (or summary period) of one exporter's interface.
struct FlowIfaceRow {
  int64_t ts = 0;
  std::string exporter;
  int32_t if_index = 0;
  int64_t in_bytes = 0;
  int64_t out_bytes = 0;
};

// One row of a remote probe's summary batch; kind 1 talker (a), 2
// conversation (a to b), 3 interface, 4 DSCP.
struct FlowSummaryRow {
  int32_t kind = 0;
  std::string exporter_ip;
  std::string a;
  std::string b;
  uint8_t proto = 0;
  uint16_t dst_port = 0;
  uint8_t dscp = 0;
  uint32_t if_index = 0;
  int64_t bytes = 0;
  int64_t packets = 0;
  int64_t out_bytes = 0;
};

// One application total. exporter is the query's exporter filter; cls the
// application class 0 to 3, or 4 for a minute's smaller applications taken
// together; minutes the minutes with traffic.
struct FlowAppRow {
  std::string exporter;
  std::string app;
  uint16_t port = 0;
  uint8_t proto = 0;
  uint8_t cls = 0;
  int64_t bytes = 0;
  int64_t packets = 0;
  int64_t minutes = 0;
};
