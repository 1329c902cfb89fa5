// The stand-ins of the flows handlers this program does not contain yet:
// the heat maps, the enabling of a flow source, the exporter overrides, the
// application rules and the flow collection settings' read and save. Each
// answers 503 with the sentence that it is not built yet; each goes when
// its handler arrives.
#include <cstdio>

#include "pages/flows/flows_controller.h"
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

int PostFlowEnable(CWebRequest* request, CDBU*, int64_t) {
  return AnswerFlowsNotBuilt(request, "the enabling of flow sources");
}

int PostExporterCollect(CWebRequest* request, CDBU*, int64_t) {
  return AnswerFlowsNotBuilt(request, "the exporter collection switch");
}

int PostExporterSampling(CWebRequest* request, CDBU*, int64_t) {
  return AnswerFlowsNotBuilt(request, "the exporter sampling override");
}

int PostFlowAppRule(CWebRequest* request, CDBU*, FlowStore*, int64_t) {
  return AnswerFlowsNotBuilt(request, "the flow application rules");
}

int CWGUIModelViewControllerNV_Flows::GetFlowSettings(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow collection settings");
}

int CWGUIModelViewControllerNV_Flows::PostFlowSettingsSave(CWebRequest* request, int64_t) {
  return AnswerFlowsNotBuilt(request, "the flow collection settings save");
}
