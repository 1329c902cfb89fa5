#include "pages/device/device_sensor_checks_api.h"

#include <atomic>
#include <string>

#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "pages/frame/form_read.h"
#include "pages/frame/slot_guard.h"
#include "pages/sensors/checks/credential_checks.h"
#include "pages/sensors/checks/effective_credentials.h"
#include "pages/sensors/checks/sensor_test_answer.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "poll/engine/local_probe.h"
#include "poll/sensor_test/sensor_test.h"
#include "service/json_text.h"
#include "web/server/web_request.h"

namespace {

constexpr int32_t kSensorTestSlots = 4;
std::atomic<int32_t> g_sensorTests{0};

std::string QueryText(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? std::string(v) : std::string();
}

int Answer(CWebRequest* request, const std::string& body) {
  request->SendJson(body.data(), static_cast<int>(body.size()));
  return 1;
}

std::string DefaultCommunity(CLocalProbe* probe) {
  return probe && !probe->SnmpCommunity().empty() ? probe->SnmpCommunity() : std::string("public");
}

}  // namespace

int HandleSensorTestRead(CWebRequest* request, CDBU* db, CLocalProbe* probe) {
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  const int64_t pid = ParseDecimalInt64(QueryText(request, "pid"));
  const int64_t dpid = ParseDecimalInt64(QueryText(request, "dpid"));
  if (!db || did <= 0 || pid <= 0 || dpid < 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  if (!probe)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"engine_stopped\",\"message\":\"The poll engine is not running, so no "
                  "test can run now.\"}");
  SlotGuard slot(&g_sensorTests, kSensorTestSlots);
  if (!slot.Held())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"busy\",\"message\":\"Other sensor tests are running. Try again in a "
                  "moment.\"}");
  SensorTestResult result;
  if (probe->TestSensor(did, pid, &result, dpid) < 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  std::string body;
  SensorTestResultJson(result, &body);
  return Answer(request, body);
}

int HandleEffectiveCredentials(CWebRequest* request, CDBU* db, int scope) {
  const int64_t did = scope == 1 ? 0 : ParseDecimalInt64(QueryText(request, "did"));
  std::string method = QueryText(request, "method");
  const int64_t pid = ParseDecimalInt64(QueryText(request, "pid"));
  if (method.empty() && pid > 0) {
    const int32_t read = GetParameterMethodCode(db, &method, pid);
    if (read < 0)
      return Answer(request,
                    "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The sensor's definition could not be "
                    "read from the database. Try again.\"}");
    if (read == 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_pid\"}");
  }
  if (method.empty()) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  const bool global = scope == 1 || QueryText(request, "scope") == "global";
  std::string body;
  EffectiveCredentialsJson(db, method, did < 0 ? 0 : did, global, &body);
  return Answer(request, body);
}
