// The probe-health collector: one value per metric from the registry's
// row of the probe, no reading where the metric cannot be served, and "not
// judged" when the database cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "inventory/devices/builtin/probe_health_collector.h"
#include "inventory/devices/builtin/probe_health_metric.h"
#include "inventory/devices/builtin_devices.h"
#include "tests/inventory/devices/devices_test_db.h"

namespace {

TEST(ProbeHealthMetric, EachMetricReadsItsPartOfTheProbeRow) {
  const int64_t now = 6000;
  const struct {
    const char* metric;
    const char* status;
    int64_t lastSeen;
    const char* health;
    bool reads;
    double value;
  } cases[] = {
      {"silence", "enrolled", 0, "{}", true, 100},  // never seen: now in minutes
      {"silence", "enrolled", 7000, "{}", true, 0},  // seen in the future
      {"silence", "enrolled", 5910, "{}", true, 1.5},
      {"up", "enrolled", 0, "{}", true, 1},
      {"up", "local", 0, "", true, 1},
      {"up", "disabled", 0, "{}", true, 0},
      {"up", "", 0, "{}", true, 0},
      {"up", "Enrolled", 0, "{}", true, 0},
      {"cpu", "enrolled", 0, "{}", false, 0},
      {"mem_pct", "enrolled", 0, "{}", false, 0},
      {"spool", "enrolled", 0, "{}", false, 0},
      {"cpu", "enrolled", 0, "{\"cpu\":12.5}", true, 12.5},
      {"cpu", "enrolled", 0, "{\"cpu\":\"busy\"}", true, 0},  // not a number reads 0
      {"mem_pct", "enrolled", 0, "{\"mem\":512,\"mem_total\":2048}", true, 25},
      {"mem_pct", "enrolled", 0, "{\"mem\":512,\"mem_total\":0}", false, 0},
      {"mem_pct", "enrolled", 0, "{\"mem_total\":2048}", false, 0},
      {"spool", "enrolled", 0, "{\"spool\":42}", true, 42},
      {"spool", "enrolled", 0, "{\"cpu\":1}", false, 0},
      {"load", "enrolled", 0, "{\"load\":1}", false, 0},
  };
  for (const auto& c : cases) {
    double value = -7;
    EXPECT_EQ(c.reads, ProbeHealthMetricValue(c.metric, c.status, c.lastSeen, c.health, now, &value))
        << c.metric << " " << c.health;
    if (c.reads) {
      EXPECT_DOUBLE_EQ(c.value, value) << c.metric << " " << c.health;
    }
  }
}

class ProbeHealthCollector : public devicestest::DevicesDb {
 protected:
  int Collect(int64_t did, const std::string& cfg, std::vector<nv_reading_t>* out, const std::string& method = "probehealth") {
    CollectJob job;
    job.did = did;
    job.method = method;
    job.cfg = cfg;
    ClearCollectNote();
    return CollectProbeHealth(db(), job, out);
  }
  void AddProbe(const std::string& guid, const std::string& status, int64_t lastSeen, const std::string& health) {
    const std::string sql = "INSERT INTO nrvn_s_probe (guid, pbname, is_local, status, last_seen_at, last_health) "
                            "VALUES ('" + guid + "', 'edge', 0, '" + status + "', " + std::to_string(lastSeen) +
                            ", '" + health + "')";
    ASSERT_GE(db()->Update(sql.c_str(), -1), 1) << db()->LastErrorText();
  }
};

TEST_P(ProbeHealthCollector, ReadsTheMatchingProbeAndRefusesWhatItCannotServe) {
  // pbid 1 is the local probe; the remote probes come after it.
  ASSERT_GE(db()->Update("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (1, 'local-guid', "
                         "'This server', 1, 'local')",
                         -1),
            1);
  AddProbe("guid-a", "enrolled", 0, "{\"mem\":512,\"mem_total\":2048}");
  AddProbe("guid-b  ", "disabled", 0, "{}");
  const int64_t a = AddRow(ProbeHealthDeviceGuid("guid-a"), "edge", "", 0, 10);
  const int64_t b = AddRow(ProbeHealthDeviceGuid("guid-b"), "edge-b", "", 0, 20);
  const int64_t gone = AddRow(ProbeHealthDeviceGuid("guid-gone"), "gone", "", 0, 30);
  const int64_t plain = AddRow("d-plain", "plain", "10.0.0.1", 0, 40);

  std::vector<nv_reading_t> out;
  ASSERT_EQ(0, Collect(a, "metric=mem_pct", &out));
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("", out[0].instance);
  EXPECT_EQ("", out[0].label);
  EXPECT_DOUBLE_EQ(25, out[0].value);
  out.clear();
  const int64_t before = time(nullptr);
  ASSERT_EQ(0, Collect(b, "metric=silence", &out)) << "a guid stored with trailing blanks matches";
  const int64_t after = time(nullptr);
  ASSERT_EQ(1u, out.size());
  EXPECT_GE(out[0].value, before / 60.0);
  EXPECT_LE(out[0].value, after / 60.0);
  out.clear();
  ASSERT_EQ(0, Collect(b, "metric=up", &out));
  EXPECT_EQ(0, out.at(0).value);

  const struct {
    int64_t did;
    const char* cfg;
    const char* method;
  } refused[] = {{a, "metric=cpu", "probehealth"},     {b, "metric=spool", "probehealth"},
                 {a, "metric=", "probehealth"},        {a, "metrics=up", "probehealth"},
                 {a, "metric=upp", "probehealth"},     {gone, "metric=up", "probehealth"},
                 {plain, "metric=up", "probehealth"},  {a, "metric=up", "self"},
                 {0, "metric=up", "probehealth"},      {plain + 100, "metric=up", "probehealth"}};
  for (const auto& r : refused) {
    out.clear();
    EXPECT_EQ(-1, Collect(r.did, r.cfg, &out, r.method)) << r.did << " " << r.cfg;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0, PublishedCollectNote().code) << "no note for a refusal";
  }
  CollectJob job;
  job.did = a;
  job.method = "probehealth";
  job.cfg = "metric=up";
  EXPECT_EQ(-1, CollectProbeHealth(nullptr, job, &out));
  EXPECT_EQ(-1, CollectProbeHealth(db(), job, nullptr));

  ASSERT_GE(db()->Update("DROP TABLE nrvn_s_probe", -1), 0);
  out.clear();
  EXPECT_EQ(-3, Collect(a, "metric=up", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(CollectNote::kNotJudged, PublishedCollectNote().code);
  EXPECT_EQ("Not judged: the probe's state could not be read from the database", PublishedCollectNote().reason);
}

NV_CATALOG_DIALECTS(ProbeHealthCollector);

}  // namespace
