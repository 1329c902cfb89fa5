#include "pages/index/index_answers.h"

#include <cstring>
#include <string>

#include "pages/frame/page_escape.h"
#include "service/json_text.h"
#include "service/not_built.h"
#include "web/server/web_request.h"

int AnswerIndexNotBuilt(CWebRequest* request, const char* what) {
  LogNotBuiltOnce("web", what);
  if (strncmp(request->Uri(), "/api/", 5) != 0) {
    const std::string body = HtmlEscape(what) + ": not built into this program yet\n";
    request->SendHtmlStatus(body.data(), static_cast<int>(body.size()), 503);
    return 1;
  }
  std::string body = "{\"ok\":false,\"error\":\"not_built\",\"message\":\"";
  JsonEscapeAppend(&body, std::string(what) + " is not built into this program yet.");
  body += "\"}";
  request->SendJsonStatus(body.data(), static_cast<int>(body.size()), 503, nullptr);
  return 1;
}
