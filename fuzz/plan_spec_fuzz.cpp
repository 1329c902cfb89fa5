// The plan spec text reader over arbitrary bytes, as a probe reads the texts
// of a plan it is pushed: reading never fails on malformed input, and a job
// read from any text writes a text that reads back to the same job.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collect/collect_job.h"
#include "probes/link/plan_spec.h"

namespace {

bool SameCarried(const CollectJob& a, const CollectJob& b) {
  return a.address == b.address && a.code == b.code && a.method == b.method && a.kind == b.kind && a.oid == b.oid &&
         a.snmp_index == b.snmp_index && a.walk == b.walk && a.maxrep == b.maxrep && a.community == b.community &&
         a.v3_user == b.v3_user && a.v3_auth == b.v3_auth && a.v3_apass == b.v3_apass && a.v3_priv == b.v3_priv &&
         a.v3_ppass == b.v3_ppass && a.wmi_user == b.wmi_user && a.wmi_pass == b.wmi_pass &&
         a.sql_user == b.sql_user && a.sql_pass == b.sql_pass && a.ssh_user == b.ssh_user &&
         a.ssh_pass == b.ssh_pass && a.vmw_user == b.vmw_user && a.vmw_pass == b.vmw_pass &&
         a.cloud_key == b.cloud_key && a.cloud_secret == b.cloud_secret && a.cloud_meta == b.cloud_meta &&
         a.wmi_ns == b.wmi_ns && a.wmi_class == b.wmi_class && a.wmi_prop == b.wmi_prop &&
         a.wmi_filter == b.wmi_filter && a.wql == b.wql && a.cfg == b.cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CollectJob first;
  const int usable = PlanSpecRead(text, &first);
  if (usable != 0 && usable != 1) abort();
  if ((usable == 0) != (!first.code.empty() && !first.method.empty())) abort();
  const std::string written = PlanSpecWrite(first);
  CollectJob second;
  if (PlanSpecRead(written, &second) != usable) abort();
  if (!SameCarried(first, second)) abort();
  if (PlanSpecWrite(second) != written) abort();
  return 0;
}
