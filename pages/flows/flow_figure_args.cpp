// The flow figures' parameters, probe selector and health text.
#include "pages/flows/flow_figure_args.h"

#include <climits>

#include "pages/frame/form_read.h"
#include "pages/frame/page_routines.h"
#include "web/server/web_request.h"

int64_t FlowQueryNumber(CWebRequest* request, const char* name, int64_t fallback) {
  const char* v = request != nullptr ? request->QueryVar(name) : nullptr;
  if (v == nullptr || *v == 0) return fallback;
  return ParseDecimalInt64(v);
}

nv_flow_figure_args_t ReadFlowFigureArgs(CWebRequest* request, int64_t now) {
  nv_flow_figure_args_t a;
  a.now = now;
  a.since = FlowQueryNumber(request, "since", now - 3600);
  if (a.since < 0) a.since = 0;
  int64_t limit = FlowQueryNumber(request, "limit", 20);
  if (limit < 1) limit = 20;
  if (limit > INT32_MAX) limit = INT32_MAX;
  a.limit = static_cast<int32_t>(limit);
  a.pbid = FlowQueryNumber(request, "pbid", 0);
  a.exporter = QueryParamString(request, "exporter");
  return a;
}

bool ReadFlowRowsBySelector(int64_t pbid, const FlowRowsRead& minute, const FlowRowsRead& summary,
                            FlowRowsMerge merge, std::vector<FlowFigureRow>* rows) {
  if (pbid == 0) return minute(0, rows) >= 0;
  std::vector<FlowFigureRow> more;
  bool ok = false;
  if (pbid > 0) {
    ok = summary(pbid, rows) >= 0;
    if (minute(pbid, &more) >= 0 && !more.empty()) merge(rows, more);
  } else {
    ok = minute(-1, rows) >= 0;
    if (summary(0, &more) >= 0 && !more.empty()) merge(rows, more);
  }
  return ok;
}

