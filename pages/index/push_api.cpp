// The push readings API.
#include "pages/index/push_api.h"

#include <string>
#include <vector>

#include "collect/remote/remote_results_store.h"
#include "collectors/net/service/push_payload.h"
#include "pages/frame/form_read.h"
#include "pages/index/push_value.h"
#include "web/server/web_request.h"

namespace {

int Answer(CWebRequest* request, const std::string& body) {
  return request->SendJson(body.data(), static_cast<int>(body.size()));
}

int Unauthorized(CWebRequest* request) { return Answer(request, "{\"ok\":false,\"error\":\"unauthorized\"}"); }

}  // namespace

int PushReadings(CWebRequest* request, CDBU* db, RemoteResultsStore* results, int64_t now) {
  if (request->Method() != 2) return Unauthorized(request);
  const std::string token = GetFormFieldString(request, "token");
  int64_t did = 0;
  std::string key;
  if (token.empty() || !results || !FindPushSensorByToken(token, db, &did, &key, nullptr)) {
    return Unauthorized(request);
  }
  std::vector<nv_reading_t> readings;
  const std::string body = GetFormFieldString(request, "body");
  if (!body.empty()) {
    ParsePushPayload(body, &readings);
  } else {
    const std::string text = GetFormFieldString(request, "value");
    double v = 0;
    if (!text.empty() && PushFieldValue(text.c_str(), &v)) {
      nv_reading_t r = ReadingInit();
      r.value = v;
      r.instance = GetFormFieldString(request, "instance");
      r.label = GetFormFieldString(request, "label");
      if (r.label.empty()) r.label = r.instance;
      readings.push_back(std::move(r));
    }
  }
  if (readings.empty()) return Answer(request, "{\"ok\":false,\"error\":\"no_reading\"}");
  for (const nv_reading_t& r : readings) results->StoreReading(0, did, key, r.instance, r.label, now, -1, r.value);
  return Answer(request, "{\"ok\":true,\"accepted\":" + std::to_string(readings.size()) + "}");
}
