// Method tokens and the capability list a probe announces, the probe list
// and place labels, read from SQLite and MariaDB.
#include <gtest/gtest.h>

#include "discovery/places/probe_places.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

TEST(MethodToken, AcceptsOnlyShortLowerCaseTokens) {
  const std::string max32(32, 'a');
  const std::string too33(33, 'a');
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"icmp", true}, {"snmp_v3", true}, {"x9", true}, {max32.c_str(), true}, {too33.c_str(), false},
               {"", false},    {nullptr, false},  {"Snmp", false}, {"wmi-x", false}, {"a b", false}, {"é", false}};
  for (const Case& c : cases) EXPECT_EQ(c.ok, IsMethodToken(c.text)) << (c.text ? c.text : "(null)");
}

TEST(CapabilityMethods, ParsesTheMethodsArrayOrRejectsTheWholeList) {
  struct Case {
    std::string text;
    int rc;
    std::set<std::string> names;
  } cases[] = {
      {"{\"methods\":[\"icmp\",\"snmp\"]}", 1, {"icmp", "snmp"}},
      {"{ \"v\":2, \"methods\" :\t[ \"snmp\" , \"icmp\",\"snmp\" ]\r\n}", 1, {"icmp", "snmp"}},
      {"{\"methods\":[]}", 1, {}},
      {"{\"methods\":[ ]}", 1, {}},
      {"{\"methods\":[\"icmp\",\"SNMP\"]}", 0, {}},
      {"{\"methods\":[\"icmp\",\"wmi-x\"]}", 0, {}},
      {"{\"methods\":[\"" + std::string(32, 'z') + "\"]}", 1, {std::string(32, 'z')}},
      {"{\"methods\":[\"" + std::string(33, 'z') + "\"]}", 0, {}},
      {"{\"methods\":[\"icmp\"", 0, {}},
      {"{\"methods\":[\"icmp\" \"snmp\"]}", 0, {}},
      {"{\"methods\":[\"icmp\",]}", 0, {}},
      {"{\"methods\":[\"ic", 0, {}},
      {"{\"methods\":\"icmp\"}", 0, {}},
      {"{\"methods\" \"icmp\"}", 0, {}},
      {"{\"methods\":[\"\"]}", 0, {}},
      {"{\"method\":[\"icmp\"]}", 0, {}},
      {"{}", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> out = {"stale"};
    EXPECT_EQ(c.rc, ParseCapabilityMethods(c.text, &out)) << c.text;
    EXPECT_EQ(c.names, out) << c.text;
  }
  EXPECT_EQ(0, ParseCapabilityMethods("{\"methods\":[]}", nullptr));
}

TEST(PlaceLabel, NamesThisServerProbesAndDeletedProbes) {
  ProbeList probes;
  probes[2] = ProbeInfo{"branch-a", 0, 0};
  probes[3] = ProbeInfo{"", 0, 1};
  EXPECT_EQ("this server", ProbePlaceLabel(probes, 0));
  EXPECT_EQ("this server", ProbePlaceLabel(probes, 1));
  EXPECT_EQ("branch-a", ProbePlaceLabel(probes, 2));
  EXPECT_EQ("probe 3", ProbePlaceLabel(probes, 3));
  EXPECT_EQ("probe 12 (deleted)", ProbePlaceLabel(probes, 12));
  EXPECT_TRUE(IsServerPbid(0));
  EXPECT_TRUE(IsServerPbid(1));
  EXPECT_FALSE(IsServerPbid(2));
  EXPECT_FALSE(IsServerPbid(-1));
}

void AddProbes(CDBU* db) {
  for (const char* sql : {
           "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, capabilities) VALUES (1, 'g1', "
           "'local', 1, 'online', NULL)",
           "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, capabilities) VALUES (2, 'g2', "
           "'branch-a', 0, 'online', '{\"methods\":[\"icmp\",\"snmp\"]}')",
           "INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status, capabilities) VALUES (5, 'g5', "
           "'', 0, 'disabled', '{\"methods\":[\"Bad\"]}')",
       })
    ASSERT_GE(db->Update(sql, -1), 1) << db->LastErrorText();
}

void ReadsProbes(CDBU* db) {
  ASSERT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
  ProbeList probes;
  EXPECT_EQ(0, ReadProbeList(db, &probes));
  AddProbes(db);
  ASSERT_EQ(1, ReadProbeList(db, &probes));
  ASSERT_EQ(3u, probes.size());
  EXPECT_EQ("local", probes[1].name);
  EXPECT_EQ(1, probes[1].is_local);
  EXPECT_EQ(0, probes[2].disabled);
  EXPECT_EQ("", probes[5].name);
  EXPECT_EQ(1, probes[5].disabled);
  EXPECT_EQ("probe 5", ProbePlaceLabel(probes, 5));

  std::set<std::string> methods;
  EXPECT_EQ(1, ReadProbeMethods(db, &methods, 2));
  EXPECT_EQ((std::set<std::string>{"icmp", "snmp"}), methods);
  EXPECT_EQ(0, ReadProbeMethods(db, &methods, 1));  // NULL reads as '{}'
  EXPECT_EQ(0, ReadProbeMethods(db, &methods, 5));  // one bad name
  EXPECT_TRUE(methods.empty());
  EXPECT_EQ(0, ReadProbeMethods(db, &methods, 9));
  EXPECT_EQ(0, ReadProbeMethods(db, &methods, 0));
  EXPECT_EQ(0, ReadProbeMethods(nullptr, &methods, 2));
  EXPECT_EQ(-1, ReadProbeList(nullptr, &probes));

  ASSERT_GE(db->Update("DROP TABLE nrvn_s_probe", -1), 0);
  EXPECT_EQ(-1, ReadProbeList(db, &probes));
  EXPECT_TRUE(probes.empty());
  EXPECT_EQ(-1, ReadProbeMethods(db, &methods, 2));
}

TEST(ProbeReaders, ReadTheProbeListAndMethodsOnSqlite) {
  dbtest::SqliteDb db("probes");
  ReadsProbes(db.get());
}

TEST(ProbeReaders, ReadTheProbeListAndMethodsOnMariadb) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb server(env, "probe_places");
  auto db = server.Connect();
  ASSERT_NE(nullptr, db);
  ReadsProbes(db.get());
}

}  // namespace
