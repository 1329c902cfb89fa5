// The WMI credential test over the "wmi" collector.
#include "collectors/mgmt/wmi/wmi_credential_test.h"

#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "inventory/credentials/sql_credential_test.h"  // CredentialTestResult
#include "inventory/credentials/user_credential.h"
#include "protocols/wmi/wmi_collector.h"
#include "protocols/wmi/wmi_collector_context.h"
#include "protocols/wmi/wmi_console_deadline.h"
#include "protocols/wmi/wmi_thread_outcome.h"

void TestWmiCredential(const std::string& host, const UserCredential& credential, CredentialTestResult* result) {
  if (!result) return;
  result->ok = false;
  result->status.clear();
  result->message.clear();
  WmiCollectorContext context;
  context.user = credential.user;
  context.password = credential.password;
  context.tls_verify = credential.tlsVerify;
  context.timeout_ms = 3000;
  context.force = true;  // a failure remembered for the host does not answer the test
  context.slice_ms = 500;
  CollectJob job;
  job.address = host;
  job.code = "wmi.credtest";
  job.method = "wmi";
  job.kind = "wmi";
  job.wmi_class = "Win32_OperatingSystem";
  job.wmi_prop = "FreePhysicalMemory";
  std::vector<nv_reading_t> readings;
  int rc = -1;
  {
    const CollectNote callers = PublishedCollectNote();  // the test's note is not a sensor's
    CWmiConsoleDeadline deadline;
    rc = CollectWmi(&context, job, &readings);
    callers.Publish();
  }
  context.password.assign(context.password.size(), '\0');
  const WmiThreadOutcome& outcome = ThreadWmiOutcome();
  if (rc < 0 || readings.empty()) {
    result->status = "no_response";
    result->message = !outcome.text.empty() ? outcome.text
                                            : "WMI query failed (credentials, DCOM/firewall, or host unreachable)";
    return;
  }
  result->ok = true;
  result->status = "ok";
  if (outcome.localCredentialsDropped && !credential.user.empty())
    result->message =
        "This is the local machine: Windows requires the service's own account for local WMI, so the credential you "
        "entered was not used (it will be used for remote hosts).";
  else
    result->message = "Win32_OperatingSystem answered";
}
