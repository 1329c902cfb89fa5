// The vantage view: verdicts, phrases and lines from the facts, the order of
// this server, listed probes and places known only from rows or sightings,
// the JSON with its key order and escaping, and the view read from SQLite and
// MariaDB.
#include <gtest/gtest.h>

#include <algorithm>

#include "discovery/places/discovered_endpoints.h"
#include "poll/reach/vantage_view.h"
#include "tests/poll/reach/reach_test_db.h"

namespace {

constexpr int64_t kNow = 1700000000;

TEST(VantageVerdict, FromSightingTryAndSuccess) {
  struct Case {
    const char* name;
    bool disabled;
    int64_t seen, tried, ok;
    const char* how;
    const char* detail;
    const char* verdict;
    int64_t evidence;
    const char* line;
  } cases[] = {
      {"this server", false, 0, 0, 0, "", "", "never tried", 0, "This server: never tried"},
      {"this server", false, kNow - 120, 0, 0, "", "", "reached", kNow - 120, "This server: reached 2 m ago (its sweep)"},
      {"this server", false, 0, kNow - 180, kNow - 180, "icmp", "", "reached", kNow - 180,
       "This server: reached 3 m ago (ping)"},
      {"branch-a", false, kNow - 3600, kNow - 600, kNow - 900, "tcp 445 refused", "no reply to ping", "not reached",
       kNow - 900, "branch-a: not reached since 15 m ago (no reply to ping)"},
      {"probe 7 (disabled)", false, 0, kNow - 7500, kNow - 7500 - 1, "poll", "TCP 445 timed out", "not reached",
       kNow - 7501, "probe 7 (disabled): not reached since 2 h 05 m ago (TCP 445 timed out)"},
      {"probe 7", true, 0, kNow - 60, 0, "", "SNMP no response", "not reached", 0,
       "probe 7 (disabled): not reached, last tried 60 s ago (SNMP no response)"},
      {"probe 12 (deleted)", false, 0, 0, 0, "", "", "never tried", 0, "probe 12 (deleted): never tried"},
      {"x", false, kNow - 50, kNow - 50, 0, "", "d", "reached", kNow - 50, "x: reached 50 s ago (its sweep)"},
      {"x", false, 0, kNow - 50, kNow - 50, "snmp refused", "", "reached", kNow - 50, "x: reached 50 s ago (SNMP refused)"},
      {"x", false, 0, kNow - 50, kNow - 50, "tcp 5985", "", "reached", kNow - 50, "x: reached 50 s ago (TCP 5985)"},
      {"x", false, 0, kNow - 50, kNow - 50, "other", "", "reached", kNow - 50, "x: reached 50 s ago (other)"},
      {"x", false, 0, kNow - 50, kNow - 50, "", "", "reached", kNow - 50, "x: reached 50 s ago"},
  };
  for (const Case& c : cases) {
    DeviceReach view;
    VantageRow r;
    r.name = c.name;
    r.disabled = c.disabled;
    r.seen_at = c.seen;
    r.last_try_at = c.tried;
    r.last_ok_at = c.ok;
    r.how = c.how;
    r.detail = c.detail;
    view.rows.push_back(r);
    EXPECT_EQ(1, DescribeVantages(&view, kNow));
    EXPECT_EQ(c.verdict, view.rows[0].verdict) << c.line;
    EXPECT_EQ(c.evidence, view.rows[0].evidence_at) << c.line;
    EXPECT_EQ(c.line, view.rows[0].line);
  }
}

TEST(VantageJson, KeyOrderAndHtmlSafeEscaping) {
  DeviceReach view;
  view.did = 42;
  VantageRow r;
  r.pbid = 3;
  r.name = "</script>\x01\"q\\\n";
  r.kind = "probe";
  r.disabled = true;
  r.seen_at = 5;
  r.last_try_at = 6;
  r.last_ok_at = 4;
  r.evidence_at = 5;
  r.how = "icmp";
  r.detail = "caf\xC3\xA9\t";
  r.verdict = "not reached";
  r.phrase = "p";
  r.line = "l<";
  view.rows.push_back(r);
  EXPECT_EQ("{\"ok\":true,\"did\":42,\"vantages\":[{\"pbid\":3,\"name\":\"\\u003c/script>\\u0001\\\"q\\\\\\n\","
            "\"kind\":\"probe\",\"disabled\":true,\"seen_at\":5,\"last_try_at\":6,\"last_ok_at\":4,\"how\":\"icmp\","
            "\"detail\":\"caf\xC3\xA9\\t\",\"verdict\":\"not reached\",\"evidence_at\":5,\"phrase\":\"p\","
            "\"line\":\"l\\u003c\"}]}",
            DeviceReachJson(view));
  view.rows.push_back(VantageRow());
  const std::string two = VantagesJson(view);
  EXPECT_EQ(2, std::count(two.begin(), two.end(), '{'));
  EXPECT_NE(std::string::npos, two.find("},{\"pbid\":0,\"name\":\"\",\"kind\":\"\",\"disabled\":false,"));
  EXPECT_EQ("[]", VantagesJson(DeviceReach()));
  EXPECT_EQ("{\"ok\":false,\"error\":\"read_failed\",\"message\":\"Could not read which vantages can reach this "
            "device: the database could not be read. Try again.\"}",
            ReachReadFailedJson());
  EXPECT_EQ("a\\u003cb\\u003c", JsonEscapeHtmlSafe("a<b<"));
}

class VantageRead : public reachtest::ReachDbTest {};

TEST_P(VantageRead, ListsThisServerProbesThenOtherPlaces) {
  const int64_t did = AddDevice("10.0.0.5");
  const int64_t group = AddDevice("", "group");
  DeviceReach view;
  ASSERT_EQ(1, ReadDeviceReach(&view, db(), did, kNow));
  ASSERT_EQ(1u, view.rows.size());
  EXPECT_EQ("This server: never tried", view.rows[0].line);
  EXPECT_FALSE(AnyVantageTried(view));
  EXPECT_EQ(0, ReadDeviceReach(&view, db(), group, kNow));
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(0, ReadDeviceReach(&view, db(), 999, kNow));
  EXPECT_EQ(-1, ReadDeviceReach(&view, db(), 0, kNow));
  EXPECT_EQ(-1, ReadDeviceReach(&view, nullptr, did, kNow));

  AddProbe(1, "local", 1);
  AddProbe(2, "branch-a");
  AddProbe(3, "", 0, "disabled");
  AddProbe(4, "second local", 1);
  AddEndpoint(did, 0, "{}", kNow - 120);
  AddEndpoint(did, 4, "{}", kNow - 30);
  AddEndpoint(did, 9, "{}", kNow - 60);
  ASSERT_EQ(1, RecordDeviceReach(db(), true, did, 1, kNow - 3600, "icmp", "", 0));
  ASSERT_EQ(1, RecordDeviceReach(db(), false, did, 1, kNow - 60, "", "no reply to ping", 0));
  ASSERT_EQ(1, RecordDeviceReach(db(), false, did, 12, kNow - 45, "", "no answer to polling", 0));

  ASSERT_EQ(1, ReadDeviceReach(&view, db(), did, kNow));
  EXPECT_EQ(did, view.did);
  EXPECT_TRUE(AnyVantageTried(view));
  std::vector<std::string> lines;
  for (const VantageRow& r : view.rows) lines.push_back(std::to_string(r.pbid) + " " + r.kind + " " + r.line);
  EXPECT_EQ((std::vector<std::string>{
                "1 local This server: not reached since 2 m ago (no reply to ping)",
                "2 probe branch-a: never tried",
                "3 probe probe 3 (disabled): never tried",
                "4 probe second local: reached 30 s ago (its sweep)",
                "9 deleted probe 9 (deleted): reached 60 s ago (its sweep)",
                "12 deleted probe 12 (deleted): not reached, last tried 45 s ago (no answer to polling)",
            }),
            lines);
  EXPECT_EQ(kNow - 120, view.rows[0].seen_at);
  EXPECT_EQ(kNow - 3600, view.rows[0].last_ok_at);
  EXPECT_EQ("icmp", view.rows[0].how);
  EXPECT_TRUE(view.rows[2].disabled);

  Run("DROP TABLE nrvn_s_device_reach");
  EXPECT_EQ(-1, ReadDeviceReach(&view, db(), did, kNow));
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(0, view.did);
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db()));
}

NV_REACH_DIALECTS(VantageRead);

}  // namespace
