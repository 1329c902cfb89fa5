// The v3 exchanges: discovery, one request and its judging, and the GET and
// walk over the kept engines.
#include "protocols/snmp/snmp_v3.h"

#include <utility>

#include "platform/host/monotonic_clock.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/v3/usm_auth.h"
#include "protocols/snmp/v3/usm_keys.h"
#include "protocols/snmp/v3/usm_privacy.h"
#include "service/net/wait_budget.h"

namespace {

constexpr int kTimeWindowS = 150;
constexpr int32_t kMaxEngineBoots = 2147483647;

bool PastDeadline(int64_t deadline) {
  if (WaitStopRequested(nullptr)) return true;
  return deadline > 0 && static_cast<int64_t>(MonotonicMs()) >= deadline;
}

// The answer over the thread's session with the target (reply->parsed and
// reply->ctx set); its length or -1.
int Exchange(const std::string& host, int port, int timeoutMs, const BerBytes& msg, int64_t deadline,
             SnmpV3Answer* reply) {
  if (host.empty() || msg.empty() || PastDeadline(deadline)) return -1;
  return SnmpExchange(host, port, msg, timeoutMs, deadline, kSnmpRecvBufferSize, SnmpV3CheckAnswer, reply);
}

int64_t ExpectedEngineTime(const snmp_v3_engine_t& engine) {
  return engine.time + (static_cast<int64_t>(MonotonicMs()) - engine.syncedMs) / 1000;
}

// RFC 3414 3.2.7 b, on the side that is not authoritative: outside the
// window when the engine's boots reached their ceiling, when the reply's boots
// lie behind the engine's, or, with equal boots, when its time lies more than
// 150 s behind the engine time expected now. A later clock is accepted.
bool InTimeWindow(const snmp_v3_engine_t& engine, const snmp_v3_ctx_t& reply) {
  if (engine.boots >= kMaxEngineBoots || reply.engineBoots < engine.boots) return false;
  if (reply.engineBoots > engine.boots) return true;
  return reply.engineTime >= ExpectedEngineTime(engine) - kTimeWindowS;
}

// Why an answer that is no Report is not the authentic answer to the
// request: the authentication check failed (MAC, engine ID, time window),
// it could not be decrypted, or it answers another request-id (unreadable);
// kNone when it is. The PDU is decrypted in place.
SnmpFailureKind AnswerFault(const snmp_v3_request_t& request, int32_t requestId, const uint8_t* data, int32_t n,
                            snmp_v3_ctx_t* ctx) {
  const SnmpUsmParams& user = *request.user;
  const snmp_v3_keyed_engine_t& target = *request.target;
  if (user.authProtocol != 0 &&
      (!ctx->authFlag || !SnmpV3MacMatches(user.authProtocol, target.authKey, data, n) ||
       ctx->engineId != target.engine.engineId || !InTimeWindow(target.engine, *ctx)))
    return SnmpFailureKind::kAuthFailed;
  if ((SnmpV3UsesPrivacy(user, target.privKey) && !ctx->privFlag) ||
      (ctx->privFlag && !SnmpV3DecryptPdu(user, target.privKey, ctx)))
    return SnmpFailureKind::kNotDecrypted;
  if (ctx->pduTag == kPduResponse && ctx->requestId != requestId) return SnmpFailureKind::kUnreadable;
  return SnmpFailureKind::kNone;
}

// An authentic reply with a later clock moves the engine's clock on.
void TakeLaterClock(const snmp_v3_ctx_t& reply, snmp_v3_engine_t* engine) {
  if (reply.engineBoots > engine->boots ||
      (reply.engineBoots == engine->boots && reply.engineTime > ExpectedEngineTime(*engine))) {
    engine->boots = reply.engineBoots;
    engine->time = reply.engineTime;
    engine->syncedMs = static_cast<int64_t>(MonotonicMs());
  }
}

// The engine to talk to and its keys: the kept one (*kept true) or a fresh
// discovery. 0 or -1.
int EngineFor(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
              snmp_v3_keyed_engine_t* target, bool* kept) {
  *kept = SnmpV3KeptEngine(host, port, user, target);
  if (*kept) return 0;
  if (SnmpV3DiscoverEngine(host, port, user, timeoutMs, target) != 0) return -1;
  SnmpV3KeepEngine(host, port, target->engine);
  return 0;
}

// One request against the kept engine; when the agent refused it with a
// Report (or another failure that a stale engine explains) the engine is
// discovered again and the request sent once more. Nothing answered: the
// kept engine is dropped and the request fails without a second wait.
int RequestWithKeptEngine(const std::string& host, int port, int timeoutMs, const snmp_v3_request_t& request,
                          bool* kept, snmp_v3_ctx_t* out, int64_t deadline) {
  int rc = SnmpV3Request(host, port, timeoutMs, request, out, deadline);
  if (rc == 0) {
    SnmpV3KeepEngine(host, port, request.target->engine);
    return 0;
  }
  if (rc == -2 || !*kept) {
    SnmpV3ForgetEngine(host, port);
    return -1;
  }
  SnmpV3ForgetEngine(host, port);
  *kept = false;
  if (SnmpV3DiscoverEngine(host, port, *request.user, timeoutMs, request.target) != 0) return -1;
  rc = SnmpV3Request(host, port, timeoutMs, request, out, deadline);
  if (rc != 0) return -1;
  SnmpV3KeepEngine(host, port, request.target->engine);
  return 0;
}

}  // namespace

SnmpReplyVerdict SnmpV3CheckAnswer(const uint8_t* data, int length, void* context) {
  auto* want = static_cast<SnmpV3Answer*>(context);
  want->ctx = snmp_v3_ctx_t{};
  want->authentic = false;
  want->parsed = SnmpV3ParseMessage(data, length, &want->ctx) == 0;
  if (!want->parsed) {
    SnmpVarbindList list;
    int32_t rid = 0;
    if (SnmpDecodeMessage(data, length, &rid, nullptr, &list, nullptr) == 0) return SnmpReplyVerdict::kStale;
    return SnmpReplyVerdict::kUnreadable;
  }
  if (want->ctx.msgId != want->msgId) return SnmpReplyVerdict::kStale;
  // A Report is judged by the request; so is a discovery's answer.
  if (want->request.user == nullptr || want->request.target == nullptr || want->ctx.report)
    return SnmpReplyVerdict::kAnswer;
  switch (AnswerFault(want->request, want->requestId, data, length, &want->ctx)) {
    case SnmpFailureKind::kNone:
      want->authentic = true;
      return SnmpReplyVerdict::kAnswer;
    case SnmpFailureKind::kAuthFailed:
    case SnmpFailureKind::kNotDecrypted:
      return SnmpReplyVerdict::kUnauthentic;
    default:
      return SnmpReplyVerdict::kUnreadable;
  }
}

void SnmpV3ExpectAnswer(SnmpV3Answer* answer, const snmp_v3_request_t& request, const SnmpV3Attempt& attempt) {
  *answer = SnmpV3Answer{};
  answer->msgId = attempt.msgId;
  answer->request = request;
  answer->requestId = attempt.requestId;
}

int SnmpV3DiscoverEngine(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
                         snmp_v3_keyed_engine_t* target) {
  if (target == nullptr) return -1;
  SnmpV3Answer reply;
  reply.msgId = SnmpNextRequestId(SnmpCounter::kV3);
  BerBytes msg;
  SnmpV3BuildDiscoveryMessage(reply.msgId, &msg);
  int n = Exchange(host, port, timeoutMs, msg, 0, &reply);
  if (n <= 0) return -1;
  return SnmpV3TakeDiscovery(user, reply, target);
}

int SnmpV3TakeDiscovery(const SnmpUsmParams& user, const SnmpV3Answer& reply, snmp_v3_keyed_engine_t* target) {
  const snmp_v3_ctx_t& ctx = reply.ctx;
  if (!reply.parsed || ctx.engineId.empty() || ctx.msgId != reply.msgId) {
    SnmpNoteFailure(SnmpFailureKind::kUnreadable);
    return -1;
  }
  snmp_v3_engine_t& engine = target->engine;
  engine.engineId = ctx.engineId;
  engine.boots = ctx.engineBoots;
  engine.time = ctx.engineTime;
  engine.syncedMs = static_cast<int64_t>(MonotonicMs());
  SnmpV3LocaliseKeys(user, target);
  return 0;
}

int SnmpV3BuildAttempt(const snmp_v3_request_t& request, SnmpV3Attempt* attempt, BerBytes* message) {
  attempt->requestId = SnmpNextRequestId(SnmpCounter::kV3);
  attempt->msgId = SnmpNextRequestId(SnmpCounter::kV3);
  attempt->salt = SnmpNextSalt();
  return SnmpV3BuildMessage(request, *attempt, message);
}

int SnmpV3JudgeAnswer(const snmp_v3_request_t& request, const SnmpV3Attempt& attempt, bool resent,
                      const uint8_t* data, int32_t n, SnmpV3Answer* reply, snmp_v3_ctx_t* out) {
  snmp_v3_ctx_t& ctx = reply->ctx;
  snmp_v3_engine_t& engine = request.target->engine;
  if (!reply->parsed || ctx.msgId != attempt.msgId) {
    SnmpNoteFailure(SnmpFailureKind::kUnreadable);
    return -1;
  }
  if (ctx.report) {
    SnmpNoteFailure(SnmpFailureKind::kReport, ctx.varbinds.empty() ? 0 : SnmpReportCounterArc(ctx.varbinds[0].name));
    // A Report (unknown engine ID, not in time window ...) resets the clock once.
    if (resent || ctx.engineId != engine.engineId) return -1;
    engine.boots = ctx.engineBoots;
    engine.time = ctx.engineTime;
    engine.syncedMs = static_cast<int64_t>(MonotonicMs());
    return 1;
  }
  if (!reply->authentic) {
    const SnmpFailureKind fault = AnswerFault(request, attempt.requestId, data, n, &ctx);
    if (fault != SnmpFailureKind::kNone) {
      SnmpNoteFailure(fault);
      return -1;
    }
  }
  if (request.user->authProtocol != 0) TakeLaterClock(ctx, &engine);
  *out = std::move(ctx);
  return 0;
}

int SnmpV3Request(const std::string& host, int port, int timeoutMs, const snmp_v3_request_t& request,
                  snmp_v3_ctx_t* out, int64_t deadline) {
  if (request.user == nullptr || request.target == nullptr || out == nullptr) return -1;
  for (int resend = 0; resend < 2; ++resend) {
    SnmpV3Attempt attempt;
    BerBytes msg;
    if (SnmpV3BuildAttempt(request, &attempt, &msg) != 0) return 1;
    SnmpV3Answer reply;
    SnmpV3ExpectAnswer(&reply, request, attempt);
    int n = Exchange(host, port, timeoutMs, msg, deadline, &reply);
    if (n <= 0) return -2;
    const int judged = SnmpV3JudgeAnswer(request, attempt, resend == 1, SnmpThreadRecvBuffer(), n, &reply, out);
    if (judged <= 0) return judged;
  }
  return -1;
}

int SnmpV3Get(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
              const std::vector<OidArcs>& oids, SnmpVarbindList* out) {
  if (host.empty() || out == nullptr) return -1;
  snmp_v3_keyed_engine_t target;
  bool kept = false;
  if (EngineFor(host, port, user, timeoutMs, &target, &kept) != 0) return -1;
  const snmp_v3_request_t request{&user, &target, kPduGet, &oids};
  snmp_v3_ctx_t ctx;
  if (RequestWithKeptEngine(host, port, timeoutMs, request, &kept, &ctx, 0) != 0) return -1;
  *out = std::move(ctx.varbinds);
  return 0;
}

int SnmpV3Walk(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs, const OidArcs& root,
               int maxRows, SnmpVarbindList* list, int64_t deadline) {
  if (host.empty() || list == nullptr) return -1;
  snmp_v3_keyed_engine_t target;
  bool kept = false;
  if (EngineFor(host, port, user, timeoutMs, &target, &kept) != 0) return -1;
  std::vector<OidArcs> asked{root};
  const snmp_v3_request_t request{&user, &target, kPduGetNext, &asked};
  int rows = 0;
  while (rows < maxRows) {
    if (PastDeadline(deadline)) break;
    snmp_v3_ctx_t ctx;
    if (RequestWithKeptEngine(host, port, timeoutMs, request, &kept, &ctx, deadline) != 0 || ctx.varbinds.empty()) {
      break;
    }
    snmp_varbind_t& vb = ctx.varbinds.front();
    if (vb.kind == snmp_varbind_t::kNoSuch || vb.kind == snmp_varbind_t::kEndOfMibView ||
        !OidInSubtree(vb.name, root) || (rows > 0 && OidCompare(vb.name, asked[0]) <= 0)) {
      break;
    }
    asked[0] = vb.name;
    list->push_back(std::move(vb));
    ++rows;
  }
  return rows;
}
