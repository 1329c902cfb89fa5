// GETs in flight together against net-snmp's snmpd (the test agent): every
// GET reads what it reads alone, for every value kind, a restricted view,
// a wrong community and all seven SNMPv3 users; and a pool group of one
// device's SNMP sensors, run through the method's batch hook, gives each
// sensor the readings and the failure reason it gets collected by itself.
#include <gtest/gtest.h>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collector_registry.h"
#include "poll/pool/poll_pool.h"
#include "protocols/snmp/snmp_batch_collector.h"
#include "protocols/snmp/snmp_collector.h"
#include "protocols/snmp/snmp_get_flight.h"
#include "protocols/snmp/snmp_requests.h"
#include "protocols/snmp/snmp_v3.h"
#include "tests/protocols/snmp/snmp_test_agent.h"

// A named namespace: the unity build joins this file with the other SNMP tests.
namespace snmp_get_flight_snmpd {

using snmptest::AgentEnv;

// OIDs whose values stand still between two reads, of every kind the agent
// has, one it lacks, and a counter and the uptime (their kinds compared).
const char* const kOids[] = {
    "1.3.6.1.2.1.1.1.0",      // sysDescr, OCTET STRING
    "1.3.6.1.2.1.1.2.0",      // sysObjectID, OBJECT IDENTIFIER
    "1.3.6.1.2.1.4.1.0",      // ipForwarding, INTEGER
    "1.3.6.1.2.1.1.9.9.9",    // no such object
    "1.3.6.1.2.1.2.1.0",      // ifNumber
    "1.3.6.1.2.1.2.2.1.2.1",  // ifDescr.1
    "1.3.6.1.2.1.2.2.1.4.1",  // ifMtu.1
    "1.3.6.1.2.1.4.2.0",      // ipDefaultTTL
    "1.3.6.1.2.1.11.30.0",    // snmpEnableAuthenTraps
    "1.3.6.1.2.1.1.3.0",      // sysUpTime, TimeTicks: kind only
    "1.3.6.1.2.1.2.2.1.10.1", // ifInOctets.1, Counter32: kind only
};

bool Moving(const snmp_varbind_t& v) {
  return v.kind == snmp_varbind_t::kTimeTicks || v.kind == snmp_varbind_t::kCounter32 ||
         v.kind == snmp_varbind_t::kCounter64;
}

void ExpectSameReply(const SnmpVarbindList& flight, const SnmpVarbindList& alone, const std::string& what) {
  ASSERT_EQ(flight.size(), alone.size()) << what;
  for (size_t i = 0; i < flight.size(); ++i) {
    EXPECT_EQ(flight[i].name, alone[i].name) << what;
    EXPECT_EQ(flight[i].kind, alone[i].kind) << what;
    if (Moving(alone[i])) continue;
    EXPECT_EQ(flight[i].number, alone[i].number) << what;
    EXPECT_EQ(flight[i].text, alone[i].text) << what;
    EXPECT_EQ(flight[i].oid, alone[i].oid) << what;
  }
}

class SnmpGetFlightSnmpd : public ::testing::Test {
 protected:
  void SetUp() override { NV_REQUIRE_SNMPD(env_); }
  AgentEnv env_;
};

TEST_F(SnmpGetFlightSnmpd, EveryGetReadsWhatItReadsAlone) {
  std::vector<SnmpGetItem> items;
  std::vector<std::string> what;
  auto add = [&](const std::string& community, const SnmpUsmParams& user, const char* oid, int timeoutMs) {
    SnmpGetItem item;
    item.host = env_.host;
    item.port = env_.port;
    item.community = community;
    item.user = user;
    item.timeoutMs = timeoutMs;
    item.oids = {ParseOidText(oid)};
    items.push_back(item);
    what.push_back((user.user.empty() ? community : user.user) + " " + oid);
  };
  for (const char* oid : kOids) add(env_.community, {}, oid, 3000);
  add(env_.sysCommunity, {}, "1.3.6.1.2.1.1.1.0", 3000);
  add(env_.sysCommunity, {}, "1.3.6.1.2.1.2.2.1.2.1", 3000);  // outside the view
  const size_t wrong = items.size();
  add("nv-not-a-community", {}, "1.3.6.1.2.1.4.1.0", 300);
  for (const snmptest::V3Case& c : snmptest::V3Users()) {
    add("", snmptest::UserOf(c, env_.pass), "1.3.6.1.2.1.1.1.0", 3000);
    add("", snmptest::UserOf(c, env_.pass), "1.3.6.1.2.1.2.2.1.4.1", 3000);
  }
  // Half the users start from a kept engine, half discover it in the flight.
  SnmpV3ForgetKeptEngines();
  SnmpVarbindList warm;
  for (const snmptest::V3Case& c : snmptest::V3Users())
    if (c.auth != 0 && c.priv == 0)
      SnmpV3Get(env_.host, env_.port, snmptest::UserOf(c, env_.pass), 3000, {{1, 3, 6, 1, 2, 1, 1, 3, 0}}, &warm);

  SnmpGetInFlight(&items);
  for (size_t i = 0; i < items.size(); ++i) {
    const SnmpGetItem& item = items[i];
    SnmpVarbindList alone;
    SnmpClearFailure();
    const int rc = item.user.user.empty()
                       ? SnmpGet(item.host, item.port, item.community.c_str(), item.timeoutMs, item.oids, &alone)
                       : SnmpV3Get(item.host, item.port, item.user, item.timeoutMs, item.oids, &alone);
    EXPECT_EQ(item.rc, rc) << what[i];
    EXPECT_EQ(item.failure.kind, SnmpLastFailureKind()) << what[i];
    ExpectSameReply(item.reply, alone, what[i]);
  }
  EXPECT_EQ(items[0].reply[0].kind, snmp_varbind_t::kOctetString);
  EXPECT_EQ(items[3].reply[0].kind, snmp_varbind_t::kNoSuch);
  EXPECT_EQ(items[wrong].rc, 1) << "the wrong community is not answered";
  EXPECT_EQ(items[wrong].failure.kind, SnmpFailureKind::kNoAnswer);
}

CollectJob Sensor(const AgentEnv& env, int64_t dpid, const char* oid, int walk, const std::string& cfg = "") {
  CollectJob job;
  job.method = "snmp";
  job.did = 7;
  job.dpid = dpid;
  job.address = env.host;
  job.oid = oid;
  job.walk = walk;
  job.community = env.community;
  job.cfg = cfg;
  return job;
}

// One device's sensors as the pool hands them to one worker: GETs that read
// a number, a text read leniently, a text that is no number, an object the
// agent lacks, an SNMPv3 user with a wrong pass phrase and one with the
// right one, a sensor without OID, and a table column (collected on its own
// after the batch).
TEST_F(SnmpGetFlightSnmpd, APoolGroupOfADevicesSensorsReadsAsEachAlone) {
  std::vector<CollectJob> jobs = {
      Sensor(env_, 1, "1.3.6.1.2.1.4.1.0", 0),
      Sensor(env_, 2, "1.3.6.1.2.1.2.1.0", 0),
      Sensor(env_, 3, "1.3.6.1.2.1.1.1.0", 0, "parse=number"),
      Sensor(env_, 4, "1.3.6.1.2.1.1.1.0", 0),
      Sensor(env_, 5, "1.3.6.1.2.1.1.9.9.9", 0),
      Sensor(env_, 6, "1.3.6.1.2.1.2.2.1.4", 1),
      Sensor(env_, 7, "1.3.6.1.2.1.4.2.0", 0),
      Sensor(env_, 8, "", 0),
      Sensor(env_, 9, "1.3.6.1.2.1.2.2.1.4.1", 0),
      Sensor(env_, 10, "1.3.6.1.2.1.2.2.1.4.1", 0),
  };
  for (int i : {8, 9}) {
    jobs[static_cast<size_t>(i)].v3_user = "nvshaaes";
    jobs[static_cast<size_t>(i)].v3_auth = SnmpUsmParams::kAuthSha1;
    jobs[static_cast<size_t>(i)].v3_apass = i == 8 ? env_.pass : "not-the-pass-phrase";
    jobs[static_cast<size_t>(i)].v3_priv = SnmpUsmParams::kPrivAes128;
    jobs[static_cast<size_t>(i)].v3_ppass = env_.pass;
  }
  SnmpPollSettings cfg;
  cfg.port = env_.port;
  cfg.timeoutMs = 2000;
  CCollectorRegistry registry;
  registry.RegisterCollector("snmp", CollectSnmp, &cfg, 0);
  registry.SetBatchCollector("snmp", CollectSnmpBatch);
  std::vector<int32_t> group;
  for (size_t i = 0; i < jobs.size(); ++i) group.push_back(static_cast<int32_t>(i));
  std::vector<PollResult> results(jobs.size());
  int32_t batched = 0;
  struct Counting {
    CCollectorRegistry* registry;
    int32_t* batched;
  } counting{&registry, &batched};
  CPollPool pool;
  pool.RunGroup(
      group, jobs, &results, RunCollector, &registry, nullptr, nullptr, nullptr, true,
      [](void* context, std::vector<BatchCollectEntry>* entries, BatchDoneFn done, void* doneContext) {
        auto* c = static_cast<Counting*>(context);
        *c->batched = RunBatchCollector(c->registry, entries, done, doneContext);
        return *c->batched;
      },
      &counting);
  EXPECT_EQ(batched, 8) << "the GETs went together; the walk and the sensor without OID went alone";

  for (size_t i = 0; i < jobs.size(); ++i) {
    std::vector<nv_reading_t> alone;
    ClearCollectNote();
    const int rc = CollectSnmp(&cfg, jobs[i], &alone);
    CollectNote note;
    TakeCollectNote(&note);
    const PollResult& r = results[i];
    const std::string what = "sensor " + std::to_string(jobs[i].dpid);
    EXPECT_EQ(r.finished, 1) << what;
    EXPECT_EQ(r.rc, rc) << what;
    EXPECT_EQ(r.note.code, note.code) << what;
    EXPECT_EQ(r.note.reason, note.reason) << what;
    ASSERT_EQ(r.readings.size(), alone.size()) << what;
    for (size_t k = 0; k < alone.size(); ++k) {
      EXPECT_EQ(r.readings[k].instance, alone[k].instance) << what;
      EXPECT_EQ(r.readings[k].label, alone[k].label) << what;
      EXPECT_EQ(r.readings[k].value, alone[k].value) << what;
    }
  }
  EXPECT_EQ(results[0].readings.size(), 1u);
  EXPECT_EQ(results[2].rc, 0) << "parse=number reads the first number of the text";
  EXPECT_EQ(results[3].note.reason.rfind("Not a number: ", 0), 0u) << results[3].note.reason;
  EXPECT_EQ(results[4].note.reason.rfind("No such object: ", 0), 0u) << results[4].note.reason;
  EXPECT_GT(results[5].readings.size(), 0u);
  EXPECT_EQ(results[8].rc, 0);
  EXPECT_EQ(results[9].note.reason.rfind("Refused by the SNMP agent at ", 0), 0u) << results[9].note.reason;
}

}  // namespace snmp_get_flight_snmpd
