// The flow figure APIs of the flows controller. Until they are built each
// answers 503 with the sentence that it is not built yet.
#include "pages/flows/flows_controller.h"
#include "pages/flows/flows_handlers.h"

int CWGUIModelViewControllerNV_Flows::ApiTalkers(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow talkers figure");
}
int CWGUIModelViewControllerNV_Flows::ApiConversations(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow conversations figure");
}
int CWGUIModelViewControllerNV_Flows::ApiTalker(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow talker figure");
}
int CWGUIModelViewControllerNV_Flows::ApiDscp(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow DSCP figure");
}
int CWGUIModelViewControllerNV_Flows::ApiIfaces(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow interfaces figure");
}
int CWGUIModelViewControllerNV_Flows::ApiReceiver(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow receiver status");
}
int CWGUIModelViewControllerNV_Flows::ApiSites(CWebRequest* request) {
  return AnswerFlowsNotBuilt(request, "the flow sites figure");
}
