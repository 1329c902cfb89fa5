// The SNMP credential diagnosis over the reachability probe.
#include "collectors/mgmt/snmp/snmp_failure_diagnosis.h"

#include "collectors/mgmt/snmp/snmp_credential_test.h"
#include "inventory/credentials/snmp_credential.h"

std::string SnmpCredentialSourceText(bool found, bool fromGlobal, bool globalScope) {
  if (found) return fromGlobal ? "the global SNMP credential" : "this device's own SNMP credential";
  if (globalScope) return "no global SNMP credential is set: the product's default community is used (not shown)";
  return "no SNMP credential: the probe's default community is used (not shown)";
}

std::string SnmpFailureSentence(const std::string& code, bool v3, const std::string& reason,
                                const std::string& source) {
  if (code == "refused") {
    return "The device refused the SNMPv3 credential (" + source +
           "): " + (reason.empty() ? std::string("the agent did not accept it") : reason) + ".";
  }
  return "The device did not answer SNMP with " + source +
         (v3 ? ". A firewall, a stopped agent or a wrong address all look like this."
             : ". A wrong community, a firewall or a stopped agent all look like this.");
}

void DiagnoseSnmpFailure(const SnmpCredential& credential, const std::string& address,
                         const std::string& defaultCommunity, int timeoutMs, CredentialDiagnosis* out, int port) {
  if (out == nullptr) return;
  *out = CredentialDiagnosis{};
  out->source = SnmpCredentialSourceText(credential.found, credential.fromGlobal, false);
  SnmpProbeResult probe;
  ProbeSnmpV3(port, address, &credential, defaultCommunity, timeoutMs, &probe);
  out->elapsedMs = probe.elapsedMs;
  if (probe.status == "ok") {
    out->ok = true;
    return;
  }
  out->code = probe.status == "refused" ? "refused" : "no_response";
  out->message = SnmpFailureSentence(out->code, probe.v3 != 0, probe.detail, out->source);
}
