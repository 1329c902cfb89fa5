// What the flow figures share: the query parameters of a figure request
// with their defaults, the reading of a figure by the probe selector (this
// site, one remote probe, every site) with the merge of its two reads, and
// the rows of the interfaces, receiver and sites answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flows/flow_rows.h"

class CWebRequest;
class FlowStore;

// "since" (now - 3600; below 0 is 0), "limit" (20; below 1 is 20),
// "pbid" (0), "exporter" (all). Numbers are signed decimals; an absent or
// empty parameter takes its default.
struct nv_flow_figure_args_t {
  int64_t now = 0;
  int64_t since = 0;
  int32_t limit = 20;
  int64_t pbid = 0;
  std::string exporter;
};
nv_flow_figure_args_t ReadFlowFigureArgs(CWebRequest* request, int64_t now);
// A number parameter as a signed decimal, fallback when absent or empty.
int64_t FlowQueryNumber(CWebRequest* request, const char* name, int64_t fallback);

// One read of a figure for a probe id: rows appended to out, -1 on failure.
using FlowRowsRead = std::function<int(int64_t probe, std::vector<FlowFigureRow>* out)>;
using FlowRowsMerge = void (*)(std::vector<FlowFigureRow>* rows, const std::vector<FlowFigureRow>& more);
// Selector 0: the minute rows of this site; above 0: the probe's summaries,
// then its forwarded minute rows merged in; below 0: the minute rows of
// every site, then every probe's summaries merged in. false when the
// deciding read failed (the summary read above 0, the minute read else).
bool ReadFlowRowsBySelector(int64_t pbid, const FlowRowsRead& minute, const FlowRowsRead& summary,
                            FlowRowsMerge merge, std::vector<FlowFigureRow>* rows);

// One interface point of the interfaces figure.
struct nv_flow_iface_point_t {
  int64_t t = 0;
  std::string exporter;
  int32_t if_index = 0;
  int64_t in = 0;
  int64_t out = 0;
};

// A remote probe as the receiver answer lists it.
struct nv_flow_receiver_probe_t {
  int64_t pbid = 0;
  std::string name;
  std::string status;
  std::string health;  // "{}" when none is stored
};

// A site of the sites figure.
struct nv_flow_site_t {
  int64_t pbid = 0;
  std::string name;
  std::string status;
  int64_t flow = 0;  // flow_enable, 0 when NULL
};
