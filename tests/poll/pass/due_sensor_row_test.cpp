// The due query against both databases with the built-in catalog: which rows
// are due, what a row carries, and the query of given sensor ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "poll/pass/due_sensor_row.h"
#include "tests/poll/pass/pass_test_db.h"

namespace {

using passtest::DialectTest;

constexpr int64_t kNow = 1700000000;

std::vector<int64_t> Ids(const std::vector<DueSensorRow>& rows) {
  std::vector<int64_t> ids;
  for (const DueSensorRow& r : rows) ids.push_back(r.dpid);
  std::sort(ids.begin(), ids.end());
  return ids;
}

class DueQuery : public DialectTest {};

TEST_P(DueQuery, PicksExactlyTheDueRows) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t off = db_->AddDevice("127.0.0.2", 0);
  const int64_t never = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t zero = db_->AddSensor(d, "icmp_rtt", "0", "60");
  const int64_t due58 = db_->AddSensor(d, "icmp_rtt", std::to_string(kNow - 58), "60");
  db_->AddSensor(d, "icmp_rtt", std::to_string(kNow - 57), "60");
  db_->AddSensor(d, "icmp_rtt", "NULL", "60", "", 0);
  db_->AddSensor(off, "icmp_rtt", "NULL", "60");
  // No own interval: the type's 60 s counts, neither never nor every tick.
  const int64_t nullDue = db_->AddSensor(d, "icmp_rtt", std::to_string(kNow - 58), "NULL");
  db_->AddSensor(d, "icmp_rtt", std::to_string(kNow - 30), "NULL");
  db_->AddSensor(d, "icmp_rtt", std::to_string(kNow - 30), "0");
  // A last poll ahead of now (the clock was set back) is due at once.
  const int64_t ahead = db_->AddSensor(d, "icmp_rtt", std::to_string(kNow + 3600), "60");
  const int64_t justAhead = db_->AddSensor(d, "icmp_rtt", std::to_string(kNow + 1), "60");
  std::vector<DueSensorRow> rows;
  ASSERT_EQ(0, ReadDueSensors(db(), kNow, nullptr, &rows)) << db()->LastErrorText();
  std::vector<int64_t> want = {never, zero, due58, nullDue, ahead, justAhead};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, Ids(rows));
}

TEST_P(DueQuery, RowCarriesDefinitionOverridesAndSeriesKey) {
  const int64_t d = db_->AddDevice("127.0.0.9");
  const int64_t dp = db_->AddSensor(d, "if_in_octets", "NULL", "120", "{\"port\":\"8443\"}");
  db_->Run("UPDATE nrvn_s_device_parameter SET vantage_pbid=3, primary_dpid=" + std::to_string(dp) +
           ", avail_role='reach' WHERE dpid=" + std::to_string(dp));
  std::vector<DueSensorRow> rows;
  ASSERT_EQ(0, ReadDueSensors(db(), kNow, nullptr, &rows));
  ASSERT_EQ(1u, rows.size());
  const DueSensorRow& r = rows[0];
  EXPECT_EQ(d, r.did);
  EXPECT_EQ(120, r.poll_interval);
  EXPECT_EQ("127.0.0.9", r.address);
  EXPECT_EQ("if_in_octets", r.plain_code);
  EXPECT_EQ("if_in_octets@v3", r.code);
  EXPECT_EQ("snmp", r.method);
  EXPECT_EQ("1.3.6.1.2.1.2.2.1.10", r.oid);
  EXPECT_EQ(1, r.walk);
  EXPECT_EQ("counter", r.value_type);
  EXPECT_EQ("{\"port\":\"8443\"}", r.override_text);
  EXPECT_EQ(1, r.avail_source) << "a vantage copy chosen by its reach role";
}

TEST_P(DueQuery, GivenIdsReadOnlyThoseEnabledSensors) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t a = db_->AddSensor(d, "icmp_rtt", std::to_string(kNow - 5), "60");
  db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t disabled = db_->AddSensor(d, "icmp_rtt", "NULL", "60", "", 0);
  std::vector<int64_t> ids = {a, disabled, 0, 99999};
  std::vector<DueSensorRow> rows;
  ASSERT_EQ(0, ReadDueSensors(db(), kNow, &ids, &rows)) << db()->LastErrorText();
  EXPECT_EQ(std::vector<int64_t>{a}, Ids(rows));
  std::vector<int64_t> none = {0, -4};
  EXPECT_EQ("", DueSensorSql(kNow, &none));
  EXPECT_EQ(0, ReadDueSensors(db(), kNow, &none, &rows));
  EXPECT_TRUE(rows.empty());
}

// One definition attached to a device more than once: each row has a
// series of its own, the row made first keeping the definition's code (and
// with it the history stored under it), disabled rows counting too, and a
// vantage copy going with its primary.
TEST_P(DueQuery, EverySensorRowOfADefinitionOnADeviceHasASeriesOfItsOwn) {
  const int64_t d = db_->AddDevice("127.0.0.1");
  const int64_t e = db_->AddDevice("127.0.0.2");
  const int64_t off = db_->AddSensor(d, "icmp_rtt", "NULL", "60", "", 0);
  const int64_t a = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t b = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t copyOfA = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t copyOfOff = db_->AddSensor(d, "icmp_rtt", "NULL", "60");
  const int64_t other = db_->AddSensor(d, "icmp_loss", "NULL", "60");
  const int64_t alone = db_->AddSensor(e, "icmp_rtt", "NULL", "60");
  db_->Run("UPDATE nrvn_s_device_parameter SET vantage_pbid=4, primary_dpid=" + std::to_string(a) +
           " WHERE dpid=" + std::to_string(copyOfA));
  db_->Run("UPDATE nrvn_s_device_parameter SET vantage_pbid=4, primary_dpid=" + std::to_string(off) +
           " WHERE dpid=" + std::to_string(copyOfOff));
  std::vector<DueSensorRow> rows;
  ASSERT_EQ(0, ReadDueSensors(db(), kNow, nullptr, &rows)) << db()->LastErrorText();
  std::map<int64_t, std::string> keys;
  for (const DueSensorRow& r : rows) keys[r.dpid] = r.code;
  const std::map<int64_t, std::string> want = {
      {a, "icmp_rtt@s" + std::to_string(a)},
      {b, "icmp_rtt@s" + std::to_string(b)},
      {copyOfA, "icmp_rtt@s" + std::to_string(a) + "@v4"},
      {copyOfOff, "icmp_rtt@v4"},
      {other, "icmp_loss"},
      {alone, "icmp_rtt"},
  };
  EXPECT_EQ(want, keys);
}

NV_PASS_DIALECTS(DueQuery);

TEST(AvailabilitySource, ReachRoles) {
  EXPECT_TRUE(IsReachSensorCode("reach"));
  EXPECT_TRUE(IsReachSensorCode("reach_value"));
  EXPECT_FALSE(IsReachSensorCode("Reach"));
  EXPECT_FALSE(IsReachSensorCode(""));
}

}  // namespace
