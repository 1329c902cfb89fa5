// The not-built answer of the stand-in controllers.
#include <cstdio>

#include "pages/console_controllers.h"
#include "service/not_built.h"
#include "web/server/web_request.h"

int CControllerNotBuilt::ProcessInput(CWebRequest* request) {
  char what[64];
  snprintf(what, sizeof what, "the %s page", page_);
  LogNotBuiltOnce("web", what);
  char body[128];
  const int n = snprintf(body, sizeof body, "%s: not built into this program yet\n", page_);
  request->SendHtmlStatus(body, n, 503);
  return 1;
}
