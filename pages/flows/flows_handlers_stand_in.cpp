// The stand-ins of the flows handlers this program does not contain yet:
// the heat maps and the enabling of a flow source. Each answers 503 with the
// sentence that it is not built yet; each goes when its handler arrives.
#include <cstdio>

#include "pages/flows/flows_handlers.h"
#include "service/not_built.h"
#include "web/server/web_request.h"

int AnswerFlowsNotBuilt(CWebRequest* request, const char* what) {
  LogNotBuiltOnce("web", what);
  char body[160];
  const int n = snprintf(body, sizeof body, "%s: not built into this program yet\n", what);
  return request->SendHtmlStatus(body, n, 503);
}

int GetFlowHeat(CWebRequest* request, CDBU*, FlowStore*) { return AnswerFlowsNotBuilt(request, "the flow heat maps"); }
