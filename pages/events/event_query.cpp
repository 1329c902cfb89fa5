// The events filter of a request.
#include "pages/events/event_query.h"

#include "pages/frame/form_read.h"
#include "web/server/web_request.h"

EventFilter ReadEventStreamQuery(CWebRequest* request) {
  EventFilter f;
  if (!request) return f;
  auto text = [request](const char* name) {
    const char* v = request->QueryVar(name);
    return v ? std::string(v) : std::string();
  };
  f.type = text("type");
  f.src = text("src");
  const std::string hide = text("hide");
  f.hide = !hide.empty() && ParseDecimalInt64(hide) != 0;
  const std::string range = text("range");
  f.range = range.empty() ? 0 : ParseDecimalInt64(range);
  f.q = text("q");
  for (char& c : f.q) {
    if (c == '+') c = ' ';
  }
  const std::string did = text("did");
  f.did = did.empty() ? 0 : ParseDecimalInt64(did);
  return f;
}
