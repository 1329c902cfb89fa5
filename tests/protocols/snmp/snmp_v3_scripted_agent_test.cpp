// SNMPv3 replies snmpd never sends, from a scripted agent that speaks USM
// itself: ids that differ from the request's, clocks outside RFC 3414's time
// window, a lower security level than asked, another engine, a broken MAC and
// Reports before the answer. Each case is one GET with the engine's rules,
// alone and in flight with others.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "protocols/snmp/snmp_get_flight.h"
#include "protocols/snmp/snmp_v3.h"
#include "protocols/snmp/v3/usm_auth.h"
#include "protocols/snmp/v3/usm_keys.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using snmptest::CScriptedAgent;
using snmptest::ScriptedReply;

const OidArcs kSysUpTime = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const std::string kEngineId("\x80\x00\x1f\x88\x04nv-v3-agent", 16);
const std::string kPass = "scripted-pass-phrase";

// How the agent bends its answer to an authenticated request.
struct V3Twist {
  const char* name;
  int32_t discoveryBoots = 7;
  int32_t bootsDelta = 0;
  int32_t timeDelta = 0;
  bool discoveryMsgIdOff = false;
  bool msgIdOff = false;
  bool requestIdOff = false;
  bool plainReply = false;    // no authentication, no privacy
  bool unencrypted = false;   // authenticated, not encrypted
  bool otherEngine = false;
  bool brokenMac = false;
  int reportsFirst = 0;       // Reports (same engine) before the answer
  bool answers = true;
};

// An unauthenticated Report of the engine naming one usmStats counter.
BerBytes Report(const snmp_v3_engine_t& engine, int32_t msgId, const OidArcs& counter) {
  const SnmpUsmParams nobody;
  snmp_v3_keyed_engine_t plain{engine, {}, {}};
  const std::vector<OidArcs> oids{counter};
  BerBytes out;
  SnmpV3BuildMessage(snmp_v3_request_t{&nobody, &plain, kPduReport, &oids}, SnmpV3Attempt{.msgId = msgId}, &out);
  return out;
}

SnmpUsmParams ShaAes(const std::string& name) {
  SnmpUsmParams u;
  u.user = name;
  u.authProtocol = SnmpUsmParams::kAuthSha1;
  u.authPassphrase = kPass;
  u.privProtocol = SnmpUsmParams::kPrivAes128;
  u.privPassphrase = kPass;
  return u;
}

class CV3Agent {
 public:
  CV3Agent(const SnmpUsmParams& user, const V3Twist& twist)
      : user_(user), twist_(twist), agent_([this](const BerBytes& req) { return Answer(req); }) {
    SnmpV3PasswordToKey(user.authProtocol, user.authPassphrase, kEngineId, &authKey_);
    if (user.privProtocol != 0) SnmpV3PasswordToKey(user.authProtocol, user.privPassphrase, kEngineId, &privKey_);
  }
  int Port() const { return agent_.Port(); }
  int Requests() const { return agent_.Requests(); }
  void Settle() { agent_.Settle(); }
  int Discoveries() const { return discoveries_.load(); }
  // The agent restarts under another engine ID (with its keys).
  void Restart(const std::string& engineId) {
    std::lock_guard<std::mutex> lock(mutex_);
    engineId_ = engineId;
    SnmpV3PasswordToKey(user_.authProtocol, user_.authPassphrase, engineId_, &authKey_);
    if (user_.privProtocol != 0) SnmpV3PasswordToKey(user_.authProtocol, user_.privPassphrase, engineId_, &privKey_);
  }
  void SetSilent(bool silent) { silent_.store(silent); }

 private:
  static constexpr int32_t kTime = 5000;

  std::vector<ScriptedReply> Answer(const BerBytes& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent_.load()) return {};
    snmp_v3_ctx_t ctx;
    if (SnmpV3ParseMessage(req.data(), static_cast<int32_t>(req.size()), &ctx) != 0) return {};
    snmp_v3_engine_t engine{engineId_, twist_.discoveryBoots, kTime, 0};
    BerBytes out;
    if (!ctx.userName.empty() && ctx.engineId != engineId_) {
      // usmStatsUnknownEngineIDs: the request names an engine this is not.
      return {{Report(engine, ctx.msgId, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}), false}};
    }
    if (ctx.userName.empty()) {
      ++discoveries_;
      // Discovery: an unauthenticated Report naming the engine.
      const int32_t msgId = ctx.msgId + (twist_.discoveryMsgIdOff ? 1 : 0);
      return {{Report(engine, msgId, {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0}), false}};
    }
    if (ctx.privFlag && !SnmpV3DecryptPdu(user_, privKey_, &ctx)) return {};
    if (reportsSent_ < twist_.reportsFirst) {
      ++reportsSent_;
      return {{Report(engine, ctx.msgId, {1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0}), false}};
    }
    engine.boots += twist_.bootsDelta;
    engine.time += twist_.timeDelta;
    if (twist_.otherEngine) engine.engineId = "\x80\x00\x1f\x88\x04other-engine";
    SnmpUsmParams as = user_;
    if (twist_.plainReply) as.authProtocol = 0;
    if (twist_.plainReply || twist_.unencrypted) as.privProtocol = 0;
    snmp_v3_keyed_engine_t from{engine, authKey_, privKey_};
    if (twist_.otherEngine) {
      SnmpV3PasswordToKey(user_.authProtocol, user_.authPassphrase, engine.engineId, &from.authKey);
      SnmpV3PasswordToKey(user_.authProtocol, user_.privPassphrase, engine.engineId, &from.privKey);
    }
    const std::vector<OidArcs> oids{kSysUpTime};
    const snmp_v3_request_t answer{&as, &from, kPduResponse, &oids};
    SnmpV3Attempt attempt;
    attempt.msgId = ctx.msgId + (twist_.msgIdOff ? 1 : 0);
    attempt.requestId = ctx.requestId + (twist_.requestIdOff ? 1 : 0);
    attempt.salt = 77;
    if (SnmpV3BuildMessage(answer, attempt, &out) != 0) return {};
    if (twist_.brokenMac) {
      int32_t off = 0;
      int32_t len = 0;
      if (SnmpV3FindAuthParams(out.data(), static_cast<int32_t>(out.size()), &off, &len)) out[off + 3] ^= 0x40;
    }
    return {{out, false}};
  }

  SnmpUsmParams user_;
  V3Twist twist_;
  std::mutex mutex_;
  std::string engineId_ = kEngineId;
  BerBytes authKey_;
  BerBytes privKey_;
  std::atomic<int> reportsSent_{0};
  std::atomic<int> discoveries_{0};
  std::atomic<bool> silent_{false};
  CScriptedAgent agent_;
};

std::vector<V3Twist> Twists() {
  return {
      {.name = "in step"},
      {.name = "discovery reply with another msgID", .discoveryMsgIdOff = true, .answers = false},
      {.name = "reply with another msgID", .msgIdOff = true, .answers = false},
      {.name = "Response with another request-id", .requestIdOff = true, .answers = false},
      {.name = "clock 100 s behind (inside the window)", .timeDelta = -100},
      {.name = "clock 200 s behind", .timeDelta = -200, .answers = false},
      {.name = "clock 1000 s ahead (a later clock is taken)", .timeDelta = 1000},
      {.name = "boots behind", .bootsDelta = -1, .answers = false},
      {.name = "boots ahead (the engine restarted)", .bootsDelta = 1},
      {.name = "boots at their ceiling", .discoveryBoots = 2147483647, .answers = false},
      {.name = "plain reply to an authPriv request", .plainReply = true, .answers = false},
      {.name = "authNoPriv reply to an authPriv request", .unencrypted = true, .answers = false},
      {.name = "reply of another engine", .otherEngine = true, .answers = false},
      {.name = "MAC one bit off", .brokenMac = true, .answers = false},
      {.name = "one Report, then the answer", .reportsFirst = 1},
      {.name = "two Reports", .reportsFirst = 2, .answers = false},
  };
}

// A twist that answers is answered at once: its long wait is room for a
// loaded machine and costs nothing; one that does not answer waits it out.
constexpr int kAnsweredMs = 5000;
int WaitMs(const V3Twist& c) { return c.answers ? kAnsweredMs : 300; }

TEST(SnmpV3ScriptedAgent, RepliesCountOnlyWithTheRequestsIdsLevelEngineAndClock) {
  for (const V3Twist& c : Twists()) {
    const SnmpUsmParams user = ShaAes("nvscripted");
    CV3Agent agent(user, c);
    SnmpV3ForgetKeptEngines();  // each case discovers its own agent
    SnmpVarbindList out;
    const int rc = SnmpV3Get("127.0.0.1", agent.Port(), user, WaitMs(c), {kSysUpTime}, &out);
    EXPECT_EQ(rc, c.answers ? 0 : -1) << c.name;
    if (c.answers) {
      ASSERT_EQ(out.size(), 1u) << c.name;
      EXPECT_EQ(out[0].name, kSysUpTime) << c.name;
    }
  }
}

// A GET in flight beside an SNMPv2c one to another agent: the same
// outcome and the same datagrams (one discovery, the request, its one resend
// after a Report) as the GET alone.
TEST(SnmpV3ScriptedAgent, AGetInFlightFollowsTheRulesOfAGetAlone) {
  CScriptedAgent v2c([](const BerBytes& req) {
    int32_t rid = 0;
    snmptest::ParseRequest(req, &rid, nullptr, nullptr);
    snmp_varbind_t v;
    v.name = kSysUpTime;
    v.kind = snmp_varbind_t::kTimeTicks;
    v.number = 9;
    return std::vector<ScriptedReply>{{snmptest::ResponseTo(rid, {v}), false}};
  });
  for (const V3Twist& c : Twists()) {
    const SnmpUsmParams user = ShaAes("nvscripted");
    CV3Agent alone(user, c);
    SnmpV3ForgetKeptEngines();
    SnmpVarbindList out;
    SnmpClearFailure();
    const int rc = SnmpV3Get("127.0.0.1", alone.Port(), user, WaitMs(c), {kSysUpTime}, &out);
    const SnmpFailureKind why = SnmpLastFailureKind();

    CV3Agent flying(user, c);
    SnmpV3ForgetKeptEngines();
    std::vector<SnmpGetItem> items(2);
    items[0].host = items[1].host = "127.0.0.1";
    items[0].port = flying.Port();
    items[0].user = user;
    items[0].timeoutMs = WaitMs(c);
    items[1].port = v2c.Port();
    items[1].community = "public";
    items[1].timeoutMs = kAnsweredMs;
    items[0].oids = items[1].oids = {kSysUpTime};
    SnmpGetInFlight(&items);
    EXPECT_EQ(items[0].rc, rc) << c.name;
    EXPECT_EQ(items[0].failure.kind, why) << c.name;
    EXPECT_EQ(items[0].reply.size(), out.size()) << c.name;
    alone.Settle();
    flying.Settle();
    EXPECT_EQ(flying.Requests(), alone.Requests()) << c.name;
    EXPECT_EQ(flying.Discoveries(), alone.Discoveries()) << c.name;
    EXPECT_EQ(items[1].rc, 0) << c.name;
  }
}

// GETs in flight start from the engine kept for their target, each as it
// would alone at that moment: none discovers while one is kept; after a
// restart under another engine ID each is refused by a Report, discovers
// again and asks once more; silence fails each after one request.
TEST(SnmpV3ScriptedAgent, GetsInFlightTakeTheKeptEngineAndEachRecoverAsAlone) {
  const SnmpUsmParams user = ShaAes("nvkeptflight");
  CV3Agent agent(user, V3Twist{.name = "kept"});
  SnmpV3ForgetKeptEngines();
  SnmpVarbindList out;
  ASSERT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, kAnsweredMs, {kSysUpTime}, &out), 0);
  auto flight = [&](int timeoutMs) {
    std::vector<SnmpGetItem> items(3);
    for (SnmpGetItem& item : items) {
      item.host = "127.0.0.1";
      item.port = agent.Port();
      item.user = user;
      item.timeoutMs = timeoutMs;
      item.oids = {kSysUpTime};
    }
    SnmpGetInFlight(&items);
    std::vector<int> rcs;
    for (const SnmpGetItem& item : items) rcs.push_back(item.rc);
    return rcs;
  };
  int requests = agent.Requests();
  EXPECT_EQ(flight(kAnsweredMs), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(agent.Discoveries(), 1);
  EXPECT_EQ(agent.Requests() - requests, 3);

  agent.Restart(std::string("\x80\x00\x1f\x88\x04nv-restarted", 17));
  requests = agent.Requests();
  EXPECT_EQ(flight(kAnsweredMs), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(agent.Discoveries(), 4) << "each GET discovered the new engine";
  EXPECT_EQ(agent.Requests() - requests, 9) << "request, discovery, request again";

  agent.SetSilent(true);
  requests = agent.Requests();
  EXPECT_EQ(flight(200), (std::vector<int>{-1, -1, -1}));
  agent.Settle();
  EXPECT_EQ(agent.Requests() - requests, 3) << "one unanswered request each, no discovery after it";
}

TEST(SnmpV3ScriptedAgent, AnAuthNoPrivUserTakesAnAuthenticatedPlainReplyButNoUnauthenticatedOne) {
  SnmpUsmParams user = ShaAes("nvauthonly");
  user.privProtocol = 0;
  user.privPassphrase.clear();
  for (const bool plain : {false, true}) {
    V3Twist twist{.name = "auth only", .plainReply = plain};
    CV3Agent agent(user, twist);
    SnmpV3ForgetKeptEngines();
    SnmpVarbindList out;
    EXPECT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, 300, {kSysUpTime}, &out), plain ? -1 : 0) << plain;
  }
}

TEST(SnmpV3ScriptedAgent, TheEngineIsDiscoveredOncePerTargetAndAgainOnlyAfterAReportOrSilence) {
  const SnmpUsmParams user = ShaAes("nvkept");
  CV3Agent agent(user, V3Twist{.name = "kept"});
  SnmpV3ForgetKeptEngines();
  SnmpVarbindList out;
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, kAnsweredMs, {kSysUpTime}, &out), 0) << i;
  EXPECT_EQ(agent.Discoveries(), 1) << "one discovery for five GETs";
  EXPECT_EQ(agent.Requests(), 6);
  SnmpVarbindList rows;
  EXPECT_GE(SnmpV3Walk("127.0.0.1", agent.Port(), user, kAnsweredMs, {1, 3, 6, 1, 2, 1, 1}, 3, &rows), 1);
  EXPECT_EQ(agent.Discoveries(), 1) << "the walk takes the kept engine too";

  // Restarted under another engine ID: its Report sends the next GET back
  // through discovery, once.
  agent.Restart(std::string("\x80\x00\x1f\x88\x04nv-restarted", 17));
  ASSERT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, kAnsweredMs, {kSysUpTime}, &out), 0);
  EXPECT_EQ(agent.Discoveries(), 2);
  ASSERT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, kAnsweredMs, {kSysUpTime}, &out), 0);
  EXPECT_EQ(agent.Discoveries(), 2);

  // Silence drops the kept engine without a second wait; the next GET
  // discovers again.
  agent.SetSilent(true);
  const int before = agent.Requests();
  EXPECT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, 200, {kSysUpTime}, &out), -1);
  agent.Settle();
  EXPECT_EQ(agent.Requests() - before, 1) << "one unanswered request, no discovery after it";
  agent.SetSilent(false);
  ASSERT_EQ(SnmpV3Get("127.0.0.1", agent.Port(), user, kAnsweredMs, {kSysUpTime}, &out), 0);
  EXPECT_EQ(agent.Discoveries(), 3);
}

}  // namespace
