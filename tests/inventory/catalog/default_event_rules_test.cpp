// Default event-alert rules on both dialects: seeded once behind their
// flags, never brought back after an operator deletes them.
#include <gtest/gtest.h>

#include "inventory/catalog/default_event_rules.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

using catalogtest::DialectTest;

class DefaultEventRules : public DialectTest {
 protected:
  std::string Seed(int* rc = nullptr) {
    testing::internal::CaptureStdout();
    const int r = SeedDefaultEventRules(db());
    if (rc) *rc = r;
    return testing::internal::GetCapturedStdout();
  }
  std::vector<std::string> Rules() {
    return db_->Rows("SELECT app, msgid, sev_floor, suppress, enabled, rname, priority, kind, sev_override FROM "
                     "nrvn_s_event_alert_rule ORDER BY erid");
  }
  std::vector<std::string> Flags() { return db_->Rows("SELECT k, v FROM nrvn_s_appstate ORDER BY k"); }
};

TEST_P(DefaultEventRules, FreshDatabaseGetsFourRulesOnceAndDeletedRulesStayDeleted) {
  int rc = -1;
  EXPECT_EQ("[seed] default event-alert rules seeded (SNMP traps @ warning, device down @ error)\n"
            "[seed] default event-alert rule seeded (sensor interval too short @ warning)\n"
            "[seed] default event-alert rule seeded (flow silence @ warning)\n",
            Seed(&rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ((std::vector<std::string>{"||4|0|1|SNMP traps|100|2|-1", "||3|0|1|Device down|100|4|-1",
                                      "norvane|sensor.interval_short|4|0|1|Sensor interval too short|100|-1|-1",
                                      "norvane|flow.silent|4|0|1|Flow silence|100|6|-1"}),
            Rules());
  EXPECT_EQ((std::vector<std::string>{"evrules_flowsilent_seeded|1", "evrules_intshort_seeded|1", "evrules_seeded|1"}),
            Flags());
  EXPECT_EQ("", Seed());
  ASSERT_EQ(1, db()->Delete("DELETE FROM nrvn_s_event_alert_rule WHERE rname='Device down'", -1));
  ASSERT_EQ(1, db()->Delete("DELETE FROM nrvn_s_event_alert_rule WHERE rname='Flow silence'", -1));
  EXPECT_EQ("", Seed());
  EXPECT_EQ(2u, Rules().size());
}

TEST_P(DefaultEventRules, OperatorRulesKeepTheDeviceRulesOutAndFlagsDecideAlone) {
  ASSERT_EQ(1, db()->Insert("INSERT INTO nrvn_s_event_alert_rule (app, msgid, sev_floor, suppress, enabled, rname) "
                            "VALUES ('sshd', '', 6, 0, 1, 'mine')", -1, nullptr));
  EXPECT_EQ("[seed] default event-alert rule seeded (sensor interval too short @ warning)\n"
            "[seed] default event-alert rule seeded (flow silence @ warning)\n",
            Seed());
  EXPECT_EQ(3u, Rules().size());
  EXPECT_EQ((std::vector<std::string>{"evrules_flowsilent_seeded|1", "evrules_intshort_seeded|1", "evrules_seeded|1"}),
            Flags());
  // An empty device-rule flag counts as not seeded, an empty interval flag
  // as seeded.
  ASSERT_GE(db()->Update("DELETE FROM nrvn_s_event_alert_rule", -1), 0);
  ASSERT_GE(db()->Update("UPDATE nrvn_s_appstate SET v=''", -1), 0);
  EXPECT_EQ("[seed] default event-alert rules seeded (SNMP traps @ warning, device down @ error)\n", Seed());
  EXPECT_EQ(2u, Rules().size());
  EXPECT_EQ((std::vector<std::string>{"evrules_flowsilent_seeded|", "evrules_intshort_seeded|", "evrules_seeded|1"}),
            Flags());
}

TEST_P(DefaultEventRules, FailedSeedLeavesNeitherRuleNorFlag) {
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_event_alert_rule", -1), 0);
  ASSERT_GE(db()->Update("CREATE TABLE nrvn_s_event_alert_rule (erid INTEGER, app VARCHAR(8) NOT NULL)", -1), 0);
  int rc = 0;
  const std::string out = Seed(&rc);
  EXPECT_EQ(-1, rc);
  EXPECT_NE(std::string::npos, out.find("[seed] the default event-alert rules were NOT seeded (the SNMP traps rule "
                                        "failed); tried again next start\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[seed] the interval-short event rule was NOT seeded (the interval-short rule "
                                        "failed); tried again next start\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("[seed] the flow-silence event rule was NOT seeded (the flow-silence rule "
                                        "failed); tried again next start\n"))
      << out;
  EXPECT_TRUE(Flags().empty());
  EXPECT_EQ(-1, SeedDefaultEventRules(nullptr));
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_event_alert_rule", -1), 0);
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db()));
}

NV_CATALOG_DIALECTS(DefaultEventRules);

}  // namespace
