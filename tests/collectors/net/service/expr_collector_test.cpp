// The formula collector over a real SQLite product database and a real
// time-series store: scalar inputs from the sensors' last values, walk
// inputs from their newest fresh samples, the storage percentage over two
// sensors walked from the snmpd test agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "collect/collect_note.h"
#include "collectors/net/service_collectors.h"
#include "protocols/snmp/snmp_collector.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/collectors/net/service/service_collector_support.h"

namespace {

using svctest::Job;
using svctest::Now;

CTsdbStoreSet* Stores(void* source) { return static_cast<CTsdbStoreSet*>(source); }

class ExprCollectorTest : public ::testing::Test {
 protected:
  ExprCollectorTest() : pdb_("expr"), stores_((pdb_.db.dir / "tsdb").string()) {
    ctx_.db = pdb_.get();
    ctx_.stores = Stores;
    ctx_.storesSource = &stores_;
    did_ = pdb_.AddDevice("host", "127.0.0.1");
  }
  int Collect(const std::string& cfg, std::vector<nv_reading_t>* out) {
    ClearCollectNote();
    return CollectExpr(&ctx_, Job("expr", cfg, did_), out);
  }
  // A sample of each instance series "<code>:<instance>" at time.
  void Samples(const std::string& code, const std::map<std::string, double>& values, int64_t time) {
    std::map<std::string, double> row;
    for (const auto& [instance, v] : values) row[code + ":" + instance] = v;
    CTsdbDeviceStore* store = stores_.GetOrOpen(static_cast<uint32_t>(did_));
    ASSERT_NE(nullptr, store);
    store->Write(time, row);
  }
  svctest::ProductDb pdb_;
  CTsdbStoreSet stores_;
  nv_expr_collector_ctx_t ctx_;
  int64_t did_ = 0;
};

TEST_F(ExprCollectorTest, ScalarInputsAreTheSensorsLastValues) {
  // Two of a type: the lowest sensor id counts.
  pdb_.AddSensor(did_, "sysuptime", "", "40");
  pdb_.AddSensor(did_, "sysuptime", "", "1000");
  pdb_.AddSensor(did_, "if_in_errors", "", " 8 \t");  // blanks around the number are fine
  std::vector<nv_reading_t> out;
  ASSERT_EQ(0, Collect("expr=sysuptime / (if_in_errors - 6)", &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(20, out[0].value);
  EXPECT_TRUE(out[0].instance.empty() && out[0].label.empty());

  ASSERT_EQ(0, Collect("expr=42;fresh=0", &out)) << "a constant needs no input";
  EXPECT_EQ(42, out.at(0).value);

  EXPECT_EQ(-1, Collect("expr=sysuptime / (if_in_errors - 8)", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(CollectNote::kFailed, PublishedCollectNote().code);
  EXPECT_EQ("division by zero", PublishedCollectNote().reason);
}

TEST_F(ExprCollectorTest, UnreadableInputsQuotesAndBadJobsFailBeforeAnyValue) {
  pdb_.AddSensor(did_, "sysuptime", "", "7kg");
  pdb_.AddSensor(did_, "if_in_errors", "", "3", "critical");
  pdb_.AddSensor(did_, "hr_cpu", "", "5", "ok", 0);
  std::vector<nv_reading_t> out;
  const struct {
    const char* cfg;
    const char* reason;
  } cases[] = {
      {"expr=sysuptime + 1", "No value: 'sysuptime' of the expression has no usable value on this device (no such sensor, disabled, not ok, or no recent number)"},
      {"expr=if_in_errors + 1", "No value: 'if_in_errors' of the expression has no usable value on this device (no such sensor, disabled, not ok, or no recent number)"},
      {"expr=hr_cpu + 1", "No value: 'hr_cpu' of the expression has no usable value on this device (no such sensor, disabled, not ok, or no recent number)"},
      {"expr=nothing_here", "No value: 'nothing_here' of the expression has no usable value on this device (no such sensor, disabled, not ok, or no recent number)"},
      {"expr=", "Not asked: this expression sensor has no expression"},
      {"", "Not asked: this expression sensor has no expression"},
      {"expr='sysuptime' + 1", "Not asked: the expression holds a quote, which it may not"},
      {"expr=\"a\"", "Not asked: the expression holds a quote, which it may not"},
  };
  for (const auto& c : cases) {
    ClearCollectNote();
    EXPECT_EQ(-1, Collect(c.cfg, &out)) << c.cfg;
    EXPECT_TRUE(out.empty()) << c.cfg;
    EXPECT_EQ(CollectNote::kFailed, PublishedCollectNote().code) << c.cfg;
    EXPECT_EQ(c.reason, PublishedCollectNote().reason) << c.cfg;
  }
  EXPECT_EQ(-1, Collect("expr=1 + ;x=2", &out)) << "the formula ends at the ';'";
  EXPECT_EQ("expected a value at position 4", PublishedCollectNote().reason);
  EXPECT_EQ(-1, CollectExpr(&ctx_, Job("snmp", "expr=1", did_), &out));
  EXPECT_EQ(-1, CollectExpr(nullptr, Job("expr", "expr=1", did_), &out));
  nv_expr_collector_ctx_t noDb;
  EXPECT_EQ(-1, CollectExpr(&noDb, Job("expr", "expr=1", did_), &out));
}

TEST_F(ExprCollectorTest, WalkInputsGiveOneReadingPerSharedFreshInstance) {
  const int64_t now = Now();
  Samples("used", {{"a", 1}, {"b", 20}, {"c", 30}}, now - 120);
  Samples("size", {{"b", 200}, {"c", 60}, {"d", 10}}, now - 100);
  Samples("used", {{"c", 45}}, now - 60);  // newer than the sample above
  pdb_.AddSensor(did_, "sysuptime", "", "2");
  std::vector<nv_reading_t> out;
  ASSERT_EQ(0, Collect("expr=100 * used / size / sysuptime", &out));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ("b", out[0].instance);
  EXPECT_EQ("b", out[0].label);
  EXPECT_DOUBLE_EQ(5, out[0].value);
  EXPECT_EQ("c", out[1].instance);
  EXPECT_DOUBLE_EQ(37.5, out[1].value);

  // Samples older than fresh are no values: nothing shared is left.
  EXPECT_EQ(-1, Collect("expr=100 * used / size;fresh=90", &out));
  EXPECT_TRUE(out.empty());
  // An instance whose evaluation fails is left out; all failing explains.
  Samples("zero", {{"b", 0}, {"c", 3}}, now - 10);
  ASSERT_EQ(0, Collect("expr=used / zero", &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("c", out[0].instance);
  EXPECT_DOUBLE_EQ(15, out[0].value);
  Samples("nil", {{"b", 0}, {"c", 0}}, now - 10);
  EXPECT_EQ(-1, Collect("expr=used / nil", &out));
  EXPECT_EQ("division by zero", PublishedCollectNote().reason);
  // Without the store set walk inputs cannot be read.
  ctx_.stores = nullptr;
  EXPECT_EQ(-1, Collect("expr=100 * used / size", &out));
}

// A walk input reads the instances of the sensor its identifier names, the
// device's lowest-numbered enabled sensor of the code: with the first of
// two disabled, the second's own series, not the code's, which holds the
// first's readings.
TEST_F(ExprCollectorTest, AWalkInputReadsTheSeriesOfTheSensorItNames) {
  const int64_t now = Now();
  const int64_t disabled = pdb_.AddSensor(did_, "hr_cpu", "", "", "ok", 0);
  const int64_t named = pdb_.AddSensor(did_, "hr_cpu", "", "", "ok", 1);
  ASSERT_LT(disabled, named);
  Samples("hr_cpu", {{"0", 5}, {"1", 6}}, now - 30);
  Samples("hr_cpu@s" + std::to_string(named), {{"0", 70}, {"1", 80}}, now - 30);
  std::vector<nv_reading_t> out;
  ASSERT_EQ(0, Collect("expr=hr_cpu / 10", &out));
  ASSERT_EQ(2u, out.size());
  EXPECT_DOUBLE_EQ(7, out[0].value);
  EXPECT_DOUBLE_EQ(8, out[1].value);
  // Enabled again, the first is the one named: its series is the code's.
  pdb_.Exec("UPDATE nrvn_s_device_parameter SET enabled = 1 WHERE dpid = " + std::to_string(disabled));
  ASSERT_EQ(0, Collect("expr=hr_cpu / 10", &out));
  ASSERT_EQ(2u, out.size());
  EXPECT_DOUBLE_EQ(0.5, out[0].value);
}

TEST_F(ExprCollectorTest, StoragePercentOverTwoSensorsWalkedFromSnmpd) {
  const char* port = getenv("NV_TEST_SNMP_PORT");
  const char* community = getenv("NV_TEST_SNMP_COMMUNITY");
  if (!port || !community) {
    if (getenv("CI")) FAIL() << "NV_TEST_SNMP_* not set under CI";
    GTEST_SKIP() << "no snmpd test agent";
  }
  SnmpPollSettings snmp;
  snmp.community = community;
  snmp.port = atoi(port);
  std::map<std::string, std::map<std::string, double>> walked;
  const int64_t now = Now();
  for (const char* code : {"hr_storage_used", "hr_storage_size"}) {
    CollectJob job = Job("snmp", "mult_oid=1.3.6.1.2.1.25.2.3.1.4", did_, "127.0.0.1");
    job.code = code;
    job.oid = std::string(code) == "hr_storage_used" ? "1.3.6.1.2.1.25.2.3.1.6" : "1.3.6.1.2.1.25.2.3.1.5";
    job.snmp_index = "1.3.6.1.2.1.25.2.3.1.3";
    job.walk = 1;
    std::vector<nv_reading_t> readings;
    ASSERT_EQ(0, CollectSnmp(&snmp, job, &readings)) << code;
    ASSERT_FALSE(readings.empty()) << code;
    // Stored as the poll pass stores a walk: one series per row label.
    for (const nv_reading_t& r : readings) walked[code][r.label.empty() ? r.instance : r.label] = r.value;
    Samples(code, walked[code], now - 5);
  }
  std::vector<nv_reading_t> out;
  const std::vector<std::string> catalog = dbtest::Rows(
      pdb_.get(), "SELECT collection_config FROM nrvn_s_parameter_def WHERE code = 'calc_storage_used_pct'");
  ASSERT_EQ(1u, catalog.size());
  ASSERT_EQ(0, Collect(catalog[0], &out)) << catalog[0];
  size_t expected = 0;
  for (const auto& [label, size] : walked["hr_storage_size"])
    if (size != 0 && walked["hr_storage_used"].count(label)) ++expected;
  ASSERT_EQ(expected, out.size());
  ASSERT_GT(out.size(), 0u);
  for (const nv_reading_t& r : out) {
    const double used = walked["hr_storage_used"].at(r.instance);
    const double size = walked["hr_storage_size"].at(r.instance);
    EXPECT_DOUBLE_EQ(100 * used / size, r.value) << r.instance;
    EXPECT_GE(r.value, 0) << r.instance;
    EXPECT_LE(r.value, 100) << r.instance;
  }
}

}  // namespace
