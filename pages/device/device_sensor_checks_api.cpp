#include "pages/device/device_sensor_checks_api.h"

#include <atomic>
#include <string>

#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "pages/frame/form_read.h"
#include "pages/frame/slot_guard.h"
#include "pages/sensors/checks/credential_checks.h"
#include "pages/sensors/checks/effective_credentials.h"
#include "pages/sensors/checks/sensor_test_answer.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "poll/engine/local_probe.h"
#include "poll/sensor_test/sensor_test.h"
#include "service/text/json_text.h"
#include "web/access/accounts/tiers.h"
#include "web/server/web_request.h"

namespace {

constexpr int32_t kSensorTestSlots = 3;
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

const char kNoProbeJson[] =
    "{\"ok\":false,\"error\":\"no_probe\",\"message\":\"The monitoring engine is not running, so no test can "
    "run.\"}";
const char kFileTestNeedsSeniorJson[] =
    "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"Testing a file sensor looks at its path on the "
    "Norvane server as the service's account; that needs the service-settings permission.\"}";
const char kTestsBusyJson[] =
    "{\"ok\":false,\"error\":\"busy\",\"message\":\"Several sensor tests are already running on this server. "
    "Try again when one finishes.\"}";

void LocalSensorTestEnv(CDBU* db, CLocalProbe* probe, SensorTestEnv* env) {
  if (!env) return;
  env->db = db;
  if (!probe) return;
  probe->CollectDispatch(&env->dispatch, &env->dispatchContext);
  env->snmpCommunity = DefaultCommunity(probe);
}

bool MethodNeedsSenior(const std::string& method) { return method == "script" || method == "file"; }

int HandleSensorTestRead(CWebRequest* request, CDBU* db, CLocalProbe* probe, const std::string& tier) {
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  const int64_t pid = ParseDecimalInt64(QueryText(request, "pid"));
  int64_t dpid = ParseDecimalInt64(QueryText(request, "dpid"));
  if (dpid < 0) dpid = 0;
  if (!db || did <= 0 || pid <= 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and "
                  "try again.\"}");
  std::string method;
  if (GetParameterMethodCode(db, &method, pid) == 1 && MethodNeedsSenior(method) && TierRank(tier) < 3)
    return Answer(request, method == "file"
                               ? kFileTestNeedsSeniorJson
                               : "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"Testing a script "
                                 "sensor runs its command on the Norvane server; that needs the service-settings "
                                 "permission.\"}");
  if (!probe) return Answer(request, kNoProbeJson);
  SlotGuard slot(&g_sensorTests, kSensorTestSlots);
  if (!slot.Held()) return Answer(request, kTestsBusyJson);
  SensorTestResult result;
  if (probe->TestSensor(did, pid, &result, dpid) < 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and "
                  "try again.\"}");
  std::string body;
  SensorTestResultJson(result, &body);
  return Answer(request, body);
}

int HandleEffectiveCredentials(CWebRequest* request, CDBU* db, int scope) {
  static const char kNoMethod[] =
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"A collection method is required.\"}";
  std::string method = QueryText(request, "method");
  int64_t did = 0;
  bool global = true;
  if (scope != 1) {
    did = ParseDecimalInt64(QueryText(request, "did"));
    if (did <= 0)
      return Answer(request, "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"A device id is required.\"}");
    global = QueryText(request, "scope") == "global";
    if (method.empty()) {
      const std::string pidText = QueryText(request, "pid");
      if (pidText.empty()) return Answer(request, kNoMethod);
      const int32_t read = GetParameterMethodCode(db, &method, ParseDecimalInt64(pidText));
      if (read < 0)
        return Answer(request,
                      "{\"ok\":false,\"error\":\"read_failed\",\"message\":\"The sensor's definition could not be "
                      "read from the database. Try again.\"}");
      if (read == 0)
        return Answer(request, "{\"ok\":false,\"error\":\"not_found\",\"message\":\"No such sensor.\"}");
    }
  }
  // A code that may go into a statement: 1 to 32 of a-z, 0-9 and "_".
  if (!IsMethodCode(method)) return Answer(request, kNoMethod);
  std::string body;
  EffectiveCredentialsJson(db, method, did, global, &body);
  return Answer(request, body);
}
