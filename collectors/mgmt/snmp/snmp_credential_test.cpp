// SNMP community and user tests and the reachability probe.
#include "collectors/mgmt/snmp/snmp_credential_test.h"

#include "inventory/credentials/snmp_credential.h"
#include "platform/host/monotonic_clock.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_transport.h"
#include "protocols/snmp/snmp_v3.h"

namespace {

const OidArcs kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const OidArcs kSysObjectId = {1, 3, 6, 1, 2, 1, 1, 2, 0};
const OidArcs kIfIndex = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
constexpr int kTestTimeoutMs = 1500;

bool IsNumberKind(int32_t k) {
  return k == snmp_varbind_t::kInteger || (k >= snmp_varbind_t::kCounter32 && k <= snmp_varbind_t::kCounter64);
}

void JudgeUpTime(int rc, const SnmpVarbindList& reply, SnmpTestResult* r) {
  if (rc == 0 && !reply.empty() && IsNumberKind(reply.front().kind)) {
    r->systemAnswered = true;
    r->sysUpTime = reply.front().number;
    r->reached = true;
  }
}

void JudgeRows(int rows, SnmpTestResult* r) {
  r->interfaceRows = rows > 0 ? rows : 0;
  if (rows > 0) {
    r->interfacesAnswered = true;
    r->reached = true;
  }
}

const char* CommunityMessage(const std::string& s) {
  if (s == "ok") return "SNMP OK: the system group and the interface table are both readable with this community.";
  if (s == "restricted") {
    return "Answers the system group but returns no interface table -- this community is scoped to a restricted "
           "view on the device (e.g. net-snmp 'systemonly'). Widen the view to include .1.3.6.1.2.1.2, or use a "
           "community with full read access.";
  }
  if (s == "partial") {
    return "Interface table is readable but the system group did not answer -- unusual; the device may restrict "
           "the system subtree.";
  }
  return "No SNMP reply with this community -- wrong community, SNMP disabled, or the host is unreachable on UDP "
         "161.";
}

const char* UserMessage(const std::string& s) {
  if (s == "ok") {
    return "SNMPv3 OK: authenticated, and both the system group and the interface table are readable for this user.";
  }
  if (s == "restricted") {
    return "Authenticates and answers the system group but returns no interface table -- this user is scoped to a "
           "restricted view. Widen the view for this user to include .1.3.6.1.2.1.2, or use a user with full read "
           "access.";
  }
  if (s == "partial") {
    return "Interface table is readable but the system group did not answer -- unusual; the device may restrict "
           "the system subtree for this user.";
  }
  return "No SNMPv3 reply -- check the username, the auth/privacy protocols and passwords, that the user exists on "
         "the device, or that the host is reachable on UDP 161.";
}

}  // namespace

std::string SnmpTestStatusWord(bool systemAnswered, bool interfacesAnswered) {
  if (systemAnswered && interfacesAnswered) return "ok";
  if (systemAnswered) return "restricted";
  if (interfacesAnswered) return "partial";
  return "no_response";
}

void TestSnmpCommunity(const std::string& community, const std::string& host, SnmpTestResult* out, int port) {
  SnmpTestResult r;
  if (host.empty()) {
    r.status = "no_response";
    r.message = "Device has no primary address to probe.";
    *out = r;
    return;
  }
  SnmpVarbindList reply;
  JudgeUpTime(SnmpGet(host, port, community.c_str(), kTestTimeoutMs, {kSysUpTime}, &reply), reply, &r);
  SnmpVarbindList rows;
  int n = SnmpBulkWalk(host, port, community.c_str(), kTestTimeoutMs, kIfIndex, 64, 10, &rows, 0);
  if (n == 0) n = SnmpWalk(host, port, community.c_str(), kTestTimeoutMs, kIfIndex, 64, &rows, 0);
  JudgeRows(n, &r);
  r.status = SnmpTestStatusWord(r.systemAnswered, r.interfacesAnswered);
  r.message = CommunityMessage(r.status);
  *out = r;
}

void TestSnmpV3User(const std::string& host, const std::string& user, const std::string& auth,
                    const std::string& authPass, const std::string& priv, const std::string& privPass,
                    SnmpTestResult* out, int port) {
  SnmpTestResult r;
  if (host.empty() || user.empty()) {
    r.status = "no_response";
    r.message = host.empty() ? "Device has no primary address to probe." : "No SNMPv3 username set.";
    *out = r;
    return;
  }
  SnmpUsmParams u = SnmpV3UserFromParams(FiveStringRecord{user, auth, authPass, priv, privPass});
  SnmpVarbindList reply;
  JudgeUpTime(SnmpV3Get(host, port, u, kTestTimeoutMs, {kSysUpTime}, &reply), reply, &r);
  SnmpVarbindList rows;
  JudgeRows(SnmpV3Walk(host, port, u, kTestTimeoutMs, kIfIndex, 64, &rows), &r);
  r.status = SnmpTestStatusWord(r.systemAnswered, r.interfacesAnswered);
  r.message = UserMessage(r.status);
  *out = r;
}

void ProbeSnmpV3(int port, const std::string& host, const SnmpCredential* credential,
                 const std::string& defaultCommunity, int timeoutMs, SnmpProbeResult* out) {
  SnmpProbeResult r;
  const uint64_t start = MonotonicMs();
  const int timeout = timeoutMs > 0 ? timeoutMs : 1500;
  if (port <= 0) port = 161;
  if (host.empty()) {
    r.status = "no_response";
    *out = r;
    return;
  }
  if (credential != nullptr && credential->found && credential->v3) {
    r.v3 = 1;
    std::string reason;
    if (SnmpV3ParamsCheck(credential->v3Params, &reason) != 0) {
      r.status = "refused";
      r.detail = reason;
    } else {
      SnmpUsmParams user = SnmpV3UserFromParams(credential->v3Params);
      int32_t msgId = static_cast<int32_t>(((start >> 1) & 0x1FFFFFFF) << 1) | 1;
      BerBytes msg;
      SnmpV3BuildDiscoveryMessage(msgId, &msg);
      CSnmpAddressList addresses;
      snmp_v3_ctx_t ctx;
      bool alive = false;
      if (SnmpResolveHost(host, port, timeout, &addresses) == 0) {
        uint8_t* buf = SnmpThreadRecvBuffer();
        for (const addrinfo* a = addresses.First(); a != nullptr && !alive; a = a->ai_next) {
          int n = SnmpExchangeOnce(a, msg, timeout, 0, buf, kSnmpRecvBufferSize);
          if (n <= 0) continue;
          alive = SnmpV3ParseMessage(buf, n, &ctx) == 0 && !ctx.engineId.empty();
          break;
        }
      }
      if (!alive) {
        r.status = "no_response";
      } else {
        SnmpVarbindList reply;
        if (SnmpV3Get(host, port, user, timeout, {kSysObjectId}, &reply) == 0) {
          r.status = "ok";
        } else {
          r.status = "refused";
          r.detail = "the agent answered, but did not accept the user name, a password or a protocol";
        }
      }
    }
  } else {
    std::string community = credential != nullptr && credential->found ? credential->community : std::string();
    if (community.empty()) community = defaultCommunity;
    SnmpVarbindList reply;
    r.status = SnmpGet(host, port, community.c_str(), timeout, {kSysObjectId}, &reply) == 0 ? "ok" : "no_response";
  }
  r.elapsedMs = static_cast<int64_t>(MonotonicMs() - start);
  *out = r;
}
