// What snmpd never sends: foreign senders, wrong ids, non-increasing OIDs,
// Counter64 values past 2^63 and scale, precision, multiplier, filter and
// label columns, through the engine and the collector.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_transport.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

namespace {

using snmptest::CScriptedAgent;
using snmptest::ScriptedReply;

snmp_varbind_t Vb(const OidArcs& name, int32_t kind, int64_t number, const std::string& text = "") {
  snmp_varbind_t v;
  v.name = name;
  v.kind = kind;
  v.number = number;
  v.text = text;
  return v;
}

TEST(SnmpScriptedAgent, RepliesWithOtherIdsOrFromOtherSendersDoNotCount) {
  std::atomic<int> mode{0};
  CScriptedAgent agent([&](const BerBytes& req) {
    int32_t rid = 0;
    snmptest::ParseRequest(req, &rid, nullptr, nullptr);
    SnmpVarbindList vbs = {Vb({1, 3, 6, 1, 2, 1, 1, 3, 0}, snmp_varbind_t::kTimeTicks, 5)};
    if (mode == 0) return std::vector<ScriptedReply>{{snmptest::ResponseTo(rid + 1, vbs), false}};
    if (mode == 1) return std::vector<ScriptedReply>{{snmptest::ResponseTo(rid, vbs), true}};
    return std::vector<ScriptedReply>{{snmptest::ResponseTo(rid, vbs), false}};
  });
  SnmpVarbindList out;
  EXPECT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 300, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 1);
  mode = 1;
  EXPECT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 300, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 1);
  EXPECT_TRUE(out.empty());
  mode = 2;  // answered at once: the long wait is room for a loaded machine
  EXPECT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 5000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].number, 5);
}

// A thread keeps one socket per target for its GETs and walks, until its
// sessions end; an earlier request's late answer on it does not count for the
// next request, whose own answer is waited for.
TEST(SnmpScriptedAgent, ARequestsReuseTheThreadsSocketPerTargetAndSkipLateAnswers) {
  SnmpCloseThreadSessions();
  std::atomic<int> silentLeft{0};
  std::atomic<int32_t> unanswered{0};
  CScriptedAgent agent([&](const BerBytes& req) {
    int32_t rid = 0;
    OidArcs oid;
    uint8_t tag = 0;
    snmptest::ParseRequest(req, &rid, &oid, &tag);
    if (silentLeft > 0) {
      --silentLeft;
      unanswered = rid;
      return std::vector<ScriptedReply>{};
    }
    SnmpVarbindList vbs = {Vb({1, 3, 6, 1, 2, 1, 1, 3, 0}, snmp_varbind_t::kTimeTicks, 7)};
    std::vector<ScriptedReply> replies;
    if (unanswered != 0) {
      SnmpVarbindList late = {Vb({1, 3, 6, 1, 2, 1, 1, 3, 0}, snmp_varbind_t::kTimeTicks, 99)};
      replies.push_back({snmptest::ResponseTo(unanswered.exchange(0), late), false});
    }
    replies.push_back({snmptest::ResponseTo(rid, vbs), false});
    return replies;
  });
  SnmpVarbindList out;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 0) << i;
  }
  SnmpVarbindList rows;
  EXPECT_EQ(SnmpWalk("127.0.0.1", agent.Port(), "public", 300, {1, 3, 6, 1, 2, 1, 1}, 10, &rows, 0), 1);
  EXPECT_EQ(agent.SenderPorts(), 1) << "one socket for five GETs and a walk";

  silentLeft = 1;
  EXPECT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 200, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 1);
  ASSERT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].number, 7) << "the answer to this request, not the late one";
  EXPECT_EQ(agent.SenderPorts(), 1);

  // Another thread has its own session; the end of this thread's closes its socket.
  std::thread other([&] {
    SnmpVarbindList o;
    EXPECT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &o), 0);
  });
  other.join();
  EXPECT_EQ(agent.SenderPorts(), 2);
  EXPECT_EQ(SnmpCloseThreadSessions(), 1);
  ASSERT_EQ(SnmpGet("127.0.0.1", agent.Port(), "public", 1000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &out), 0);
  EXPECT_EQ(agent.SenderPorts(), 3) << "a fresh session after the end of the last";
  EXPECT_EQ(SnmpCloseThreadSessions(), 1);
}

TEST(SnmpScriptedAgent, WalksStopAtAnOidNotAboveTheLast) {
  const OidArcs root = {1, 3, 6, 1, 2, 1, 2, 2, 1, 10};
  CScriptedAgent agent([&](const BerBytes& req) {
    int32_t rid = 0;
    uint8_t tag = 0;
    snmptest::ParseRequest(req, &rid, nullptr, &tag);
    OidArcs a = root, b = root;
    a.push_back(2);
    b.push_back(1);
    // Always the same two rows, the second one behind the first.
    SnmpVarbindList vbs = {Vb(a, snmp_varbind_t::kCounter32, 1)};
    if (tag == kPduGetBulk) vbs.push_back(Vb(b, snmp_varbind_t::kCounter32, 2));
    return std::vector<ScriptedReply>{{snmptest::ResponseTo(rid, vbs), false}};
  });
  SnmpVarbindList rows;
  EXPECT_EQ(SnmpBulkWalk("127.0.0.1", agent.Port(), "public", 300, root, 100, 10, &rows, 0), 1);
  rows.clear();
  EXPECT_EQ(SnmpWalk("127.0.0.1", agent.Port(), "public", 300, root, 100, &rows, 0), 1);
  EXPECT_LT(agent.Requests(), 5);
}

// A small table agent: answers GET and GETNEXT/GETBULK over a sorted map.
class CTableAgent {
 public:
  explicit CTableAgent(std::map<OidArcs, snmp_varbind_t> rows)
      : rows_(std::move(rows)), agent_([this](const BerBytes& req) { return Answer(req); }) {}
  int Port() const { return agent_.Port(); }

 private:
  std::vector<ScriptedReply> Answer(const BerBytes& req) {
    int32_t rid = 0;
    uint8_t tag = 0;
    OidArcs oid;
    snmptest::ParseRequest(req, &rid, &oid, &tag);
    SnmpVarbindList vbs;
    if (tag == kPduGet) {
      auto it = rows_.find(oid);
      vbs.push_back(it != rows_.end() ? it->second : Vb(oid, snmp_varbind_t::kNoSuch, 0));
    } else {
      auto it = rows_.upper_bound(oid);
      for (int i = 0; i < (tag == kPduGetBulk ? 10 : 1); ++i, ++it) {
        if (it == rows_.end()) {
          vbs.push_back(Vb(oid, snmp_varbind_t::kEndOfMibView, 0));
          break;
        }
        vbs.push_back(it->second);
      }
    }
    return {{snmptest::ResponseTo(rid, vbs), false}};
  }
  std::map<OidArcs, snmp_varbind_t> rows_;
  CScriptedAgent agent_;
};

OidArcs Col(uint32_t column, uint32_t index) { return {1, 3, 6, 1, 2, 1, 99, 1, column, index}; }

CollectJob WalkJob(const std::string& cfg) {
  CollectJob job;
  job.method = "snmp";
  job.address = "127.0.0.1";
  job.oid = "1.3.6.1.2.1.99.1.4";
  job.snmp_index = "1.3.6.1.2.1.99.1.2";
  job.walk = 1;
  job.cfg = cfg;
  return job;
}

TEST(SnmpCollector, TableColumnsScaleFilterMultiplyAndLabelRows) {
  std::map<OidArcs, snmp_varbind_t> t;
  auto put = [&](const snmp_varbind_t& v) { t[v.name] = v; };
  for (uint32_t i = 1; i <= 4; ++i) {
    put(Vb(Col(2, i), snmp_varbind_t::kOctetString, 0, "sensor" + std::to_string(i)));
    put(Vb(Col(3, i), snmp_varbind_t::kInteger, i == 3 ? 2 : 1));   // filter: row 3 out
    put(Vb(Col(5, i), snmp_varbind_t::kInteger, 8));                // scale: milli
    put(Vb(Col(6, i), snmp_varbind_t::kInteger, 1));                // precision: tenths
    put(Vb(Col(7, i), snmp_varbind_t::kGauge32, i == 4 ? 0 : 2));   // multiplier: row 4 unusable
  }
  put(Vb(Col(4, 1), snmp_varbind_t::kInteger, 12340));
  put(Vb(Col(4, 2), snmp_varbind_t::kCounter64, static_cast<int64_t>(1ULL << 63)));
  put(Vb(Col(4, 3), snmp_varbind_t::kInteger, 5));
  put(Vb(Col(4, 4), snmp_varbind_t::kInteger, 7));
  CTableAgent agent(t);
  SnmpPollSettings settings;
  settings.port = agent.Port();
  settings.timeoutMs = 5000;  // answered at once: only a loaded machine needs the room
  CollectJob job = WalkJob(
                           "scale_oid=1.3.6.1.2.1.99.1.5\nprec_oid=1.3.6.1.2.1.99.1.6\nmult_oid=1.3.6.1.2.1.99.1.7\n"
                           "filter_oid=1.3.6.1.2.1.99.1.3\nfilter_val=1\n");
  std::vector<nv_reading_t> readings;
  ClearCollectNote();
  ASSERT_EQ(CollectSnmp(&settings, job, &readings), 0);
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].instance, "1");
  EXPECT_EQ(readings[0].label, "sensor1");
  EXPECT_DOUBLE_EQ(readings[0].value, 12340 * 1e-3 / 10 * 2);
  EXPECT_DOUBLE_EQ(readings[1].value, 9223372036854775808.0 * 1e-3 / 10 * 2);  // unsigned, not negative
  CollectNote note;
  TakeCollectNote(&note);
  ASSERT_EQ(note.missing_reasons.size(), 1u);
  EXPECT_EQ(note.missing_reasons[0], "sensor4: no usable multiplier (1.3.6.1.2.1.99.1.7) for this row");
}

TEST(SnmpCollector, SingleValuesAndRefusals) {
  std::map<OidArcs, snmp_varbind_t> t;
  t[Col(1, 0)] = Vb(Col(1, 0), snmp_varbind_t::kOctetString, 0, "temp 21.5 C");
  CTableAgent agent(t);
  SnmpPollSettings settings;
  settings.port = agent.Port();
  settings.timeoutMs = 5000;  // answered at once: only a loaded machine needs the room
  CollectJob job;
  job.method = "snmp";
  job.address = "127.0.0.1";
  job.oid = "1.3.6.1.2.1.99.1.1.0";
  std::vector<nv_reading_t> readings;
  EXPECT_EQ(CollectSnmp(&settings, job, &readings), -1);  // strict: text is not a number
  job.cfg = "parse=number";
  ASSERT_EQ(CollectSnmp(&settings, job, &readings), 0);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_DOUBLE_EQ(readings[0].value, 21.5);
  EXPECT_TRUE(readings[0].instance.empty());
  job.method = "icmp";
  EXPECT_EQ(CollectSnmp(&settings, job, &readings), -1);
  job.method = "snmp";
  job.oid = "";
  EXPECT_EQ(CollectSnmp(&settings, job, &readings), -1);
}

}  // namespace
