// Operator-defined sensor types on both dialects: length limits in UTF-16
// units, address rows by the method's detail kind, duplicates, literal
// codes, intervals, and removal that refuses types in use.
#include <gtest/gtest.h>

#include "inventory/catalog/sensor_definitions.h"
#include "inventory/devices/device_text_rules.h"
#include "tests/inventory/catalog/catalog_test_db.h"

namespace {

using catalogtest::DialectTest;

TEST(SensorDefinitionLengths, LimitsCountUtf16UnitsAndNameTheFirstLongField) {
  EXPECT_EQ(3u, Utf16Length("a\xC3\xA9\xE2\x82\xAC"));
  EXPECT_EQ(2u, Utf16Length("\xF0\x9F\x98\x80"));
  EXPECT_EQ(2u, Utf16Length("\xF0\x9F"));
  SensorDefinitionDraft d;
  std::string label;
  unsigned limit = 0;
  d.code.assign(128, 'c');
  EXPECT_TRUE(CheckSensorDefinitionLengths(d, &label, &limit));
  d.code.assign(129, 'c');
  EXPECT_FALSE(CheckSensorDefinitionLengths(d, &label, &limit));
  EXPECT_EQ("sensor code", label);
  EXPECT_EQ(128u, limit);
  d.code = "ok";
  for (int i = 0; i < 256; ++i) d.name += "\xF0\x9F\x98\x80";
  EXPECT_FALSE(CheckSensorDefinitionLengths(d, &label, &limit));
  EXPECT_EQ("sensor name", label);
  d.name = "n";
  d.thresholds.push_back({"warning", std::string(17, '>'), "1", "", 0, 0});
  EXPECT_FALSE(CheckSensorDefinitionLengths(d, &label, &limit));
  EXPECT_EQ("threshold operator", label);
  EXPECT_EQ(16u, limit);
}

class SensorDefinitions : public DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // A few methods of each detail kind and one built-in type.
    const char* methods[][2] = {{"snmp", "snmp"}, {"wmi", "wmi"}, {"http", "config"}, {"icmp", "config"},
                                {"tcp", "config"}};
    for (const auto& m : methods) {
      const std::string sql = std::string("INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, "
                                          "created_at) VALUES ('") + m[0] + "', '" + m[0] + "', 1, '" + m[1] + "', 1)";
      ASSERT_EQ(1, db()->Insert(sql.c_str(), -1, nullptr)) << db()->LastErrorText();
    }
    ASSERT_EQ(1, db()->Insert("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, "
                              "default_poll_interval, collection_config) VALUES ('icmp_rtt', 'Ping', 4, 'gauge', 1, 60, "
                              "'metric=rtt_avg')", -1, nullptr));
  }
  SensorDefinitionDraft Draft(const std::string& code, const std::string& method) {
    SensorDefinitionDraft d;
    d.code = code;
    d.name = "My " + code;
    d.method = method;
    d.valueType = "gauge";
    return d;
  }
  // Creates the draft; its result, the pid and what it printed.
  int Create(const SensorDefinitionDraft& d, int64_t* pid, std::string* out) {
    testing::internal::CaptureStdout();
    const int rc = CreateSensorDefinition(db(), d, 5, pid);
    *out = testing::internal::GetCapturedStdout();
    return rc;
  }
};

TEST_P(SensorDefinitions, AddressRowsFollowTheMethodsDetailKind) {
  struct {
    const char* method;
    int walk, maxRepetitions;
    const char* snmp;  // expected address row, or "" for none
    const char* wmi;
  } cases[] = {
      {"snmp", 1, 0, "1.3.6.1.9|1.3.6.1.8|1|10", ""},
      {"snmp", 0, 0, "1.3.6.1.9|1.3.6.1.8|0|0", ""},
      {"snmp", 1, 25, "1.3.6.1.9|1.3.6.1.8|1|25", ""},
      {"wmi", 0, 0, "", "root\\cimv2|Win32_X|P|Name<>'x'|"},
      {"http", 0, 0, "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    SensorDefinitionDraft d = Draft("kind_" + std::to_string(n++), c.method);
    d.oid = "1.3.6.1.9";
    d.indexOid = "1.3.6.1.8";
    d.walk = c.walk;
    d.maxRepetitions = c.maxRepetitions;
    d.wmiClass = "Win32_X";
    d.wmiProperty = "P";
    d.wmiFilter = "Name<>'x'";
    int64_t pid = 0;
    std::string out;
    ASSERT_EQ(0, Create(d, &pid, &out)) << out;
    EXPECT_EQ("", out);
    const std::string id = std::to_string(pid);
    std::vector<std::string> snmp = db_->Rows(
        "SELECT oid, snmp_index, is_walk, max_repetitions FROM nrvn_s_parameter_snmp WHERE pid=" + id);
    std::vector<std::string> wmi = db_->Rows(
        "SELECT wmi_namespace, wmi_class, wmi_property, wmi_filter, wql FROM nrvn_s_parameter_wmi WHERE pid=" + id);
    EXPECT_EQ(*c.snmp ? std::vector<std::string>{c.snmp} : std::vector<std::string>{}, snmp);
    EXPECT_EQ(*c.wmi ? std::vector<std::string>{c.wmi} : std::vector<std::string>{}, wmi);
  }
}

TEST_P(SensorDefinitions, StoredRowCarriesTheDraftIntervalPairAndThresholds) {
  struct {
    int interval;
    const char* stored;
  } intervals[] = {{45, "60"}, {0, "60"}, {-5, "60"}, {300, "300"}, {100000, "86400"}};
  int n = 0;
  for (const auto& c : intervals) {
    SensorDefinitionDraft d = Draft("interval_" + std::to_string(n++), "icmp");
    d.pollInterval = c.interval;
    d.thresholds = {{"warning", ">", "200", "", 30, 2}, {"critical", ">", "500", "600", 0, 1}};
    int64_t pid = 0;
    std::string out;
    ASSERT_EQ(0, Create(d, &pid, &out)) << out;
    EXPECT_EQ((std::vector<std::string>{std::string(c.stored) + "|0|5|availability|ping"}),
              db_->Rows("SELECT default_poll_interval, is_builtin, created_by, category, subcategory FROM "
                        "nrvn_s_parameter_def WHERE pid=" + std::to_string(pid)));
    EXPECT_EQ((std::vector<std::string>{"warning|>|200||30|2", "critical|>|500|600|0|1"}),
              db_->Rows("SELECT severity, operato, tvalue, tvalue2, duration_seconds, trigger_count FROM "
                        "nrvn_s_param_threshold_default WHERE pid=" + std::to_string(pid) + " ORDER BY ptdid"));
  }
}

TEST_P(SensorDefinitions, RefusalsPrintTheirLineAndWriteNothing) {
  const size_t rows = db_->Dump().size();
  struct {
    SensorDefinitionDraft draft;
    const char* line;
  } cases[] = {
      {Draft(std::string(129, 'x'), "icmp"),
       "': refused -- The sensor code is too long (128 characters at most).\n"},
      {Draft("icmp_rtt", "icmp"), "[paramedit] parameter code 'icmp_rtt' already exists\n"},
      {Draft("new_one", "carrier_pigeon"), "[paramedit] unknown collection method 'carrier_pigeon'\n"},
      {Draft("new_two", "icmp"), "[paramedit] 'new_two': not a known category / sub-category pair\n"},
      {Draft("x@s12", "icmp"), "[paramedit] 'x@s12': refused -- Sensor code (code) cannot be \"x@s12\", which holds "
                               "\"@\""},
  };
  cases[3].draft.category = "availability";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int64_t pid = -7;
    std::string out;
    EXPECT_EQ(-1, Create(c.draft, &pid, &out));
    EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    EXPECT_EQ(-7, pid);
  }
  EXPECT_EQ(rows, db_->Dump().size());
}

// Stored definitions whose codes could name another sensor's series (made
// before such codes were refused, or by hand) are named at start, each
// with its id, and keep their codes.
TEST_P(SensorDefinitions, StoredCodesThatCouldNameAnotherSensorsSeriesAreNamedAndKept) {
  std::vector<std::string> notices;
  const struct {
    const char* code;
    const char* said;  // what the line says of it, empty: nothing
  } cases[] = {
      {"cpu@s12", "\"cpu@s12\", which holds \"@\": the service joins a code and it to the sensor id of a series"},
      {"disk:c", "\"disk:c\", which holds \":\": the service joins a code and it to the name of an instance"},
      {"~skip", "\"~skip\", which begins with \"~\""},
      {"!late", "\"!late\", which begins with \"!\""},
      {"mail_50%_used", ""},
      {"a?b~c!d", ""},
  };
  std::vector<int64_t> pids;
  for (const auto& c : cases) {
    const std::string sql = std::string("INSERT INTO nrvn_s_parameter_def (code, pname, mid, value_type, is_builtin, "
                                        "default_poll_interval) VALUES ('") + c.code + "', 'x', 4, 'gauge', 0, 60)";
    int64_t pid = 0;
    ASSERT_EQ(1, db()->Insert(sql.c_str(), -1, &pid)) << db()->LastErrorText();
    pids.push_back(pid);
  }
  StoredSensorCodeNotices(db(), &notices);
  std::string all;
  for (const std::string& n : notices) all += n + "\n";
  size_t named = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string head = "[catalog] WARNING: sensor definition " + std::to_string(pids[i]) + " has the code ";
    const size_t at = all.find(head + "\"" + cases[i].code + "\"");
    if (!*cases[i].said) {
      EXPECT_EQ(std::string::npos, at) << cases[i].code << "\n" << all;
      continue;
    }
    ++named;
    ASSERT_NE(std::string::npos, at) << cases[i].code << "\n" << all;
    EXPECT_EQ(at + head.size(), all.find(cases[i].said, at)) << all;
    EXPECT_NE(std::string::npos, all.find("It keeps its code (nothing was renamed)", at)) << all;
    int64_t found = 0;
    EXPECT_EQ(1, SensorTypeIdByCode(db(), cases[i].code, &found)) << "kept as it was";
  }
  EXPECT_EQ(named, notices.size()) << all;
}

TEST_P(SensorDefinitions, CodesWithQuotesAndBackslashesAreLiteral) {
  const std::string code = "it's a \\' trap\\";
  int64_t pid = 0;
  std::string out;
  ASSERT_EQ(0, Create(Draft(code, "tcp"), &pid, &out)) << out;
  int64_t found = 0;
  EXPECT_EQ(1, SensorTypeIdByCode(db(), code, &found));
  EXPECT_EQ(pid, found);
  EXPECT_EQ(0, SensorTypeIdByCode(db(), "it's a ' trap", &found));
  EXPECT_EQ(-1, SensorTypeIdByCode(db(), "", &found));
  EXPECT_EQ(-1, Create(Draft(code, "tcp"), &pid, &out));
  EXPECT_EQ("[paramedit] parameter code '" + code + "' already exists\n", out);
}

TEST_P(SensorDefinitions, RemovalRefusesTypesInUseAndNeverTouchesBuiltins) {
  SensorDefinitionDraft d = Draft("removable", "snmp");
  d.oid = "1.3.6.1.9";
  d.thresholds = {{"warning", ">", "1", "", 0, 0}};
  int64_t pid = 0;
  std::string out;
  ASSERT_EQ(0, Create(d, &pid, &out)) << out;
  const std::string id = std::to_string(pid);
  ASSERT_EQ(1, db()->Insert(("INSERT INTO nrvn_s_device_parameter (did, pid, enabled) VALUES (3, " + id + ", 1)").c_str(),
                            -1, nullptr));
  const std::vector<std::string> before = db_->Dump();
  EXPECT_EQ(-1, DeleteSensorDefinition(db(), pid));
  EXPECT_EQ(before, db_->Dump());
  ASSERT_EQ(1, db()->Delete("DELETE FROM nrvn_s_device_parameter WHERE did=3", -1));
  EXPECT_EQ(0, DeleteSensorDefinition(db(), pid));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_def WHERE pid=" + id));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_parameter_snmp WHERE pid=" + id));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_param_threshold_default WHERE pid=" + id));
  const int64_t builtin = db_->Count("SELECT pid FROM nrvn_s_parameter_def WHERE code='icmp_rtt'");
  const std::vector<std::string> seeded = db_->Dump();
  EXPECT_EQ(0, DeleteSensorDefinition(db(), builtin));
  EXPECT_EQ(seeded, db_->Dump());
  EXPECT_EQ(-1, DeleteSensorDefinition(db(), 0));
}

NV_CATALOG_DIALECTS(SensorDefinitions);

}  // namespace
