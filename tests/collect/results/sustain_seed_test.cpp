// Seeding the sustain filter from the stored statuses of monitored sensors.
#include <gtest/gtest.h>

#include <string>

#include "collect/results/sustain_filter.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

void Exec(CDBU* db, const std::string& sql) {
  int64_t id = 0;
  ASSERT_EQ(1, db->Insert(sql.c_str(), -1, &id)) << db->LastErrorText() << " " << sql;
}

TEST(SustainSeedTest, OnlyKnownStatusesOfMonitoredEnabledSensorsAreSeeded) {
  dbtest::SqliteDb db("sustainseed");
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get()));
  Exec(db.get(), "INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom) VALUES "
                 "(1, 'g1', 'on', 'monitored', 1, 0)");
  Exec(db.get(), "INSERT INTO nrvn_s_device (did, guid, display_name, status, is_monitored, is_custom) VALUES "
                 "(2, 'g2', 'off', 'discovered', 0, 0)");
  const struct {
    int dpid, did, enabled;
    const char* status;
  } rows[] = {{1, 1, 1, "critical"}, {2, 1, 1, "unknown"}, {3, 1, 1, ""},      {4, 1, 0, "warning"},
              {5, 2, 1, "warning"},  {6, 1, 1, "suppressed"}, {7, 1, 1, "ok"}};
  for (const auto& r : rows)
    Exec(db.get(), "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, last_status) VALUES (" +
                       std::to_string(r.dpid) + ", " + std::to_string(r.did) + ", 1, " + std::to_string(r.enabled) +
                       ", '" + r.status + "')");
  SustainMap map;
  map[7].current = "warning";  // already known: kept
  EXPECT_EQ(2, SeedDebounce(db.get(), &map));
  EXPECT_EQ(3u, map.size());
  EXPECT_EQ("critical", map[1].current);
  EXPECT_EQ("suppressed", map[6].current);
  EXPECT_EQ("warning", map[7].current);
  EXPECT_EQ(0, map[1].count);
  EXPECT_EQ(0, SeedDebounce(nullptr, &map));
  EXPECT_EQ(0, SeedDebounce(db.get(), nullptr));
  dbtest::SqliteDb empty("sustainseed-empty");
  EXPECT_EQ(-1, SeedDebounce(empty.get(), &map));
}

}  // namespace
