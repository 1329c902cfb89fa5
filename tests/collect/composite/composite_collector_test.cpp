// Composite formulas evaluated by the "composite" collector over real sensor
// rows: values, aggregates, stale, missing and unusable sources, every
// formula error, and a database that cannot be read.
#include "collect/composite/composite_collector.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "tests/storage/db_test_peer.h"

namespace {

struct Source {
  int dpid;
  const char* value;
  const char* status;
  int64_t age;  // seconds since the last poll; -1 = never polled
};

const Source kSources[] = {
    {1, "10", "ok", 30},       {2, "20", "ok", 601},        {3, "30", "ok", 30},   {5, "", "", -1},
    {7, "1", "warning", 30},   {8, "4", "suppressed", 30},  {9, "6", "error", 30}, {10, "n/a", "ok", 30},
    {11, "5.5", "ok", 30},     {12, "3", "critical", 30},   {13, "12ms", "ok", 30}};

class CompositeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db_.get())) << db_->LastErrorText();
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const Source& s : kSources) {
      const std::string sql =
          "INSERT INTO nrvn_s_device_parameter (dpid, did, pid, enabled, last_value, last_status, last_polled_at) "
          "VALUES (" + std::to_string(s.dpid) + ", 1, 1, 1, '" + s.value + "', '" + s.status + "', " +
          std::to_string(s.age < 0 ? 0 : now - s.age) + ")";
      int64_t id = 0;
      ASSERT_EQ(1, db_->Insert(sql.c_str(), -1, &id)) << db_->LastErrorText();
    }
    resolver_ = SourceResolverOverDb(db_.get());
  }

  int Collect(const std::string& cfg, const SourceResolver* resolver, std::vector<nv_reading_t>* out) {
    CollectJob job;
    job.method = "composite";
    job.cfg = cfg;
    ClearCollectNote();
    return CompositeCollector(const_cast<SourceResolver*>(resolver), job, out);
  }

  dbtest::SqliteDb db_{"composite"};
  SourceResolver resolver_;
};

TEST_F(CompositeTest, FormulasOverSensorRowsGiveTheirValueOrTheirError) {
  const struct {
    const char* settings;  // entries before the formula
    const char* formula;
    double value;
    const char* error;  // null: the value is expected
  } cases[] = {
      {"", "ch(11)", 5.5, nullptr},
      {"", "ch(2)", 0, "source 2 stale"},
      {"missing=skip;", "ch(2)", 0, "result entirely missing"},
      {"stale=700;", "ch(2)", 20, nullptr},
      {"", "ch(5)", 0, "source 5 missing"},
      {"", "ch(99)", 0, "source 99 missing"},
      {"", "avg(ch(1), ch(2), ch(3))", 0, "source 2 stale"},
      {"missing=skip;", "avg(ch(1), ch(2), ch(3))", 20, nullptr},
      {"", "atleast(2, up(1), up(2), up(3))", 1, nullptr},
      {"", "atleast(2, up(1), up(2), up(12))", 0, nullptr},
      {"", "atleast(2.9, up(1), up(3))", 1, nullptr},
      {"", "atleast(1)", 0, "atleast(n, ...) needs n and at least one source"},
      {"missing=skip;", "atleast(ch(5), up(1))", 0, "atleast: n is missing"},
      {"", "percent_up(up(1), up(2), up(5), up(12))", 25, nullptr},
      {"", "percent_up()", 0, "percent_up of nothing"},
      {"", "upcount(up(1), up(3), up(12))", 2, nullptr},
      {"", "up(7)", 1, nullptr},
      {"", "up(8)", 0, nullptr},
      {"", "up(5)", 0, nullptr},
      {"", "count()", 0, nullptr},
      {"missing=skip;", "count(ch(1), ch(2), 4)", 2, nullptr},
      {"", "avg()", 0, "aggregate of no live sources"},
      {"", "foo(1)", 0, "unknown function"},
      {"", "foo()", 0, "aggregate of no live sources"},
      {"", "sum(1, 2, 3) + min(4, 2) * max(1, 3)", 12, nullptr},
      {"", "1/0", 0, "division by zero"},
      {"missing=skip;", "1/ch(5)", 0, "result entirely missing"},
      {"", "2 3", 0, "trailing garbage"},
      {"", "(1", 0, "expected )"},
      {"", "ch 1", 0, "expected ("},
      {"", "ch(x)", 0, "ch/up needs a numeric dpid"},
      {"", "ch(1e300)", 0, "ch/up needs a numeric dpid"},
      {"", "ch(11", 0, "expected )"},
      {"", "ch2(3)", 0, "expected ("},
      {"", "sum(1;2)", 0, "expected , or )"},
      {"", "-5+2", -3, nullptr},
      {"", "2*-3", -6, nullptr},
      {"", "3--2", 5, nullptr},
      {"", "1+2*3", 7, nullptr},
      {"", "0x10 / 4", 4, nullptr},
      {"", "-(5)", 0, "expected number, function, or ("},
      {"", "MAX(1, 4, 2)", 4, nullptr},
      {"", "CH(11) * 2", 11, nullptr},
      {"", "ch(1);stale=60", 0, "trailing garbage"},
      {"", " \t\n ch(13) ", 12, nullptr},
      {"", "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
           "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
           "1",
       0, "parse error"},
      // Sources whose last result is no usable number are missing, not 0.
      {"", "ch(9)", 0, "source 9 missing"},
      {"", "ch(8)", 0, "source 8 missing"},
      {"", "ch(10)", 0, "source 10 missing"},
      {"missing=skip;", "avg(ch(1), ch(9), ch(10))", 10, nullptr},
      {"missing=skip;", "ch(9) + 1", 0, "result entirely missing"},
  };
  for (const auto& c : cases) {
    const std::string cfg = std::string(c.settings) + "formula=" + c.formula;
    std::vector<nv_reading_t> out = {nv_reading_t{"old", "", 1}};
    const int rc = Collect(cfg, &resolver_, &out);
    if (!c.error) {
      EXPECT_EQ(0, rc) << cfg << ": " << PublishedCollectNote().reason;
      ASSERT_EQ(1u, out.size()) << cfg;
      EXPECT_TRUE(out[0].instance.empty());
      EXPECT_DOUBLE_EQ(c.value, out[0].value) << cfg;
      EXPECT_EQ(0, PublishedCollectNote().code) << cfg;
    } else {
      EXPECT_EQ(-1, rc) << cfg;
      EXPECT_TRUE(out.empty()) << cfg;
      EXPECT_EQ(3, PublishedCollectNote().code) << cfg;
      EXPECT_EQ(std::string("The formula could not be computed: ") + c.error, PublishedCollectNote().reason) << cfg;
    }
  }
}

TEST_F(CompositeTest, ASourceThatCannotBeReadLeavesThePreviousState) {
  dbtest::SqliteDb empty("composite-unreadable");  // no tables: the source query fails
  const SourceResolver broken = SourceResolverOverDb(empty.get());
  std::vector<nv_reading_t> out;
  EXPECT_EQ(-3, Collect("missing=skip;formula=ch(1) + 1", &broken, &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(4, PublishedCollectNote().code);
  EXPECT_EQ("Not judged: a source sensor of this composite could not be read from the database",
            PublishedCollectNote().reason);
  SourceReading r;
  r.found = true;
  EXPECT_FALSE(ReadSourceSensor(empty.get(), 1, &r));
  EXPECT_FALSE(r.found);
  EXPECT_FALSE(ReadSourceSensor(nullptr, 1, &r));
}

TEST_F(CompositeTest, TheCollectorRefusesJobsItCannotRun) {
  std::vector<nv_reading_t> out;
  CollectJob job;
  job.method = "expr";
  job.cfg = "formula=1";
  EXPECT_EQ(-1, CompositeCollector(&resolver_, job, &out));
  job.method = "composite";
  EXPECT_EQ(-1, CompositeCollector(nullptr, job, &out));
  EXPECT_EQ(-1, CompositeCollector(&resolver_, job, nullptr));
  EXPECT_EQ(-1, Collect("stale=5", &resolver_, &out));
  double v = 0;
  std::string error;
  EXPECT_EQ(-1, EvaluateFormula("ch(1)", 600, false, nullptr, &v, &error));
  EXPECT_EQ("no resolver", error);
  EXPECT_EQ(-1, EvaluateFormula("", 600, false, &resolver_, &v, &error));
  EXPECT_EQ("empty formula", error);
  EXPECT_EQ(-1, EvaluateFormula("1", 600, false, &resolver_, nullptr, &error));
  EXPECT_EQ("empty formula", error);
}

}  // namespace
