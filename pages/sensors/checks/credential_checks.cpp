// The WMI diagnoses and the diagnosis envelopes.
#include "pages/sensors/checks/credential_checks.h"

#include <utility>

#include "protocols/wmi/wmi_rpc_errors.h"
#include "protocols/wmi/wmi_thread_outcome.h"
#include "collectors/mgmt/wmi/wmi_credential_test.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "pages/sensors/checks/effective_credentials.h"
#include "platform/host/monotonic_clock.h"
#include "service/text/json_text.h"
#include "service/net/local_host.h"
#include "service/net/socket_helpers.h"

namespace {

constexpr uint32_t kSignInFailed = 0x8007052Eu;

}  // namespace

std::string WmiOutcomeWord(uint32_t code) {
  switch (code) {
    case 0x80070005u:  // access denied
    case 0x80041003u:  // WMI access denied
    case kSignInFailed:
      return "refused";
    case 0xA0490001u:  // stopped by the service during the handshake
    case 0xA0490004u:  // the poll window ran out before the connection
    case 0xA0490005u:  // too many handshakes running
      return "not_asked";
    case 0xA0490002u:  // not connected within the poll interval
    case 0xA0490003u:  // TCP/135 unreachable
    case 0x80070035u:  // network path not found
      return "unreachable";
    default:
      return IsRpcDisconnectError(code) ? "unreachable" : "no_response";
  }
}

std::string WmiFailureSentence(uint32_t code, const std::string& reason, const std::string& account) {
  const std::string word = WmiOutcomeWord(code);
  std::string why = reason;
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  if (why.empty()) why = "no reason was given";
  if (word == "refused")
    return "WMI refused " + account + ": " +
           (code == kSignInFailed ? "the sign-in failed (unknown user name or bad password)" : "access denied") + ".";
  if (word == "unreachable") return "WMI could not reach the host (" + why + ").";
  if (word == "not_asked") return "WMI was not asked (" + why + ").";
  return "WMI did not answer with " + account + " (" + why + ").";
}

void DiagnoseWmiFailure(uint32_t code, const std::string& reason, const std::string& account,
                        CredentialDiagnosis* out) {
  if (!out) return;
  out->ok = false;
  out->source = account;
  out->code = WmiOutcomeWord(code);
  out->message = WmiFailureSentence(code, reason, account);
}

std::string WmiAccountDescription(const UserCredential& credential, const std::string& address, bool local) {
  if (credential.found && (local || IsLocalHost(address)))
    return "the Norvane service account (Windows does not use a stored credential for this machine)";
  return CredentialSourceText("wmi", credential.found, credential.fromGlobal, false, "");
}

void DiagnoseWmiRoles(const std::string& address, const UserCredential& credential, CredentialDiagnosis* out) {
  if (!out) return;
  *out = CredentialDiagnosis{};
  WmiThreadOutcomeReset();
  const uint64_t start = MonotonicMs();
  CredentialTestResult test;
  TestWmiCredential(address, credential, &test);
  const WmiThreadOutcome& outcome = ThreadWmiOutcome();
  const uint32_t code = test.ok ? 0 : static_cast<uint32_t>(outcome.timing.final_hr);
  const int64_t elapsed = static_cast<int64_t>(MonotonicMs() - start);
  const std::string account = WmiAccountDescription(credential, address, outcome.localCredentialsDropped);
  if (test.ok) {
    out->ok = true;
    out->source = account;
  } else {
    DiagnoseWmiFailure(code, test.message, account, out);
  }
  out->elapsedMs = elapsed;
}

std::string DiagnosisErrorJson(const CredentialDiagnosis& d) {
  std::string out = "{\"ok\":false,\"error\":\"";
  JsonEscapeAppend(&out, d.code);
  out += "\",\"source\":\"";
  JsonEscapeAppend(&out, d.source);
  out += "\",\"message\":\"";
  JsonEscapeAppend(&out, d.message);
  out += "\"}";
  return out;
}

std::string WithSourceField(const std::string& json, const std::string& source) {
  static const char kHead[] = "{\"ok\":true,";
  constexpr size_t kHeadLen = sizeof kHead - 1;
  if (json.size() < kHeadLen || json.compare(0, kHeadLen, kHead) != 0) return json;
  std::string out(kHead);
  out += "\"source\":\"";
  JsonEscapeAppend(&out, source);
  out += "\",";
  out.append(json, kHeadLen, std::string::npos);
  return out;
}

void CredentialDiagnosisMove(CredentialDiagnosis* target, CredentialDiagnosis* source) {
  if (!target || !source || target == source) return;
  target->ok = source->ok;
  target->code = std::move(source->code);
  target->source = std::move(source->source);
  target->message = std::move(source->message);
  target->elapsedMs = source->elapsedMs;
}
