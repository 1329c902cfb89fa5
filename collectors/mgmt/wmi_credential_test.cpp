// The WMI credential check over the client seam.
#include "collectors/mgmt/wmi_credential_test.h"

#include <vector>

#include "collectors/mgmt/wmi/wmi_query.h"
#include "collectors/mgmt/wmi/wmi_thread_outcome.h"
#include "inventory/credentials/user_credential.h"
#include "service/net/local_host.h"
#include "service/net/socket_helpers.h"

void TestWmiCredential(const std::string& address, const UserCredential& credential, WmiCredentialTestResult* out) {
  if (!out) return;
  *out = WmiCredentialTestResult{};
  WmiThreadOutcome& outcome = ThreadWmiOutcome();
  WmiQueryTarget target;
  target.host = address;
  target.wmiNamespace = "root\\cimv2";
  if (IsLocalHost(address)) {
    outcome.localCredentialsDropped = true;  // Windows refuses a credential for its own machine
  } else {
    target.user = credential.user;
    target.password = credential.password;
  }
  std::vector<WmiRow> rows;
  std::string error;
  const int n = WmiQuery(target, "SELECT FreePhysicalMemory FROM Win32_OperatingSystem", 1, &rows, &error);
  target.password.assign(target.password.size(), '\0');
  if (n >= 1) {
    out->ok = true;
    out->code = "ok";
    out->message = "Win32_OperatingSystem answered";
    return;
  }
  out->code = "no_response";
  out->message = !error.empty() ? error : "WMI query failed (credentials, DCOM/firewall, or host unreachable)";
  outcome.text = out->message;
}
