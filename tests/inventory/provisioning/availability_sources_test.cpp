// Availability sources on SQLite and MariaDB: the offered list and its reach
// test, the operator's choice, and the role guard.
#include <gtest/gtest.h>

#include "inventory/provisioning/availability_sources.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

struct TesterCall {
  int32_t answer = 1;
  int64_t did = 0, pid = 0;
  int calls = 0;
};

int32_t Tester(void* context, int64_t did, int64_t pid) {
  auto* t = static_cast<TesterCall*>(context);
  t->did = did;
  t->pid = pid;
  ++t->calls;
  return t->answer;
}

class AvailabilitySources : public provtest::ProvisioningDb {
 protected:
  std::vector<std::string> Listed(const std::vector<SensorCandidate>& list) {
    std::vector<std::string> out;
    for (const SensorCandidate& c : list)
      out.push_back(c.code + "|" + c.role + "|" + std::to_string(c.checked) + "|" + c.probe + "|" +
                    std::to_string(c.undetected) + "|" + c.source + "|" + std::to_string(c.interval));
    return out;
  }
};

TEST_P(AvailabilitySources, OffersPingUptimeAndTcpWithTheReachTest) {
  const int64_t did = AddDevice("router", TypeId("router"), "1.3.6.1.4.1.9.1.1", "");
  std::vector<SensorCandidate> list;
  TesterCall tester;
  ASSERT_EQ(0, ListAvailabilitySources(&list, db(), did, false, Tester, &tester));
  EXPECT_EQ(1, tester.calls);
  EXPECT_EQ(Pid("icmp_rtt"), tester.pid);
  // The built-in router type has sysuptime among its defaults, so it is not offered here.
  EXPECT_EQ((std::vector<std::string>{"icmp_rtt|reach|1|ok|0|avail|60", "icmp_loss|reach_value|1|ok|0|avail|60",
                                      "tcp_https|reach|0|untested|0|avail|60"}),
            Listed(list));
  const int64_t pc = AddDevice("pc", TypeId("workstation"));
  tester.answer = 0;
  ASSERT_EQ(0, ListAvailabilitySources(&list, db(), pc, false, Tester, &tester));
  EXPECT_EQ((std::vector<std::string>{"icmp_rtt|reach|0|failed|0|avail|60", "icmp_loss|reach_value|0|failed|0|avail|60",
                                      "tcp_https|reach|0|untested|0|avail|60"}),
            Listed(list));
  tester.answer = 1;
  ASSERT_EQ(0, ListAvailabilitySources(&list, db(), pc, false, Tester, &tester));
  EXPECT_EQ("icmp_rtt|reach|0|ok|0|avail|60", Listed(list)[0]);  // a workstation is not ticked
  // Without SNMP detection the uptime sensor is offered unticked; only the preview explains.
  const int64_t bare = AddDevice("bare");
  ASSERT_EQ(0, ListAvailabilitySources(&list, db(), bare, false, nullptr, nullptr));
  EXPECT_EQ("sysuptime|reach|0|untested|1|avail|60", Listed(list)[2]);
  EXPECT_EQ("", list[2].note);
  ASSERT_EQ(0, ListAvailabilitySources(&list, db(), bare, true, nullptr, nullptr));
  EXPECT_EQ("SNMP was not detected on this device when it was discovered (no SNMP system object ID or operating system "
            "name was recorded for it). Not ticked: tick it to judge availability by the SNMP agent.",
            list[2].note);
  EXPECT_EQ(-1, ListAvailabilitySources(&list, db(), 999999, false, nullptr, nullptr));
}

TEST_P(AvailabilitySources, WithoutTheRttTypeTheLossSensorIsPingedAndExistingOnesAreSkipped) {
  const int64_t did = AddDevice("host", 0, "1.3.6.1.4.1.9.1.1", "");
  const std::string rtt = std::to_string(Pid("icmp_rtt"));
  Exec("UPDATE nrvn_s_parameter_def SET code='icmp_rtt_away' WHERE pid=" + rtt);
  std::vector<SensorCandidate> list;
  TesterCall tester;
  const int rc = ListAvailabilitySources(&list, db(), did, false, Tester, &tester);
  Exec("UPDATE nrvn_s_parameter_def SET code='icmp_rtt' WHERE pid=" + rtt);
  ASSERT_EQ(0, rc);
  EXPECT_EQ(Pid("icmp_loss"), tester.pid);
  EXPECT_EQ("icmp_loss", list[0].code);
  EXPECT_EQ("sysuptime|reach|1|untested|0|avail|60", Listed(list)[1]);

  AddSensor(did, Pid("icmp_loss"), AddSensor(did, Pid("sysuptime")));  // an instance row counts here
  ASSERT_EQ(0, ListAvailabilitySources(&list, db(), did, true, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"icmp_rtt|reach|0|untested|0|avail|60", "tcp_https|reach|0|untested|0|avail|60"}),
            Listed(list));
}

TEST_P(AvailabilitySources, ChosenSourcesAreAttachedOrGetTheirRole) {
  const int64_t did = AddDevice("host", 0, "1.3.6.1.4.1.9.1.1", "");
  const int64_t loss = AddSensor(did, Pid("icmp_loss"), 0, "", 120);
  uint32_t count = 0;
  EXPECT_EQ(0, ApplyAvailabilitySources(db(), {Pid("icmp_rtt"), Pid("icmp_loss"), Pid("wmi_cpu")}, did, &count));
  EXPECT_EQ(2u, count);
  EXPECT_EQ((std::vector<std::string>{"icmp_loss|reach_value|120", "icmp_rtt|reach|60"}),
            Rows("SELECT pd.code, dp.avail_role, dp.poll_interval FROM nrvn_s_device_parameter dp JOIN "
                 "nrvn_s_parameter_def pd ON pd.pid=dp.pid WHERE dp.did=" +
                 std::to_string(did) + " ORDER BY dp.dpid"));
  // The new sensor got its built-in thresholds, the existing one none.
  EXPECT_EQ(0, Int("SELECT COUNT(*) FROM nrvn_s_threshold WHERE dpid=" + std::to_string(loss)));
  EXPECT_EQ(2, Int("SELECT COUNT(*) FROM nrvn_s_threshold"));
  EXPECT_EQ(0, ApplyAvailabilitySources(db(), {}, did, &count));
  EXPECT_EQ(0u, count);
}

TEST_P(AvailabilitySources, RoleChangesAreGuarded) {
  const int64_t did = AddDevice("host");
  const int64_t expr = AddSensor(did, Pid("calc_storage_used_pct"));
  const int64_t rtt = AddSensor(did, Pid("icmp_rtt"));
  const int64_t cpu = AddSensor(did, Pid("wmi_cpu"));
  struct Case {
    const char* role;
    int64_t dpid;
    int result;
  } cases[] = {
      {"reach", expr, -4}, {"health", expr, 0}, {"", expr, 0},     {"up", expr, -2},
      {"reach", 999999, -3}, {"reach_value", rtt, 0}, {"reach", cpu, 0}, {"reach", 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, ValidateAvailRole(db(), c.role, c.dpid)) << c.role << c.dpid;
  EXPECT_EQ(-4, SetSensorAvailRole(db(), "reach", expr));
  EXPECT_EQ(0, SetSensorAvailRole(db(), "reach_value", rtt));
  EXPECT_EQ("reach_value", Text("SELECT avail_role FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(rtt)));
  EXPECT_EQ("", Text("SELECT avail_role FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(expr)));
}

NV_PROVISIONING_DIALECTS(AvailabilitySources);

}  // namespace
