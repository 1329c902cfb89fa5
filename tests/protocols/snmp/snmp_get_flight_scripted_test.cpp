// GETs in flight together against scripted agents that do what snmpd never
// does: answer in another order, twice, late for an earlier request, from a
// foreign socket, with bytes that are no SNMP message, or not at all; and a
// port nobody listens on. Every GET keeps its own answer, its own time-out
// and its one datagram per address.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "protocols/snmp/snmp_get_flight.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

// A named namespace: the unity build joins this file with the other SNMP tests.
namespace snmp_get_flight_scripted {

using snmptest::CScriptedAgent;
using snmptest::ScriptedReply;

// The agents answer OID 1.3.6.1.4.1.99.<n> with Gauge32 n x 10.
OidArcs Oid(uint32_t n) { return {1, 3, 6, 1, 4, 1, 99, n}; }

SnmpVarbindList ValueFor(const OidArcs& oid, int64_t value) {
  snmp_varbind_t v;
  v.name = oid;
  v.kind = snmp_varbind_t::kGauge32;
  v.number = value;
  return {v};
}

SnmpGetItem Get(int port, uint32_t n, int timeoutMs) {
  SnmpGetItem item;
  item.host = "127.0.0.1";
  item.port = port;
  item.community = "public";
  item.timeoutMs = timeoutMs;
  item.oids = {Oid(n)};
  return item;
}

void ExpectAnswered(const SnmpGetItem& item, int64_t value) {
  ASSERT_EQ(item.rc, 0) << "OID ." << FormatOid(item.oids[0]);
  ASSERT_EQ(item.reply.size(), 1u);
  EXPECT_EQ(item.reply[0].name, item.oids[0]);
  EXPECT_EQ(item.reply[0].number, value) << "OID ." << FormatOid(item.oids[0]);
  EXPECT_EQ(item.failure.kind, SnmpFailureKind::kNone);
}

// The agent holds every request until it has six, then answers them in
// reverse order, each answer twice, each after a late answer to an earlier
// request-id and a right answer from a foreign socket, all with wrong values
// but the real ones.
TEST(SnmpGetFlightScripted, AnswersGoToTheirOwnGetsInAnyOrderLateDoubledOrForeign) {
  std::mutex mutex;
  std::vector<std::pair<int32_t, OidArcs>> held;
  CScriptedAgent agent([&](const BerBytes& req) {
    int32_t rid = 0;
    OidArcs oid;
    snmptest::ParseRequest(req, &rid, &oid, nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back({rid, oid});
    std::vector<ScriptedReply> replies;
    if (held.size() < 6) return replies;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      replies.push_back({snmptest::ResponseTo(it->first - 100, ValueFor(it->second, -1)), false});
      replies.push_back({snmptest::ResponseTo(it->first, ValueFor(it->second, -2)), true});
      const int64_t right = static_cast<int64_t>(it->second.back()) * 10;
      replies.push_back({snmptest::ResponseTo(it->first, ValueFor(it->second, right)), false});
      replies.push_back({snmptest::ResponseTo(it->first, ValueFor(it->second, -3)), false});
    }
    held.clear();
    return replies;
  });
  std::vector<SnmpGetItem> items;
  for (uint32_t n = 1; n <= 6; ++n) items.push_back(Get(agent.Port(), n, 5000));
  std::vector<size_t> ended;
  SnmpGetInFlight(
      &items, [](void* context, size_t index) { static_cast<std::vector<size_t>*>(context)->push_back(index); },
      &ended);
  for (size_t i = 0; i < items.size(); ++i) ExpectAnswered(items[i], static_cast<int64_t>(i + 1) * 10);
  EXPECT_EQ(agent.Requests(), 6) << "one datagram per GET";
  EXPECT_EQ(ended, (std::vector<size_t>{5, 4, 3, 2, 1, 0})) << "each GET ends as its own answer comes";

  // The late and doubled answers of that flight are still on the thread's
  // socket when the next one starts: they answer none of its GETs.
  std::vector<SnmpGetItem> again;
  for (uint32_t n = 1; n <= 6; ++n) again.push_back(Get(agent.Port(), n, 5000));
  SnmpGetInFlight(&again);
  for (size_t i = 0; i < again.size(); ++i) ExpectAnswered(again[i], static_cast<int64_t>(i + 1) * 10);
}

// A silent agent among answering ones: its GETs each wait their own
// time-out after one datagram and fail as unanswered; the others are
// answered; nothing is sent twice; a closed port is refused at once, GET by
// GET; a datagram that is no SNMP message is dropped and counted, and the
// GET it came for waits on to its time-out, whose failure counts it.
TEST(SnmpGetFlightScripted, EachGetKeepsItsOwnTimeOutAndFailure) {
  CScriptedAgent silent([](const BerBytes&) { return std::vector<ScriptedReply>{}; });
  CScriptedAgent answering([](const BerBytes& req) {
    int32_t rid = 0;
    OidArcs oid;
    snmptest::ParseRequest(req, &rid, &oid, nullptr);
    if (oid.back() == 13) return std::vector<ScriptedReply>{{BerBytes{0x30, 0x03, 0x01, 0x01, 0xff}, false}};
    const int64_t value = static_cast<int64_t>(oid.back()) * 10;
    return std::vector<ScriptedReply>{{snmptest::ResponseTo(rid, ValueFor(oid, value)), false}};
  });
  const int closed = snmptest::ClosedUdpPort();
  std::vector<SnmpGetItem> items;
  for (uint32_t n = 1; n <= 3; ++n) items.push_back(Get(silent.Port(), n, 300));
  for (uint32_t n = 4; n <= 8; ++n) items.push_back(Get(answering.Port(), n, 20000));
  for (uint32_t n = 9; n <= 11; ++n) items.push_back(Get(closed, n, 20000));
  items.push_back(Get(answering.Port(), 13, 300));
  SnmpUsmParams user;
  user.user = "nvsilent";
  SnmpGetItem v3 = Get(silent.Port(), 12, 300);
  v3.community.clear();
  v3.user = user;
  items.push_back(v3);

  SnmpGetInFlight(&items);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].rc, 1);
    EXPECT_TRUE(items[i].reply.empty());
    EXPECT_EQ(items[i].failure.kind, SnmpFailureKind::kNoAnswer);
  }
  for (size_t i = 3; i < 8; ++i) ExpectAnswered(items[i], static_cast<int64_t>(i + 1) * 10);
  for (size_t i = 8; i < 11; ++i) {
    EXPECT_EQ(items[i].rc, 1);
    EXPECT_EQ(items[i].failure.kind, SnmpFailureKind::kRefused) << "ICMP port unreachable, GET by GET";
  }
  EXPECT_EQ(items[11].rc, 1);
  EXPECT_EQ(items[11].failure.kind, SnmpFailureKind::kNoAnswer);
  EXPECT_EQ(items[11].failure.unreadable, 1);
  EXPECT_EQ(items[12].rc, -1) << "the SNMPv3 GET's engine discovery went unanswered";
  EXPECT_EQ(items[12].failure.kind, SnmpFailureKind::kNoAnswer);
  silent.Settle();
  EXPECT_EQ(silent.Requests(), 4) << "one datagram for each of the silent agent's GETs, none sent again";
  EXPECT_EQ(answering.Requests(), 6);
}

}  // namespace snmp_get_flight_scripted
