// The vCenter REST collector: a login with HTTP Basic gives an API session
// id, cached per vCenter, user, lane and password digest for the session
// lifetime; each data request carries it in the session header, and a 401
// forces one new login and one repeat.
#include "collectors/mgmt/vmware/vmware_collector.h"

#include <cstdio>
#include <ctime>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/mgmt/cloud/aws_signature.h"
#include "collectors/mgmt/vmware/vmware_answers.h"
#include "protocols/http/http_auth.h"
#include "protocols/http/json_reader.h"
#include "protocols/http/socket_http_request.h"
#include "service/config/sealed_value.h"

namespace {

constexpr int kMaxDatastores = 4096;
constexpr int kMaxVms = 8192;

std::string Where(const VmwareTarget& t) { return t.host + ":" + std::to_string(t.port); }

std::string PathHead(const std::string& path) { return path.substr(0, path.find('?')); }

std::string RequestFailure(const VmwareTarget& t, const VmwareResponse& r) {
  if (r.certificateRefused)
    return "the certificate of the vCenter " + Where(t) +
           " was refused (not signed by a trusted authority, or not made out to that host name)";
  return "the request to the vCenter " + Where(t) + " failed (no connection or no answer in time)";
}

}  // namespace

VmwareCachedSession::~VmwareCachedSession() { WipeString(&id); }

VmwareCollectorContext::~VmwareCollectorContext() {
  std::lock_guard<std::mutex> lock(mutex);
  sessions.clear();
}

VmwareResponse::~VmwareResponse() { WipeString(&body); }

std::string VmwareBasicAuthValue(const std::string& user, const std::string& password) {
  std::string pair = user + ":" + password;
  std::string value = Base64Encode(pair);
  WipeString(&pair);
  return value;
}

bool VmwareRequest(const std::string& host, int port, bool verify, int timeoutMs, const std::string& method,
                   const std::string& path, const std::string& basic, const std::string& sessionId,
                   VmwareResponse* out, size_t capBytes) {
  if (!out) return false;
  out->status = -1;
  WipeString(&out->body);
  out->cut = false;
  out->certificateRefused = false;
  HttpHeaderList headers;
  if (!basic.empty()) headers.emplace_back("Authorization", "Basic " + basic);
  if (!sessionId.empty()) headers.emplace_back("vmware-api-session-id", sessionId);
  headers.emplace_back("Accept", "application/json");
  HttpsRequestDetail detail;
  const bool ok = SocketHttpRequest(host, port, verify, timeoutMs, method, path, headers, std::string(),
                                    &out->status, &out->body, capBytes, &detail);
  for (auto& h : headers) WipeString(&h.second);
  out->cut = detail.cut;
  out->certificateRefused = detail.certificateRefused;
  return ok && out->status >= 1;
}

std::string VmwareSessionKey(const VmwareTarget& t) {
  std::string key = Where(t) + "|" + t.user;
  if (!t.lane.empty()) key += "\n" + t.lane;
  return key + "\n#" + Sha256HexOf(t.password);
}

std::string VmwareSession(VmwareCollectorContext* c, const VmwareTarget& t, bool force, std::string* reason) {
  if (!c) return std::string();
  const std::string key = VmwareSessionKey(t);
  const int64_t now = static_cast<int64_t>(time(nullptr));
  if (!force) {
    std::lock_guard<std::mutex> lock(c->mutex);
    auto it = c->sessions.find(key);
    if (it != c->sessions.end() && !it->second.id.empty() && now - it->second.loginTime < c->sessionLifetimeS)
      return it->second.id;
  }
  std::string basic = VmwareBasicAuthValue(t.user, t.password);
  const int timeout = ClampToCollectDeadline(c->timeoutMs);
  VmwareResponse r;
  bool ok = VmwareRequest(t.host, t.port, t.verify, timeout, "POST", "/api/session", basic, "", &r);
  if (ok && r.status == 404)
    ok = VmwareRequest(t.host, t.port, t.verify, timeout, "POST", "/rest/com/vmware/cis/session", basic, "", &r);
  WipeString(&basic);
  if (!ok) {
    if (reason) *reason = RequestFailure(t, r);
    return std::string();
  }
  if (r.status < 200 || r.status > 299) {
    if (reason) *reason = "the vCenter " + Where(t) + " refused the login with status " + std::to_string(r.status);
    return std::string();
  }
  std::string id = VmwareSessionToken(r.body);
  if (id.empty()) {
    if (reason) *reason = "the login answer of the vCenter " + Where(t) + " holds no usable session id";
    return std::string();
  }
  std::lock_guard<std::mutex> lock(c->mutex);
  VmwareCachedSession& entry = c->sessions[key];
  WipeString(&entry.id);
  entry.id = id;
  entry.loginTime = now;
  return id;
}

bool VmwareGet(VmwareCollectorContext* c, const VmwareTarget& t, const std::string& path, std::string* body,
               std::string* reason, size_t capBytes) {
  if (!c || !body) return false;
  WipeString(body);
  std::string id = VmwareSession(c, t, false, reason);
  if (id.empty()) return false;
  const int timeout = ClampToCollectDeadline(c->timeoutMs);
  VmwareResponse r;
  bool ok = VmwareRequest(t.host, t.port, t.verify, timeout, "GET", path, "", id, &r, capBytes);
  if (ok && r.status == 401) {
    WipeString(&id);
    std::string why;
    id = VmwareSession(c, t, true, &why);
    if (id.empty()) {
      if (reason) *reason = "the session was refused and a new login failed: " + why;
      return false;
    }
    ok = VmwareRequest(t.host, t.port, t.verify, timeout, "GET", path, "", id, &r, capBytes);
  }
  WipeString(&id);
  if (!ok) {
    if (reason) *reason = RequestFailure(t, r);
    return false;
  }
  if (r.status < 200 || r.status > 299) {
    if (reason)
      *reason = "the vCenter " + Where(t) + " answered " + PathHead(path) + " with status " + std::to_string(r.status);
    return false;
  }
  if (r.cut) {
    if (reason)
      *reason = "the answer of the vCenter " + Where(t) + " to " + PathHead(path) + " reached the " +
                std::to_string(capBytes) + "-byte limit, so it was not counted";
    return false;
  }
  body->swap(r.body);
  return true;
}

namespace {

struct ObjectMetric {
  const char* metric;
  const char* path;
  const char* member;
  const char* onWord;  // null: the member is a number
};

constexpr ObjectMetric kObjectMetrics[] = {
    {"vm_power", "/api/vcenter/vm?vms=", "power_state", "POWERED_ON"},
    {"vm_cpu_count", "/api/vcenter/vm?vms=", "cpu_count", nullptr},
    {"vm_mem_mib", "/api/vcenter/vm?vms=", "memory_size_MiB", nullptr},
    {"host_conn", "/api/vcenter/host?hosts=", "connection_state", "CONNECTED"},
    {"host_power", "/api/vcenter/host?hosts=", "power_state", "POWERED_ON"},
};

int Fail(const std::string& why) { return CollectFailed("vCenter: " + why); }

struct JobTarget {
  VmwareTarget target;
  ~JobTarget() { WipeString(&target.password); }
};

}  // namespace

int CollectVmware(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings) {
  if (!readings || job.method != "vmware") return Fail("the job is not a vCenter collection");
  auto* ctx = static_cast<VmwareCollectorContext*>(context);
  if (!ctx) return Fail("the collector has no context");
  // A host's or VM's sensor names its vCenter; the vCenter's own use its address.
  const std::string host = SettingGet(job.cfg, "vcenter", job.address);
  if (host.empty()) return Fail("the device has no address");
  if (job.vmw_user.empty()) return Fail("the device has no vmware credential with a user");
  const std::string metric = SettingGet(job.cfg, "metric", "");
  const std::string moid = SettingGet(job.cfg, "moid", "");
  const int port = SettingPort(job.cfg, "port", 443);
  if (metric.empty()) return Fail("the sensor names no metric");
  if (port < 1 || port > 65535) return Fail("the port " + SettingShownValue(job.cfg, "port") + " is not a TCP port");
  JobTarget jt;
  VmwareTarget& t = jt.target;
  t.host = host;
  t.port = port;
  t.user = job.vmw_user;
  t.password = job.vmw_pass;
  t.lane = job.lane;
  t.verify = ctx->verify && job.vmw_verify;
  std::string reason, body;

  for (const ObjectMetric& m : kObjectMetrics) {
    if (metric != m.metric) continue;
    if (moid.empty()) return Fail("the sensor names no managed object id (moid) for " + metric);
    if (!VmwareGet(ctx, t, m.path + VmwarePathEncode(moid), &body, &reason)) return Fail(reason);
    if (VmwareListPrefix(body) == "-") return Fail("the answer for " + moid + " is not a list");
    nv_reading_t r = ReadingInit();
    if (m.onWord) {
      std::string state;
      if (!VmwareFirstString(body, m.member, &state))
        return Fail("the answer holds no " + std::string(m.member) + " for " + moid);
      r.value = state == m.onWord ? 1 : 0;
    } else if (!VmwareFirstNumber(body, m.member, &r.value)) {
      return Fail("the answer holds no " + std::string(m.member) + " for " + moid);
    }
    readings->push_back(r);
    return 0;
  }

  if (metric == "ds_free_pct") {
    if (!VmwareGet(ctx, t, "/api/vcenter/datastore", &body, &reason, kVmwareListCap)) return Fail(reason);
    std::vector<VmwareObjectRow> rows;
    if (!VmwareDatastoreRows(body, kMaxDatastores, &rows)) return Fail("the datastore answer is not a list");
    for (const VmwareObjectRow& row : rows) {
      if (!row.haveSpace || !(row.capacity > 0)) continue;
      nv_reading_t r = ReadingInit();
      r.instance = row.id;
      r.label = row.name.empty() ? row.id : row.name;
      r.value = row.freeSpace * 100.0 / row.capacity;
      readings->push_back(r);
    }
    if (readings->empty()) return Fail("no datastore has a capacity above 0");
    return 0;
  }

  if (metric == "vm_count" || metric == "vm_on_count") {
    if (!VmwareGet(ctx, t, "/api/vcenter/vm", &body, &reason, kVmwareListCap)) return Fail(reason);
    std::vector<VmwareObjectRow> rows;
    if (!VmwareListRows(body, "vm", "power_state", kMaxVms, &rows)) return Fail("the VM answer is not a list");
    int count = 0, on = 0;
    for (const VmwareObjectRow& row : rows) {
      ++count;
      if (row.state == "POWERED_ON") ++on;
    }
    nv_reading_t r = ReadingInit();
    r.value = metric == "vm_count" ? count : on;
    readings->push_back(r);
    return 0;
  }
  return Fail("the metric " + metric + " is not one the vCenter collector knows");
}
