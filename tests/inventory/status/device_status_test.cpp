// The device status roll-up: the down rule and status words as tables, and
// on SQLite and MariaDB the counted sensors, the "unreachable" walk
// upstream, availability down and staleness, the roll-up of every device
// against the grouped query of one, and the reads callers share.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "inventory/status/availability_counts.h"
#include "inventory/status/device_status.h"
#include "storage/dbu/dbu_transaction.h"
#include "tests/inventory/provisioning/provisioning_test_db.h"

namespace {

TEST(DeviceStatusRules, DownRuleAndStatusWords) {
  struct Counts {
    int64_t failing, answering, suppressed, reach, reachFailing;
    bool down;
  } counts[] = {
      {1, 0, 0, 0, 0, true},  {1, 1, 0, 0, 0, false}, {1, 0, 1, 0, 0, false}, {0, 0, 0, 0, 0, false},
      {5, 0, 0, 2, 2, true},  {5, 0, 0, 2, 1, false}, {0, 3, 0, 1, 1, true},
  };
  for (const Counts& c : counts)
    EXPECT_EQ(c.down, AvailabilityIsDown(c.failing, c.answering, c.suppressed, c.reach, c.reachFailing))
        << c.failing << c.answering << c.suppressed << c.reach << c.reachFailing;
  struct Word {
    int32_t severity, sensors;
    const char* stored;
    int64_t failing, answering;
    const char* word;
  } words[] = {
      {4, 3, "monitored", 1, 2, "degraded"}, {3, 1, "", 0, 1, "degraded"},        {2, 1, "", 0, 1, "warning"},
      {1, 2, "", 0, 2, "monitored"},         {0, 0, "retired", 0, 0, "retired"},  {0, 0, "", 0, 0, "discovered"},
      {4, 1, "", 1, 0, "down"},
  };
  for (const Word& w : words)
    EXPECT_EQ(w.word, DeviceStateWord(w.severity, w.sensors, w.stored, w.failing, w.answering, 0, 0, 0)) << w.word;
  EXPECT_TRUE(IsAvailRole("reach_value"));
  EXPECT_TRUE(IsAvailRole(nullptr));
  EXPECT_FALSE(IsAvailRole("Reach"));
  EXPECT_TRUE(IsAvailExcludedMethod("composite"));
  EXPECT_FALSE(IsAvailExcludedMethod(""));
  EXPECT_EQ("", FormatHourMinute(0));
  EXPECT_EQ(5u, FormatHourMinute(1700000000).size());
}

TEST(DeviceStatusRules, StaleAfterThreeIntervals) {
  DeviceStatusRow row;
  row.observed_at = 1000;
  row.min_iv = 60;
  EXPECT_FALSE(DeviceStatusIsStale(row, 30, 1180));
  EXPECT_TRUE(DeviceStatusIsStale(row, 30, 1181));
  row.min_iv = 0;
  EXPECT_FALSE(DeviceStatusIsStale(row, 0, 1090));
  EXPECT_TRUE(DeviceStatusIsStale(row, 0, 1091));
  EXPECT_TRUE(DeviceStatusIsStale(row, 120, 1361));
  row.observed_at = 0;
  EXPECT_FALSE(DeviceStatusIsStale(row, 30, 999999));
}

class DeviceStatusDb : public provtest::ProvisioningDb {
 protected:
  int64_t Monitored(const std::string& name) {
    const int64_t did = AddDevice(name);
    Exec("UPDATE nrvn_s_device SET is_monitored=1 WHERE did=" + std::to_string(did));
    return did;
  }
  int64_t Sensor(int64_t did, const std::string& code, const std::string& status, const std::string& role = "",
                 int64_t polledAt = 500, int interval = 60) {
    const int64_t dpid = AddSensor(did, Pid(code), 0, "", interval, role);
    Exec("UPDATE nrvn_s_device_parameter SET last_status='" + status + "', last_polled_at=" +
         std::to_string(polledAt) + " WHERE dpid=" + std::to_string(dpid));
    return dpid;
  }
  void DependsOn(int64_t did, int64_t parent) {
    Exec("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + std::to_string(did) +
         ", " + std::to_string(parent) + ", 'manual', 0)");
  }
  std::map<int64_t, std::string> Words() {
    std::vector<DeviceStatusRow> rows;
    EXPECT_EQ(0, LoadDeviceStatuses(db(), &rows, true));
    std::map<int64_t, std::string> words;
    for (const DeviceStatusRow& r : rows) words[r.did] = r.status;
    return words;
  }
};

TEST_P(DeviceStatusDb, CountedSensorsGiveTheWordAndFigures) {
  const int64_t ok = Monitored("ok");
  Sensor(ok, "sysuptime", "ok", "", 700, 120);
  Sensor(ok, "icmp_rtt", "warning", "", 650, 60);
  const int64_t composite = Monitored("composite");
  Sensor(composite, "comp_service_up", "error");  // an excluded method alone never makes a device down
  const int64_t reach = Monitored("reach");
  Sensor(reach, "sysuptime", "ok");
  Sensor(reach, "icmp_rtt", "critical", "reach");  // a "reach" sensor fails only with "error"
  const int64_t reachValue = Monitored("reach_value");
  Sensor(reachValue, "sysuptime", "ok");
  Sensor(reachValue, "icmp_loss", "critical", "reach_value");
  // A threshold breach is the sensor's state: a device whose only sensor
  // answered beyond its critical level is degraded, not down; one whose
  // collection failed beside it still has an answering source.
  const int64_t breached = Monitored("breached");
  Sensor(breached, "icmp_rtt", "critical");
  const int64_t breachedAndFailing = Monitored("breached and failing");
  Sensor(breachedAndFailing, "icmp_rtt", "critical");
  Sensor(breachedAndFailing, "sysuptime", "error");
  const int64_t failing = Monitored("failing");
  Sensor(failing, "sysuptime", "error");
  const int64_t quiet = AddDevice("unmonitored");
  Sensor(quiet, "sysuptime", "error");
  const int64_t disabled = Monitored("disabled");
  const int64_t off = Sensor(disabled, "sysuptime", "error");
  Exec("UPDATE nrvn_s_device_parameter SET enabled=0 WHERE dpid=" + std::to_string(off));

  DeviceStatusRow row;
  ASSERT_EQ(1, LoadDeviceStatus(db(), &row, ok));
  EXPECT_EQ("warning", row.status);
  EXPECT_EQ(2, row.nparams);
  EXPECT_EQ(700, row.observed_at);
  EXPECT_EQ(60, row.min_iv);
  EXPECT_EQ(0, LoadDeviceStatus(db(), &row, 999999));
  EXPECT_EQ(-1, LoadDeviceStatus(db(), &row, 0));

  std::map<int64_t, std::string> words = Words();
  EXPECT_EQ("degraded", words[composite]);
  EXPECT_EQ("degraded", words[reach]);
  EXPECT_EQ("down", words[reachValue]);
  EXPECT_EQ("discovered", words[quiet]);
  EXPECT_EQ("discovered", words[disabled]);
  EXPECT_EQ("degraded", words[breached]);
  EXPECT_EQ("degraded", words[breachedAndFailing]);
  EXPECT_EQ("down", words[failing]);
  EXPECT_EQ(0, DeviceAvailabilityDown(db(), breached));
  EXPECT_EQ(0, DeviceAvailabilityDown(db(), breachedAndFailing));
  EXPECT_EQ(1, DeviceAvailabilityDown(db(), failing));

  EXPECT_EQ(0, DeviceAvailabilityDown(db(), reach));
  EXPECT_EQ(1, DeviceAvailabilityDown(db(), reachValue));
  EXPECT_EQ(1, DeviceAvailabilityDown(db(), quiet));    // not looked at is_monitored
  EXPECT_EQ(-1, DeviceAvailabilityDown(db(), disabled));  // no enabled source
  EXPECT_EQ(-1, DeviceAvailabilityDown(db(), 0));
}

TEST_P(DeviceStatusDb, DevicesBehindADownDeviceAreUnreachable) {
  const int64_t a = Monitored("a");
  Sensor(a, "sysuptime", "error");
  const int64_t b = Monitored("b");
  Sensor(b, "sysuptime", "ok");
  const int64_t c = Monitored("c");
  Sensor(c, "sysuptime", "ok");
  const int64_t d = Monitored("d");
  Sensor(d, "sysuptime", "error");
  DependsOn(b, a);
  DependsOn(c, b);
  DependsOn(d, c);  // down itself: stays down
  // A cycle that never meets a down device ends without marking.
  const int64_t x = Monitored("x");
  const int64_t y = Monitored("y");
  Sensor(x, "sysuptime", "ok");
  Sensor(y, "sysuptime", "ok");
  DependsOn(x, y);
  DependsOn(y, x);
  std::map<int64_t, std::string> words = Words();
  EXPECT_EQ("down", words[a]);
  EXPECT_EQ("unreachable", words[b]);
  EXPECT_EQ("unreachable", words[c]);
  EXPECT_EQ("down", words[d]);
  EXPECT_EQ("monitored", words[x]);
  EXPECT_EQ("monitored", words[y]);
}

TEST_P(DeviceStatusDb, TheUpstreamWalkEndsAfter32Steps) {
  // A chain of 34 devices below a down root: 32 steps reach it, 33 do not.
  const int64_t root = Monitored("root");
  Sensor(root, "sysuptime", "error");
  std::vector<int64_t> chain = {root};
  for (int i = 0; i < 33; ++i) {
    chain.push_back(Monitored("n" + std::to_string(i)));
    DependsOn(chain.back(), chain[chain.size() - 2]);
  }
  std::map<int64_t, std::string> words = Words();
  EXPECT_EQ("unreachable", words[chain[32]]);
  EXPECT_EQ("discovered", words[chain[33]]);
  // Groups are not loaded and end the walk.
  std::vector<DeviceStatusRow> rows;
  Exec("UPDATE nrvn_s_device SET node_kind='group' WHERE did=" + std::to_string(chain[1]));
  EXPECT_EQ(0, LoadDeviceStatuses(db(), &rows, false));
  for (const DeviceStatusRow& r : rows) {
    EXPECT_NE(chain[1], r.did);
    if (r.did == chain[2]) {
      EXPECT_EQ("discovered", r.status);
    }
  }
}

// The roll-up of every device must give, device by device, the row the
// grouped query of one device gives (no dependencies here, so nothing is
// "unreachable"): over odd statuses (upper case, unknown, NULL, a trailing
// blank, a NUL inside), roles (upper case, a trailing blank),
// primary links, disabled sensors, intervals of NULL, 0, negative and the
// "none" value, NULL and negative poll times, an excluded method, built-in,
// group and unmonitored devices (is_monitored 0 and 2).
TEST_P(DeviceStatusDb, EveryDeviceRollsUpAsTheGroupedQueryOfOneDevice) {
  const char* statuses[] = {"'ok'", "'warning'", "'critical'", "'error'", "'suppressed'", "'unknown'",
                            "NULL", "'OK'", "''", "'ok '", "'Error'", "CHAR(111,107,0,120)"};
  const char* roles[] = {"''", "NULL", "'reach'", "'reach_value'", "'health'", "''", "''", "'Reach'", "'reach '"};
  const char* intervals[] = {"60", "30", "NULL", "0", "-5", "2147483647", "300", "60"};
  const char* polled[] = {"1000", "1500", "NULL", "-7", "0", "1999"};
  const int64_t pids[] = {Pid("sysuptime"), Pid("icmp_rtt"), Pid("icmp_loss"), Pid("comp_service_up")};
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::vector<int64_t> dids;
  for (int i = 0; i < 40; ++i) {
    const int64_t did = AddDevice("d" + std::to_string(i));
    dids.push_back(did);
    const uint32_t kind = next(10);
    Exec("UPDATE nrvn_s_device SET is_monitored=" + std::string(kind == 0 ? "0" : kind == 1 ? "2" : "1") +
         (kind == 2 ? ", node_kind='group'" : kind == 3 ? ", guid='norvane-self-" + std::to_string(i) + "'" : "") +
         (kind == 4 ? ", status='retired'" : kind == 5 ? ", status=''" : "") + " WHERE did=" + std::to_string(did));
    const uint32_t sensors = next(9);
    if (sensors == 0) continue;
    std::string sql =
        "INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled, last_polled_at, last_status, "
        "avail_role, primary_dpid) VALUES ";
    for (uint32_t k = 0; k < sensors; ++k) {
      sql += (k ? ", (" : "(") + std::to_string(did) + ", " + std::to_string(pids[next(4)]) + ", " +
             intervals[next(8)] + ", " + (next(6) == 0 ? "0" : "1") + ", " + polled[next(6)] + ", " +
             statuses[next(12)] + ", " + roles[next(9)] + ", " +
             (next(5) == 0 ? "99" : next(2) == 0 ? "NULL" : "0") + ")";
    }
    Exec(sql);
  }
  // An excluded method's failure alone, and beside a failure whose only
  // answer comes from an excluded method.
  const int64_t excludedOnly = Monitored("excluded-only");
  Sensor(excludedOnly, "comp_service_up", "error");
  const int64_t excludedAnswer = Monitored("excluded-answer");
  Sensor(excludedAnswer, "comp_service_up", "ok");
  Sensor(excludedAnswer, "sysuptime", "error");
  std::vector<DeviceStatusRow> all, withoutBuiltin;
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &all, true));
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &withoutBuiltin, false));
  std::vector<std::string> expectDids = Rows(
      "SELECT did FROM nrvn_s_device WHERE COALESCE(node_kind,'device') != 'group' ORDER BY did");
  ASSERT_EQ(expectDids.size(), all.size());
  size_t builtin = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const DeviceStatusRow& r = all[i];
    EXPECT_EQ(expectDids[i], std::to_string(r.did));
    DeviceStatusRow one;
    ASSERT_EQ(1, LoadDeviceStatus(db(), &one, r.did));
    EXPECT_EQ(one.display_name, r.display_name) << r.did;
    EXPECT_EQ(one.primary_address, r.primary_address) << r.did;
    EXPECT_EQ(one.status, r.status) << r.did;
    EXPECT_EQ(one.observed_at, r.observed_at) << r.did;
    EXPECT_EQ(one.min_iv, r.min_iv) << r.did;
    EXPECT_EQ(one.nparams, r.nparams) << r.did;
    if (Text("SELECT guid FROM nrvn_s_device WHERE did=" + std::to_string(r.did)).rfind("norvane-", 0) == 0)
      ++builtin;
  }
  EXPECT_GT(builtin, 0u);
  EXPECT_EQ(all.size() - builtin, withoutBuiltin.size());
  // The fixture reaches every word but "unreachable".
  std::map<std::string, int> words;
  for (const DeviceStatusRow& r : all) ++words[r.status];
  for (const char* w : {"down", "degraded", "warning", "monitored", "discovered", "retired"})
    EXPECT_GT(words[w], 0) << w;
  std::map<int64_t, std::string> byDid;
  for (const DeviceStatusRow& r : all) byDid[r.did] = r.status;
  EXPECT_EQ("degraded", byDid[excludedOnly]);
  EXPECT_EQ("down", byDid[excludedAnswer]);
}

std::string StatusOf(const std::vector<DeviceStatusRow>& rows, int64_t did) {
  for (const DeviceStatusRow& r : rows)
    if (r.did == did) return r.status;
  return "(none)";
}

// Six callers wait at the connection while the test holds it and writes:
// one read serves them all, and it shows the write made after they called.
TEST_P(DeviceStatusDb, CallersAtOnceShareOneReadBegunAfterTheyCalled) {
  const int64_t did = Monitored("shared");
  const int64_t dpid = Sensor(did, "sysuptime", "ok");
  const DeviceStatusReadCounts before = DeviceStatusSharedReadCounts();
  constexpr int kCallers = 6;
  std::vector<std::vector<DeviceStatusRow>> rows(kCallers);
  std::vector<int> rcs(kCallers, 99);
  db()->LockConnection();
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] { rcs[i] = LoadDeviceStatuses(db(), &rows[i], true); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (DeviceStatusSharedReadCounts().calls < before.calls + kCallers &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(before.calls + kCallers, DeviceStatusSharedReadCounts().calls);
  Exec("UPDATE nrvn_s_device_parameter SET last_status='error' WHERE dpid=" + std::to_string(dpid));
  db()->UnlockConnection();
  for (std::thread& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(0, rcs[i]);
    EXPECT_EQ("down", StatusOf(rows[i], did)) << i;
    EXPECT_EQ(rows[0].size(), rows[i].size());
  }
  EXPECT_EQ(before.reads + 1, DeviceStatusSharedReadCounts().reads);
}

// A call after a write never takes the read made before it; the other
// built-in choice has reads of its own.
TEST_P(DeviceStatusDb, ACallAfterAWriteReadsAgain) {
  const int64_t did = Monitored("again");
  const int64_t dpid = Sensor(did, "sysuptime", "ok");
  std::vector<DeviceStatusRow> first, second, third;
  const DeviceStatusReadCounts before = DeviceStatusSharedReadCounts();
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &first, true));
  EXPECT_EQ("monitored", StatusOf(first, did));
  Exec("UPDATE nrvn_s_device_parameter SET last_status='warning' WHERE dpid=" + std::to_string(dpid));
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &second, true));
  EXPECT_EQ("warning", StatusOf(second, did));
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &third, false));
  EXPECT_EQ("warning", StatusOf(third, did));
  EXPECT_EQ(before.reads + 3, DeviceStatusSharedReadCounts().reads);
}

// Inside a transaction the caller sees its own writes; after the rollback
// nobody does.
TEST_P(DeviceStatusDb, InsideATransactionTheCallerReadsAlone) {
  const int64_t did = Monitored("in-transaction");
  const int64_t dpid = Sensor(did, "sysuptime", "ok");
  std::vector<DeviceStatusRow> inside, after;
  {
    CDBUTransaction t(db());
    ASSERT_EQ(0, t.Begin());
    ASSERT_GE(t.Update("UPDATE nrvn_s_device_parameter SET last_status='error' WHERE dpid=" + std::to_string(dpid),
                       "status"),
              0);
    ASSERT_EQ(0, LoadDeviceStatuses(db(), &inside, true));
    EXPECT_EQ("down", StatusOf(inside, did));
    EXPECT_EQ(0, t.Rollback());
  }
  ASSERT_EQ(0, LoadDeviceStatuses(db(), &after, true));
  EXPECT_EQ("monitored", StatusOf(after, did));
}

NV_PROVISIONING_DIALECTS(DeviceStatusDb);

}  // namespace
