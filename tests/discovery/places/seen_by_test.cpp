// Sightings summaries, their texts, the age text and the count objects; all
// sightings read from SQLite and MariaDB.
#include <gtest/gtest.h>

#include "discovery/places/discovered_endpoints.h"
#include "discovery/places/endpoint_counts.h"
#include "discovery/places/seen_by.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

constexpr int64_t kNow = 1700000000;

TEST(AgeText, BoundariesOfSecondsMinutesHoursAndDays) {
  struct Case {
    int64_t then;
    const char* text;
  } cases[] = {
      {0, "\xE2\x80\x94"},           {-5, "\xE2\x80\x94"},          {kNow, "0 s ago"},
      {kNow + 60, "0 s ago"},        {kNow - 1, "1 s ago"},         {kNow - 89, "89 s ago"},
      {kNow - 90, "2 m ago"},        {kNow - 149, "2 m ago"},       {kNow - 150, "3 m ago"},
      {kNow - 5399, "90 m ago"},     {kNow - 5400, "1 h 30 m ago"}, {kNow - (3 * 3600 + 7 * 60), "3 h 07 m ago"},
      {kNow - (2 * 3600 + 5 * 60 + 59), "2 h 05 m ago"},
      {kNow - (47 * 3600 + 59 * 60), "47 h 59 m ago"},
      {kNow - 48 * 3600, "2 d 0 h ago"},  {kNow - (75 * 3600 + 59 * 60), "3 d 3 h ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, AgeText(c.then, kNow)) << kNow - c.then;
}

// The time the age text moves on is the first second after now at which it
// reads otherwise: at every second before it the text is the same.
TEST(AgeText, ChangesExactlyAtTheTimeItsChangeIsAnnounced) {
  for (const int64_t age : {int64_t{-30}, int64_t{0}, int64_t{1}, int64_t{88}, int64_t{89}, int64_t{90},
                            int64_t{149}, int64_t{150}, int64_t{5369}, int64_t{5399}, int64_t{5400},
                            int64_t{3 * 3600 + 7 * 60 + 31}, int64_t{48 * 3600 - 1}, int64_t{48 * 3600},
                            int64_t{75 * 3600 + 59 * 60 + 59}}) {
    SCOPED_TRACE(age);
    const int64_t then = kNow - age;
    const std::string text = AgeText(then, kNow);
    const int64_t at = AgeTextChangesAt(then, kNow);
    ASSERT_GT(at, kNow);
    ASSERT_LE(at, kNow + 3600);
    for (int64_t t = kNow + 1; t < at; ++t) ASSERT_EQ(text, AgeText(then, t)) << t - kNow;
    EXPECT_NE(text, AgeText(then, at));
  }
  EXPECT_EQ(INT64_MAX, AgeTextChangesAt(0, kNow)) << "no time: the dash stays";
}

TEST(SeenBy, KeepsOneLatestSightingPerPlaceInOrder) {
  SeenBySummary s;
  SeenByAdd(&s, 9, 100);
  SeenByAdd(&s, 7, 300);
  SeenByAdd(&s, 9, 50);   // older: kept 100
  SeenByAdd(&s, 9, 200);
  SeenByAdd(&s, -4, 10);  // not a server id: a probe entry
  EXPECT_FALSE(SeenByHasServer(s));
  EXPECT_EQ(0, SeenBySingleProbe(s));
  ASSERT_EQ(3u, s.probes.size());
  EXPECT_EQ(-4, s.probes[0].pbid);
  EXPECT_EQ(7, s.probes[1].pbid);
  EXPECT_EQ(9, s.probes[2].pbid);
  EXPECT_EQ(200, s.probes[2].at);
  SeenByAdd(&s, 0, 500);
  SeenByAdd(&s, 1, 400);
  EXPECT_TRUE(SeenByHasServer(s));
  EXPECT_EQ(500, s.server_at);
  SeenByAdd(nullptr, 1, 1);

  SeenBySummary one;
  SeenByAdd(&one, 7, 1);
  EXPECT_EQ(7, SeenBySingleProbe(one));
  SeenByAdd(&one, 1, 1);
  EXPECT_EQ(0, SeenBySingleProbe(one));  // this server saw it too

  SeenBySummary fromRows;
  SeenByAdd(&fromRows, 3, 3);
  EXPECT_EQ(3, SeenByFromEndpoints(&fromRows, {{0, 10, ""}, {1, 20, ""}, {4, 5, ""}}));
  EXPECT_TRUE(fromRows.server_seen);
  EXPECT_EQ(20, fromRows.server_at);
  ASSERT_EQ(1u, fromRows.probes.size());
  EXPECT_EQ(4, fromRows.probes[0].pbid);
  std::vector<Sighting> flat;
  SeenByFlatten(fromRows, &flat);
  ASSERT_EQ(2u, flat.size());
  EXPECT_EQ(1, flat[0].pbid);
  EXPECT_EQ(4, flat[1].pbid);
}

TEST(SeenBy, ShortAndDetailTexts) {
  ProbeList probes;
  probes[7] = ProbeInfo{"", 0, 0};
  probes[8] = ProbeInfo{"branch-a", 0, 0};
  SeenBySummary server;
  SeenByAdd(&server, 1, kNow - 120);
  EXPECT_EQ("", SeenByShortText(server, probes));
  EXPECT_EQ("this server (2 m ago)", SeenByDetailText(server, probes, kNow));
  EXPECT_EQ("", SeenByDetailText(SeenBySummary(), probes, kNow));

  SeenBySummary five = server;
  for (int64_t p : {7, 8, 9, 11}) SeenByAdd(&five, p, kNow - 5);
  EXPECT_EQ("seen by this server + probe 7 + branch-a +2 more", SeenByShortText(five, probes));
  SeenBySummary two;
  SeenByAdd(&two, 8, kNow - 5400);
  SeenByAdd(&two, 12, 0);
  EXPECT_EQ("seen by branch-a + probe 12 (deleted)", SeenByShortText(two, probes));
  EXPECT_EQ("branch-a (1 h 30 m ago) \xC2\xB7 probe 12 (deleted) (\xE2\x80\x94)", SeenByDetailText(two, probes, kNow));
}

TEST(EndpointCountObjects, ExactKeysAndOrder) {
  EXPECT_EQ("{\"found_only\":3,\"found_shared\":0,\"monitored\":-2}", EndpointCountsJson(EndpointCounts{3, 0, -2}));
  EXPECT_EQ("{\"found\":9007199254740993,\"found_shared\":1}", EndpointFoundJson(EndpointFound{9007199254740993, 1}));
}

void ReadsAllSightings(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  std::map<int64_t, SeenBySummary> all;
  EXPECT_EQ(0, ReadEndpointsByDevice(db, &all));
  for (const char* sql : {
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "
           "(0, '10.0.0.1', 7, 100)",
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "
           "(1, '10.0.0.1', 7, 150)",
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "
           "(3, '10.0.0.1', 7, 300)",
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "
           "(3, '10.0.0.1', 7, 200)",
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "
           "(3, '10.0.0.9', 0, 900)",
           "INSERT INTO nrvn_s_discovered_endpoint (pbid, ip_address, resolved_device_id, discovered_at) VALUES "
           "(4, '10.0.0.2', 8, 400)",
       })
    ASSERT_GE(db->Update(sql, -1), 1) << db->LastErrorText();
  ASSERT_EQ(1, ReadEndpointsByDevice(db, &all));
  ASSERT_EQ(2u, all.size());
  EXPECT_TRUE(all[7].server_seen);
  EXPECT_EQ(150, all[7].server_at);
  ASSERT_EQ(1u, all[7].probes.size());
  EXPECT_EQ(300, all[7].probes[0].at);
  EXPECT_EQ(4, SeenBySingleProbe(all[8]));
  EXPECT_EQ(-1, ReadEndpointsByDevice(nullptr, &all));
  ASSERT_GE(db->Update("DROP TABLE nrvn_s_discovered_endpoint", -1), 0);
  EXPECT_EQ(-1, ReadEndpointsByDevice(db, &all));
  EXPECT_TRUE(all.empty());
}

TEST(AllSightings, ReadPerDeviceOnSqlite) {
  dbtest::SqliteDb db("sightings");
  ReadsAllSightings(db.get());
}

TEST(AllSightings, ReadPerDeviceOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "sightings");
  auto db = server.Connect();
  ASSERT_NE(nullptr, db);
  ReadsAllSightings(db.get());
}

}  // namespace
