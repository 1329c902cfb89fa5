// Collection job preparation from a due sensor row.
#include "poll/pass/job_preparation.h"

#include <climits>

#include "collect/settings/flat_json.h"
#include "collect/settings/settings_text.h"
#include "poll/pass/due_sensor_row.h"

namespace {

void Prepend(CollectJob* job, const char* key, const std::string& value, int* skipped) {
  if (!SettingValueIsSafe(value)) {
    if (skipped) ++*skipped;
    return;
  }
  job->cfg = std::string(key) + "=" + value + ";" + job->cfg;
}

bool IsOneOf(const std::string& m, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (m == w) return true;
  return false;
}

void CopyUser(const UserCredential& c, std::string* user, std::string* pass) {
  if (!c.found) return;
  *user = c.user;
  *pass = c.password;
}

}  // namespace

void ApplyCollectionOverrides(CollectJob* job, const std::string& overrideText, int* skipped) {
  if (overrideText.empty()) return;
  const std::string moid = JsonFieldGet(overrideText, "moid", "");
  const std::string port = JsonFieldGet(overrideText, "port", "");
  const std::string vcenter = JsonFieldGet(overrideText, "vcenter", "");
  if (!vcenter.empty()) Prepend(job, "vcenter", vcenter, skipped);
  if (!port.empty()) Prepend(job, "port", port, skipped);
  if (!moid.empty()) Prepend(job, "moid", moid, skipped);
  const std::string wql = JsonFieldGet(overrideText, "wql", "");
  const std::string label = JsonFieldGet(overrideText, "wmi_label", "");
  if (!label.empty()) Prepend(job, "wmi_label", label, skipped);
  if (!wql.empty()) Prepend(job, "wql", wql, skipped);
  const std::string scale = JsonFieldGet(overrideText, "scale", "");
  const std::string offset = JsonFieldGet(overrideText, "offset", "");
  if (IsNumericText(offset)) Prepend(job, "offset", offset, skipped);
  if (IsNumericText(scale)) Prepend(job, "scale", scale, skipped);
}

bool IsNumericText(const std::string& text) {
  if (text.empty() || text.size() > 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e')) return false;
  return true;
}

void ApplyScaleOffset(const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (!readings || readings->empty()) return;
  // A text without the key's letters cannot hold it: most sensors set
  // neither, and the settings text is not parsed for them.
  const auto setting = [&](std::string_view key, double def) {
    return job.cfg.find(key) == std::string::npos ? def : SettingGetDouble(job.cfg, key, def);
  };
  double scale = setting("scale", 1.0);
  const double offset = setting("offset", 0.0);
  if (scale == 0.0) scale = 1.0;
  if (scale < 0.0 && job.method == "snmp") scale = 1.0;
  if (scale == 1.0 && offset == 0.0) return;
  for (nv_reading_t& r : *readings) r.value = scale * r.value + offset;
}

int ApplyCredentialsToJob(const DeviceCredentialSet& set, CollectJob* job, std::string* reason) {
  const std::string& m = job->method;
  if (m == "snmp") {
    if (!set.snmp.found) return 0;
    if (!set.snmp.v3) {
      job->community = set.snmp.community;
      return 0;
    }
    const FiveStringRecord& p = set.snmp.v3Params;
    std::string why;
    if (SnmpV3ParamsCheck(p, &why) != 0) {
      if (reason) *reason = why;
      return -1;
    }
    const SnmpUsmParams user = SnmpV3UserFromParams(p);
    job->v3_user = p.user;
    job->v3_auth = user.authProtocol;
    job->v3_priv = job->v3_auth == 0 ? 0 : user.privProtocol;
    job->v3_apass = p.authPass;
    job->v3_ppass = p.privPass;
    return 0;
  }
  if (m == "wmi") {
    CopyUser(set.wmi, &job->wmi_user, &job->wmi_pass);
    if (set.wmi.found) job->wmi_tls_verify = set.wmi.tlsVerify;
  }
  if (m == "sql") CopyUser(set.sql, &job->sql_user, &job->sql_pass);
  if (m == "ssh") CopyUser(set.ssh, &job->ssh_user, &job->ssh_pass);
  if (m == "vmware") {
    CopyUser(set.vmware, &job->vmw_user, &job->vmw_pass);
    if (set.vmware.found) job->vmw_verify = set.vmware.tlsVerify;
  }
  const ApiCredential* api = m == "aws" ? &set.aws : m == "azure" ? &set.azure : m == "gcp" ? &set.gcp
                            : m == "ipmi" ? &set.ipmi : (m == "http" || m == "llm") ? &set.http : nullptr;
  if (api && api->found) {
    job->cloud_key = api->key;
    job->cloud_secret = api->secret;
    job->cloud_meta = api->meta;
  }
  return 0;
}

bool JobUsesDeviceAddress(const CollectJob& job) {
  const std::string& m = job.method;
  if (IsOneOf(m, {"snmp", "wmi", "icmp", "tcp", "ssh", "ipmi", "vmware", "dns", "ntp", "qos", "sip", "ldap",
                  "radius", "redis", "mongodb", "modbus", "mqtt", "opcua", "http", "journey", "prometheus", "llm"}))
    return true;
  if (m == "sql") {
    if (SettingGet(job.cfg, "driver", "mysql") == "sqlite") return SettingGet(job.cfg, "db", "").empty();
    return true;
  }
  if (m == "mail") {
    if (SettingGet(job.cfg, "smtp_host", "").empty()) return true;
    if (SettingGet(job.cfg, "mode", "smtp") == "roundtrip") return SettingGet(job.cfg, "imap_host", "").empty();
    return false;
  }
  if (m == "domain" || m == "ct") return SettingGet(job.cfg, "domain", "").empty();
  if (m == "flow") return SettingGet(job.cfg, "exporter", "").empty();
  if (m == "events") return SettingGet(job.cfg, "source", "").empty();
  return false;
}

void FillJobFromRow(const DueSensorRow& row, CollectJob* job, int* skippedOverrides) {
  *job = CollectJob();
  job->did = row.did;
  job->pid = row.pid;
  job->address = row.address;
  job->code = row.plain_code;
  job->method = row.method;
  job->kind = row.kind;
  job->oid = row.oid;
  job->snmp_index = row.snmp_index;
  job->walk = row.walk;
  job->maxrep = row.maxrep;
  job->wmi_ns = row.wmi_ns;
  job->wmi_class = row.wmi_class;
  job->wmi_prop = row.wmi_prop;
  job->wmi_filter = row.wmi_filter;
  job->wql = row.wql;
  job->cfg = row.cfg;
  job->interval_s = (row.poll_interval >= 1 && row.poll_interval <= INT_MAX) ? static_cast<int32_t>(row.poll_interval) : 0;
  const std::string oid = JsonFieldGet(row.override_text, "oid", "");
  if (!oid.empty()) job->oid = oid;
  ApplyCollectionOverrides(job, row.override_text, skippedOverrides);
  job->dpid = row.dpid;
  job->vantage_pbid = row.vantage_pbid;
  job->primary_dpid = row.primary_dpid;
  job->series_dpid = row.series_dpid;
}
