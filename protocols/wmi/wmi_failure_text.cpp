// The WMI failure sentences, one table.
#include "protocols/wmi/wmi_failure_text.h"

#include <cstdio>

#include "platform/wmi/wmi_client.h"

namespace {

struct HresultText {
  uint32_t code;
  const char* text;
};

const HresultText kTexts[] = {
    {0x00040004u,
     "The target accepted the query and then stopped answering (WBEM_S_TIMEDOUT) - the WMI service on it is busy or "
     "wedged; 'winmgmt /verifyrepository' on the target is the usual next step"},
    {0x80041003u,
     "WMI namespace access denied (WBEM_E_ACCESS_DENIED) - the account signed in but lacks WMI rights; use an "
     "administrator account or grant the namespace + 'Distributed COM Users' access"},
    {0x8004100Cu,
     "The target does not support that query (WBEM_E_NOT_SUPPORTED) - the class exists but the provider behind it "
     "cannot answer on this host"},
    {0x8004100Eu,
     "That WMI namespace does not exist on the target (WBEM_E_INVALID_NAMESPACE) - check the namespace name; a "
     "provider namespace also disappears when the tool that creates it is not installed or not running"},
    {0x80041010u,
     "That WMI class does not exist in this namespace (WBEM_E_INVALID_CLASS) - check the class name, or the namespace "
     "it lives in"},
    {0x80041017u, "That WQL query is not valid (WBEM_E_INVALID_QUERY) - check the property list and the WHERE clause"},
    {0x80041064u,
     "Windows refuses explicit credentials for the LOCAL machine (WBEM_E_LOCAL_CREDENTIALS) - leave user and password "
     "empty to poll this host as the service account"},
    {0x80070005u,
     "Access denied (E_ACCESSDENIED) - user or password wrong, or the account lacks remote DCOM permission on the "
     "target"},
    {0x80070035u, "Network path not found (0x80070035)"},
    {0x8007052Eu, "Sign-in failed (0x8007052E) - unknown user name or bad password"},
    {0x800706BAu,
     "RPC server unavailable (0x800706BA) - host offline, name not resolving, or the 'Windows Management "
     "Instrumentation (WMI)' inbound firewall rules are disabled on the target"},
    {0xA0490001u, "Not answered: stopped by the service while the WMI connection was being set up"},
    {0xA0490002u, "No answer: the WMI connection was not set up within this sensor's poll interval"},
    {0xA0490003u,
     "TCP/135 unreachable - the host is off, or a firewall blocks the RPC endpoint mapper, so no WMI connection was "
     "attempted"},
    {0xA0490004u, "Not asked: this sensor's poll window ran out before the WMI connection was set up"},
    {0xA0490005u,
     "Not asked: too many WMI connection handshakes are already running, so none was started for this host"},
    {static_cast<uint32_t>(kWmiNotAvailableCode), kWmiNotAvailableText},
    {static_cast<uint32_t>(kWmiWinRmHttpRefusedCode),
     "WinRM over HTTP would send the WMI traffic unencrypted; configure an HTTPS listener (port 5986) on the host"},
    {static_cast<uint32_t>(kWmiWinRmCertificateCode),
     "The host's WinRM certificate was refused (not from a trusted authority, expired, or not naming the host) - "
     "give its HTTPS listener a certificate the probe trusts, or set tls_verify=0 in the WMI credential"},
    {static_cast<uint32_t>(kWmiWinRmUnreachableCode),
     "The host's WinRM HTTPS listener did not answer (refused, reset or silent) - check that the WinRM service runs "
     "with an HTTPS listener and that the firewall lets its port through"},
    {static_cast<uint32_t>(kWmiWinRmBadAnswerCode),
     "The host's WinRM answer was not a WS-Management message this probe can read"},
    {static_cast<uint32_t>(kWmiWinRmFaultCode), "The host's WinRM service refused the request with a fault that names "
                                                "no WMI error"},
    {static_cast<uint32_t>(kWmiWinRmHttpStatusCode),
     "The host's WinRM listener answered with an unexpected HTTP status - check that the address is a WinRM "
     "listener"},
    {static_cast<uint32_t>(kWmiWinRmNtlmNoMd4Code),
     "NTLM needs MD4 from OpenSSL's legacy provider, which could not be loaded - check that OpenSSL's "
     "legacy module (ossl-modules/legacy.so) is installed"},
};

}  // namespace

std::string WmiHresultText(uint32_t hresult) {
  for (const HresultText& t : kTexts)
    if (t.code == hresult) return t.text;
  char text[32];
  snprintf(text, sizeof text, "WMI error 0x%08lX", static_cast<unsigned long>(hresult));
  return text;
}

bool IsWmiNotAskedCode(uint32_t hresult) { return hresult == 0xA0490004u || hresult == 0xA0490005u; }
