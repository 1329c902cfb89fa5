#include "pages/device/device_wmi_api.h"

#include <set>
#include <string>

#include "inventory/catalog/operator_texts.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/user_credential.h"
#include "inventory/provisioning/device_capabilities.h"
#include "inventory/provisioning/wmi_role_scan.h"
#include "pages/frame/form_read.h"
#include "pages/sensors/checks/credential_checks.h"
#include "protocols/wmi/wmi_explore.h"
#include "protocols/wmi/wmi_handshake.h"
#include "service/net/local_host.h"
#include "service/net/socket_helpers.h"
#include "service/text/json_text.h"
#include "storage/audit_log_write.h"
#include "web/access/audit_trail.h"
#include "web/server/web_request.h"
#include "web/server/db_read_failure.h"

namespace {

int Answer(CWebRequest* request, const std::string& body) {
  request->SendJson(body.data(), static_cast<int>(body.size()));
  return 1;
}

std::string QueryText(CWebRequest* request, const char* name) {
  const char* v = request->QueryVar(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

int HandleDeviceWmiExplore(CWebRequest* request, CDBU* db) {
  const int64_t did = ParseDecimalInt64(QueryText(request, "did"));
  if (did <= 0)
    return Answer(request, "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"A device id is required.\"}");
  WmiExploreRequest ask;
  ask.did = did;
  ask.wmiNamespace = QueryText(request, "ns");
  ask.wmiClass = QueryText(request, "class");
  ask.wql = QueryText(request, "wql");
  const std::string max = QueryText(request, "max");
  if (!max.empty()) {
    const int64_t asked = ParseDecimalInt64(max);
    ask.rowCap = WmiExploreRowCap(asked > 200 ? 200 : static_cast<int32_t>(asked < 0 ? 0 : asked));
  }
  ask.force = QueryText(request, "force") == "1";
  std::string address;
  // An address not read is no device without one.
  if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
  if (address.empty())
    return Answer(request,
                  "{\"ok\":false,\"error\":\"no_address\",\"message\":\"This device has no address to query. Give it "
                  "one on the device page, or scan it, and the explorer can reach it.\"}");
  UserCredential credential;
  if (WmiCredentialLoadEffective(db, did, &credential) < 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The credential this discovery would use "
                  "could not be read from the database, so nothing was asked. Try again.\"}");
  const std::string account = WmiAccountDescription(credential, address, IsLocalHost(address));
  // The deadline is on the handshake engine's clock, which the browse's
  // waits and its class cache read too.
  CWmiEnumeratorLive enumerator(address, credential.user, credential.password,
                                static_cast<int64_t>(WmiHandshakeNowMs()) + 8000, ask.force, credential.tlsVerify);
  std::string json;
  if (WmiExploreJson(&enumerator, ask, &json) == 0) return Answer(request, WithSourceField(json, account));
  std::string code;
  const std::string message = enumerator.LastError(&code);
  if (code == "connect_failed") {
    CredentialDiagnosis diagnosis;
    DiagnoseWmiFailure(static_cast<uint32_t>(enumerator.FailureCode()), message, account, &diagnosis);
    // No WMI client on this platform: nothing was sent, nothing to retry.
    if (enumerator.FailureCode() == kWmiNotAvailableCode) diagnosis.code = "wmi_unavailable";
    return Answer(request, DiagnosisErrorJson(diagnosis));
  }
  return Answer(request, json);
}

int HandleDeviceRolesRedetect(CWebRequest* request, CDBU* db, int64_t uid, int64_t now) {
  if (request->ReadFormRefused()) return 0;
  const int64_t did = ParseDecimalInt64(GetFormFieldString(request, "did"));
  if (did <= 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and "
                  "try again.\"}");
  std::string address;
  if (DevicePrimaryAddress(db, did, &address) < 0) return SendDbReadFailure(request, db);
  std::string source;
  UserCredential credential;
  if (!address.empty() && WmiCredentialLoadEffective(db, did, &credential) >= 0) {
    CredentialDiagnosis diagnosis;
    DiagnoseWmiRoles(address, credential, &diagnosis);
    if (!diagnosis.ok) return Answer(request, DiagnosisErrorJson(diagnosis));
    source = diagnosis.source;
  }
  uint32_t attached = 0;
  DeviceCapabilities scanned;
  std::string hwDiag;
  if (ScanWmiRolesAndHardware(&attached, db, did, &scanned, true, &hwDiag) < 0)
    return Answer(request,
                  "{\"ok\":false,\"error\":\"no_such_device\",\"message\":\"There is no such device: it may have been "
                  "removed.\"}");
  std::string roles;
  for (const std::string& role : scanned.detected) {
    if (!roles.empty()) roles += ", ";
    roles += role;
  }
  std::string detail = "re-detected roles: " + roles + ", " + FormatCountNoun(attached, "sensor", "sensors") +
                       " attached";
  if (!hwDiag.empty()) detail += " (hardware probe: " + hwDiag + ")";
  AuditLogWrite(db, "device.update", uid, "device", Int64ToText(did), detail, now);
  std::string body = "{\"ok\":true,\"attached\":" + std::to_string(attached) + ",\"roles\":\"";
  JsonEscapeAppend(&body, roles);
  body += "\",\"hw_diag\":\"";
  JsonEscapeAppend(&body, hwDiag);
  body += '"';
  if (!source.empty()) {
    body += ",\"source\":\"";
    JsonEscapeAppend(&body, source);
    body += '"';
  }
  DeviceCapabilities caps;
  if (LoadDeviceCapabilities(db, &caps, did) == 0) {
    const std::string note = ExplainNotDetected("wmi", "WMI", caps);
    if (!note.empty()) {
      body += ",\"detect_note\":\"";
      JsonEscapeAppend(&body, note + ". Re-detect roles asked the host anyway.");
      body += '"';
    }
  }
  body += '}';
  return Answer(request, body);
}
