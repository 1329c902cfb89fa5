// SNMP v1/v2c GET, GETNEXT walk and GETBULK walk.
#include "collectors/mgmt/snmp/snmp_requests.h"

#include "collectors/mgmt/snmp/snmp_failure.h"
#include "collectors/mgmt/snmp/snmp_transport.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/wait_budget.h"

namespace {

constexpr int kSmallReply = 4096;

bool PastDeadline(int64_t deadline) {
  if (WaitStopRequested(nullptr)) return true;
  return deadline > 0 && static_cast<int64_t>(MonotonicMs()) >= deadline;
}

// One request to each address in turn until one gives a decoded reply with
// the request-id sent; its bindings go to out.
bool AskAddresses(const CSnmpAddressList& addresses, const BerBytes& msg, int32_t requestId, int timeoutMs,
                  int64_t deadline, int capacity, SnmpVarbindList* out) {
  uint8_t* buf = SnmpThreadRecvBuffer();
  for (const addrinfo* a = addresses.First(); a != nullptr; a = a->ai_next) {
    if (PastDeadline(deadline)) return false;
    int n = SnmpExchangeOnce(a, msg, timeoutMs, deadline, buf, capacity);
    if (n <= 0) continue;
    SnmpVarbindList list;
    int32_t rid = 0;
    if (SnmpDecodeMessage(buf, n, &rid, nullptr, &list, nullptr) != 0 || rid != requestId) {
      SnmpNoteFailure(SnmpFailureKind::kUnreadable);
      continue;
    }
    *out = std::move(list);
    return true;
  }
  return false;
}

}  // namespace

int SnmpGet(const std::string& host, int port, const char* community, int timeoutMs, const std::vector<OidArcs>& oids,
            SnmpVarbindList* out) {
  if (host.empty() || out == nullptr) return 1;
  int32_t rid = SnmpNextRequestId(SnmpCounter::kGet);
  BerBytes msg = SnmpBuildGetMessage(false, community, rid, oids);
  CSnmpAddressList addresses;
  if (SnmpResolveHost(host, port, timeoutMs, &addresses) != 0) return 1;
  return AskAddresses(addresses, msg, rid, timeoutMs, 0, kSmallReply, out) ? 0 : 1;
}

int SnmpWalk(const std::string& host, int port, const char* community, int timeoutMs, const OidArcs& root,
             int maxRows, SnmpVarbindList* list, int64_t deadline) {
  if (host.empty() || list == nullptr) return 0;
  CSnmpAddressList addresses;
  if (SnmpResolveHost(host, port, timeoutMs, &addresses) != 0) return 0;
  OidArcs current = root;
  int rows = 0;
  while (rows < maxRows) {
    if (PastDeadline(deadline)) break;
    int32_t rid = SnmpNextRequestId(SnmpCounter::kWalk);
    BerBytes msg = SnmpBuildGetMessage(true, community, rid, {current});
    SnmpVarbindList reply;
    if (!AskAddresses(addresses, msg, rid, timeoutMs, deadline, kSmallReply, &reply) || reply.empty()) break;
    snmp_varbind_t& vb = reply.front();
    if (vb.kind == snmp_varbind_t::kNoSuch || vb.kind == snmp_varbind_t::kEndOfMibView) break;
    if (!OidInSubtree(vb.name, root)) break;
    // An agent that does not move forward would keep the walk going in circles.
    if (rows > 0 && OidCompare(vb.name, current) <= 0) break;
    current = vb.name;
    list->push_back(std::move(vb));
    ++rows;
  }
  return rows;
}

int SnmpBulkWalk(const std::string& host, int port, const char* community, int timeoutMs, const OidArcs& root,
                 int maxRows, int maxRepetitions, SnmpVarbindList* list, int64_t deadline) {
  if (host.empty() || list == nullptr) return 0;
  if (maxRepetitions <= 0) maxRepetitions = 10;
  if (maxRepetitions > 50) maxRepetitions = 50;
  OidArcs current = root;
  int rows = 0;
  bool any = false;
  while (rows < maxRows) {
    if (PastDeadline(deadline)) break;
    int32_t rid = SnmpNextRequestId(SnmpCounter::kBulk);
    BerBytes msg = SnmpBuildGetBulkMessage(community, rid, maxRepetitions, {current});
    CSnmpAddressList addresses;
    if (SnmpResolveHost(host, port, timeoutMs, &addresses) != 0) break;
    SnmpVarbindList reply;
    if (!AskAddresses(addresses, msg, rid, timeoutMs, deadline, kSnmpRecvBufferSize, &reply) || reply.empty()) break;
    const OidArcs before = current;
    for (snmp_varbind_t& vb : reply) {
      if (vb.kind == snmp_varbind_t::kNoSuch || vb.kind == snmp_varbind_t::kEndOfMibView ||
          !OidInSubtree(vb.name, root) || (any && OidCompare(vb.name, current) <= 0)) {
        return rows;
      }
      current = vb.name;
      any = true;
      list->push_back(std::move(vb));
      if (++rows >= maxRows) return rows;
    }
    if (current == before) break;
  }
  return rows;
}
