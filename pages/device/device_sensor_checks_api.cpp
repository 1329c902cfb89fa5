#include "pages/device/device_sensor_checks_api.h"

#include <atomic>
#include <string>

#include "collectors/mgmt/snmp/ber.h"
#include "collectors/mgmt/snmp/checks/snmp_failure_diagnosis.h"
#include "collectors/mgmt/snmp/snmp_collector.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "pages/frame/form_read.h"
#include "pages/frame/slot_guard.h"
#include "pages/sensors/checks/credential_checks.h"
#include "pages/sensors/checks/effective_credentials.h"
#include "pages/sensors/checks/sensor_test_answer.h"
#include "pages/sensors/tab/sensor_catalog.h"
#include "platform/host/monotonic_clock.h"
#include "poll/engine/local_probe.h"
#include "poll/sensor_test/sensor_test.h"
#include "service/json_text.h"
#include "web/access/accounts/tiers.h"
#include "web/server/web_request.h"

namespace {

constexpr int32_t kSensorTestSlots = 3;
constexpr int32_t kWalkSlots = 4;
constexpr int kWalkMaxRows = 500;
constexpr int kDiagnosisTimeoutMs = 1500;
std::atomic<int32_t> g_sensorTests{0};
std::atomic<int32_t> g_walks{0};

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

// An agent's value as text: printable octet strings as they are, other
// octet strings in hex, numbers in decimal, OIDs dotted.
std::string ValueText(const snmp_varbind_t& b) {
  switch (b.kind) {
    case snmp_varbind_t::kOctetString: {
      bool printable = true;
      for (unsigned char c : b.text)
        if (c < 0x20 || c > 0x7e) printable = false;
      if (printable) return b.text;
      static const char kHex[] = "0123456789ABCDEF";
      std::string hex;
      for (unsigned char c : b.text) {
        if (!hex.empty()) hex += ' ';
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
      }
      return hex;
    }
    case snmp_varbind_t::kOid:
      return FormatOid(b.oid);
    case snmp_varbind_t::kIpAddress:
      return b.text;
    case snmp_varbind_t::kCounter64:
      return std::to_string(b.Unsigned());
    case snmp_varbind_t::kNull:
    case snmp_varbind_t::kNoSuch:
    case snmp_varbind_t::kEndOfMibView:
      return std::string();
    default:
      return std::to_string(b.number);
  }
}

const char* KindWord(int32_t kind) {
  switch (kind) {
    case snmp_varbind_t::kOctetString: return "string";
    case snmp_varbind_t::kOid: return "oid";
    case snmp_varbind_t::kIpAddress: return "ipaddress";
    case snmp_varbind_t::kCounter32: return "counter32";
    case snmp_varbind_t::kGauge32: return "gauge32";
    case snmp_varbind_t::kTimeTicks: return "timeticks";
    case snmp_varbind_t::kCounter64: return "counter64";
    case snmp_varbind_t::kNull: return "null";
    default: return "integer";
  }
}

}  // namespace

const char kNoProbeJson[] =
    "{\"ok\":false,\"error\":\"no_probe\",\"message\":\"The monitoring engine is not running, so no test can "
    "run.\"}";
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

int HandleSensorTestRead(CWebRequest* request, CDBU* db, CLocalProbe* probe, const std::string& tier) {
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  const int64_t pid = ParseDecimalInt64(QueryText(request, "pid"));
  int64_t dpid = ParseDecimalInt64(QueryText(request, "dpid"));
  if (dpid < 0) dpid = 0;
  if (!db || did <= 0 || pid <= 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  std::string method;
  if (GetParameterMethodCode(db, &method, pid) == 1 && method == "script" && TierRank(tier) < 3)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"method_needs_senior\",\"message\":\"Testing a script sensor runs "
                  "its command on the Norvane server; that needs the service-settings permission.\"}");
  if (!probe) return Answer(request, kNoProbeJson);
  SlotGuard slot(&g_sensorTests, kSensorTestSlots);
  if (!slot.Held()) return Answer(request, kTestsBusyJson);
  SensorTestEnv env;
  LocalSensorTestEnv(db, probe, &env);
  SensorTestResult result;
  if (TestSensor(env, did, pid, &result, dpid) < 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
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

int HandleSnmpWalk(CWebRequest* request, CDBU* db, CLocalProbe* probe) {
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  if (!db || did <= 0) return Answer(request, "{\"ok\":false,\"error\":\"bad_args\"}");
  std::string rootText = QueryText(request, "oid");
  if (rootText.empty()) rootText = "1.3.6.1.2.1.1";
  const OidArcs root = ParseOidText(rootText);
  if (root.size() < 2)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_oid\",\"message\":\"That is not an OID (digits separated by "
                  "dots).\"}");
  std::string address;
  DevicePrimaryAddress(db, did, &address);
  if (address.empty())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"no_address\",\"message\":\"This device has no address to walk.\"}");
  SnmpCredential credential;
  if (SnmpCredentialLoadEffective(db, did, &credential) < 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The SNMP credential of this device "
                  "could not be read from the database. Try again.\"}");
  SlotGuard slot(&g_walks, kWalkSlots);
  if (!slot.Held())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"busy\",\"message\":\"Other SNMP walks are running. Try again in a "
                  "moment.\"}");
  const std::string fallback = DefaultCommunity(probe);
  CredentialDiagnosis diagnosis;
  DiagnoseSnmpFailure(credential, address, fallback, kDiagnosisTimeoutMs, &diagnosis);
  if (!diagnosis.ok) return Answer(request, DiagnosisErrorJson(diagnosis));
  const std::string community = credential.community.empty() ? fallback : credential.community;
  SnmpVarbindList rows;
  const bool v3 = credential.found && credential.v3;
  const int n = SnmpWalkAny(v3, address, 161, SnmpV3UserFromParams(credential.v3Params), community,
                            kDiagnosisTimeoutMs, root, kWalkMaxRows, 25, &rows,
                            static_cast<int64_t>(MonotonicMs()) + 20000);
  std::string body = "{\"ok\":true,\"oid\":\"" + FormatOid(root) + "\",\"count\":" + std::to_string(n < 0 ? 0 : n);
  body += ",\"truncated\":";
  body += n >= kWalkMaxRows ? "true" : "false";
  body += ",\"rows\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) body += ',';
    body += "[\"" + FormatOid(rows[i].name) + "\",\"" + KindWord(rows[i].kind) + "\",\"";
    JsonEscapeAppend(&body, ValueText(rows[i]));
    body += "\"]";
  }
  body += "]}";
  return Answer(request, WithSourceField(body, diagnosis.source));
}
