// The "vmware" collector: host, virtual machine and datastore figures of a
// vCenter Server through the vSphere Automation REST API, with API sessions
// cached in the collector context; and the request, session and list
// helpers the vCenter inventory (vcenter_inventory.h) shares. Every failure
// says why in one sentence, never with a password or session id. Not the
// answer readers (vmware_answers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collect/collector_registry.h"
#include "collectors/mgmt/vmware/vmware_answers.h"  // the text helpers

// One cached API session; its id is wiped when the entry is freed.
struct VmwareCachedSession {
  VmwareCachedSession() = default;
  VmwareCachedSession(const VmwareCachedSession&) = delete;
  VmwareCachedSession& operator=(const VmwareCachedSession&) = delete;
  ~VmwareCachedSession();
  std::string id;
  int64_t loginTime = 0;  // Unix seconds, read just before the login was sent
};

// The collector's record (the local probe owns one; the inventory shares
// it). The mutex guards the session cache only, never a request.
struct VmwareCollectorContext {
  VmwareCollectorContext() = default;
  VmwareCollectorContext(const VmwareCollectorContext&) = delete;
  VmwareCollectorContext& operator=(const VmwareCollectorContext&) = delete;
  ~VmwareCollectorContext();
  int32_t timeoutMs = 4000;
  bool verify = true;  // the vCenter's chain and host name are checked
  std::map<std::string, VmwareCachedSession> sessions;
  std::mutex mutex;
  int32_t sessionLifetimeS = 1500;
};

// The most an answer may hold: one object's answer, and a whole list.
inline constexpr size_t kVmwareAnswerCap = 262144;
inline constexpr size_t kVmwareListCap = 4u << 20;

// The answer of one request: status (-1 until a status line came), the
// body, and whether the answer reached the cap (and so may be cut).
struct VmwareResponse {
  ~VmwareResponse();
  int status = -1;
  std::string body;
  bool cut = false;
  bool certificateRefused = false;  // the handshake failed on the certificate
};

// Where and as whom the requests go; verify is the context's flag and the
// credential's certificate check together.
struct VmwareTarget {
  std::string host;
  int port = 443;
  std::string user;
  std::string password;  // not owned for long: callers wipe their copies
  std::string lane;
  bool verify = true;
};

int CollectVmware(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);

// The standard base64 (with "=" fill) of user ":" password.
std::string VmwareBasicAuthValue(const std::string& user, const std::string& password);
// One bodiless request with the Basic value or the session header when
// given. True when a status line and the header block arrived.
bool VmwareRequest(const std::string& host, int port, bool verify, int timeoutMs, const std::string& method,
                   const std::string& path, const std::string& basic, const std::string& sessionId,
                   VmwareResponse* out, size_t capBytes = kVmwareAnswerCap);
// The cache key: host:port|user, the lane on a line of its own when given,
// and the SHA-256 of the password.
std::string VmwareSessionKey(const VmwareTarget& target);
// A session id: the cached one unless force or older than the lifetime,
// else a new login (falling back to the older session path on a 404).
// Empty with *reason on failure; failures are not cached.
std::string VmwareSession(VmwareCollectorContext* context, const VmwareTarget& target, bool force,
                          std::string* reason);
// GET path with the session (one new login and one repeat on a 401). True
// with the body of a 2xx answer that was not cut; else *reason.
bool VmwareGet(VmwareCollectorContext* context, const VmwareTarget& target, const std::string& path,
               std::string* body, std::string* reason, size_t capBytes = kVmwareAnswerCap);
