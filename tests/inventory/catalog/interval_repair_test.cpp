// The start-up repair of poll intervals on both dialects: each pass's rule,
// the summary sentence with its example, and the application-state text.
#include <gtest/gtest.h>

#include "inventory/catalog/interval_repair.h"
#include "inventory/inventory_start.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

using catalogtest::DialectTest;

class IntervalRepair : public DialectTest {
 protected:
  int64_t Exec(const std::string& sql) {
    int64_t id = 0;
    EXPECT_EQ(1, db()->Insert(sql.c_str(), -1, &id)) << sql << ": " << db()->LastErrorText();
    return id;
  }
  int64_t Type(const char* code, const char* interval) {
    return Exec(std::string("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, "
                            "default_poll_interval) VALUES ('") + code + "', 'n', 1, 'gauge', 1, " + interval + ")");
  }
  int64_t Device(const std::string& name) {
    return Exec("INSERT INTO nrvn_s_device (guid, display_name, status, is_monitored, is_custom) VALUES ('" +
                std::to_string(++guid_) + "', '" + name + "', 'discovered', 1, 0)");
  }
  int64_t Sensor(int64_t did, int64_t pid, const char* interval) {
    return Exec("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, enabled) VALUES (" + std::to_string(did) +
                ", " + std::to_string(pid) + ", " + interval + ", 1)");
  }
  std::string Run(int* rewritten = nullptr) {
    std::string summary = "stale";
    const int n = NormalizePollIntervalsOnce(&summary, db(), 1700000000);
    if (rewritten) *rewritten = n;
    return summary;
  }
  std::string State() {
    const auto rows = db_->Rows("SELECT v FROM nrvn_s_appstate WHERE k='poll_interval_normalized'");
    return rows.empty() ? "(none)" : rows[0];
  }
  int guid_ = 0;
};

TEST_P(IntervalRepair, DeviceSensorsTakeTheirTypesDefaultAndTheSummaryNamesOne) {
  const int64_t ping = Type("ping", "300");
  const int64_t did = Device("core-sw");
  const int64_t odd = Sensor(did, ping, "45");
  const int64_t unset = Sensor(did, ping, "NULL");
  const int64_t fine = Sensor(did, ping, "120");
  int n = 0;
  EXPECT_EQ("[poll] normalized 2 sensor intervals to 30 s steps (at least 30 s, at most 86400 s; e.g. core-sw/ping: "
            "45 s -> 60 s)",
            Run(&n));
  EXPECT_EQ(2, n);
  EXPECT_EQ((std::vector<std::string>{std::to_string(odd) + "|60", std::to_string(unset) + "|300",
                                      std::to_string(fine) + "|120"}),
            db_->Rows("SELECT dpid, poll_interval FROM nrvn_s_device_parameter ORDER BY dpid"));
  EXPECT_EQ("1700000000 2 0 core-sw/ping: 45 s -> 60 s", State());
  EXPECT_EQ("", Run(&n));
  EXPECT_EQ(0, n);
}

TEST_P(IntervalRepair, CatalogAndTemplateDefaultsAreCountedTogether) {
  Type("huge", "100000");
  Type("tiny", "20");
  const int64_t keep = Type("keep", "60");
  Exec("INSERT INTO nrvn_s_device_type_param (dtid, pid, default_poll_interval, enabled) VALUES (99, " +
       std::to_string(keep) + ", 61, 1)");
  Sensor(Device("d1"), keep, "NULL");
  int n = 0;
  EXPECT_EQ("[poll] normalized 1 sensor interval and 3 catalog/template defaults to 30 s steps (at least 30 s, at most "
            "86400 s; e.g. d1/keep: unset -> 60 s)",
            Run(&n));
  EXPECT_EQ(4, n);
  EXPECT_EQ((std::vector<std::string>{"huge|86400", "tiny|30", "keep|60"}),
            db_->Rows("SELECT code, default_poll_interval FROM nrvn_s_parameter_def ORDER BY pid"));
  // A device-type row whose type is gone is named by its code.
  ASSERT_GE(db()->Update("UPDATE nrvn_s_device_type_param SET default_poll_interval=7", -1), 0);
  EXPECT_EQ("[poll] normalized 1 catalog/template default to 30 s steps (at least 30 s, at most 86400 s; e.g. keep "
            "(catalog default): 7 s -> 30 s)",
            Run());
}

TEST_P(IntervalRepair, LongNamesKeepTheStateWithin250BytesOnAWholeCharacter) {
  const int64_t pid = Type("code", "60");
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xE2\x82\xAC";  // 240 bytes
  Sensor(Device(name), pid, "45");
  Run();
  const std::string state = State();
  EXPECT_LE(state.size(), 250u);
  EXPECT_GE(state.size(), 248u);
  EXPECT_EQ(0u, (state.size() - std::string("1700000000 1 0 ").size()) % 3) << "cut inside a character";
  EXPECT_EQ("1700000000 1 0 " + name.substr(0, state.size() - 15), state);
}

TEST_P(IntervalRepair, CleanDatabaseWritesNothingAndAFailedSelectIsReported) {
  Type("fine", "60");
  EXPECT_EQ("", Run());
  EXPECT_EQ("(none)", State());
  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_device_type_param", -1), 0);
  EXPECT_EQ("[poll] could not check sensor intervals against the 30 s step rule (1 database error); retried at the "
            "next start",
            Run());
  EXPECT_EQ("(none)", State());
  std::string summary = "x";
  EXPECT_EQ(-1, NormalizePollIntervalsOnce(&summary, nullptr, 1));
  EXPECT_EQ("", summary);
  EXPECT_EQ(0, CreateAllTablesIfNeeded(db()));
}

NV_CATALOG_DIALECTS(IntervalRepair);

}  // namespace
