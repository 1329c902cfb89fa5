// SNMP v1/v2c GET, GETNEXT walk and GETBULK walk.
#include "protocols/snmp/snmp_requests.h"

#include "platform/host/monotonic_clock.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_transport.h"
#include "protocols/snmp/snmp_v3.h"
#include "service/net/wait_budget.h"

namespace {

constexpr int kSmallReply = 4096;

// The thread's request bytes: written anew for every request, their storage
// kept.
BerBytes& RequestBuffer() {
  thread_local BerBytes buffer;
  return buffer;
}

bool PastDeadline(int64_t deadline) {
  if (WaitStopRequested(nullptr)) return true;
  return deadline > 0 && static_cast<int64_t>(MonotonicMs()) >= deadline;
}

// One request over the thread's session with the target; its bindings go to
// out.
bool Ask(const std::string& host, int port, const BerBytes& msg, int32_t requestId, int timeoutMs, int64_t deadline,
         int capacity, SnmpVarbindList* out) {
  if (PastDeadline(deadline)) return false;
  SnmpVarbindList list;
  SnmpV2cAnswer want{requestId, &list};
  if (SnmpExchange(host, port, msg, timeoutMs, deadline, capacity, SnmpV2cCheckAnswer, &want) <= 0) return false;
  *out = std::move(list);
  return true;
}

}  // namespace

SnmpReplyVerdict SnmpV2cCheckAnswer(const uint8_t* data, int length, void* context) {
  auto* want = static_cast<SnmpV2cAnswer*>(context);
  SnmpVarbindList list;
  int32_t rid = 0;
  if (SnmpDecodeMessage(data, length, &rid, nullptr, &list, nullptr) != 0) {
    snmp_v3_ctx_t v3;
    return SnmpV3ParseMessage(data, length, &v3) == 0 ? SnmpReplyVerdict::kStale : SnmpReplyVerdict::kUnreadable;
  }
  if (rid != want->requestId) return SnmpReplyVerdict::kStale;
  *want->out = std::move(list);
  return SnmpReplyVerdict::kAnswer;
}

int SnmpGet(const std::string& host, int port, const char* community, int timeoutMs, const std::vector<OidArcs>& oids,
            SnmpVarbindList* out) {
  if (host.empty() || out == nullptr) return 1;
  int32_t rid = SnmpNextRequestId(SnmpCounter::kGet);
  BerBytes& msg = RequestBuffer();
  SnmpEncodeRequest(kPduGet, community, rid, 0, 0, oids, &msg);
  return Ask(host, port, msg, rid, timeoutMs, 0, kSmallReply, out) ? 0 : 1;
}

int SnmpWalk(const std::string& host, int port, const char* community, int timeoutMs, const OidArcs& root,
             int maxRows, SnmpVarbindList* list, int64_t deadline) {
  if (host.empty() || list == nullptr) return 0;
  OidArcs current = root;
  int rows = 0;
  while (rows < maxRows) {
    if (PastDeadline(deadline)) break;
    int32_t rid = SnmpNextRequestId(SnmpCounter::kWalk);
    BerBytes& msg = RequestBuffer();
    SnmpEncodeRequest(kPduGetNext, community, rid, 0, 0, {current}, &msg);
    SnmpVarbindList reply;
    if (!Ask(host, port, msg, rid, timeoutMs, deadline, kSmallReply, &reply) || reply.empty()) break;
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
    BerBytes& msg = RequestBuffer();
    SnmpEncodeRequest(kPduGetBulk, community, rid, 0, maxRepetitions, {current}, &msg);
    SnmpVarbindList reply;
    if (!Ask(host, port, msg, rid, timeoutMs, deadline, kSnmpRecvBufferSize, &reply) || reply.empty()) break;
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
