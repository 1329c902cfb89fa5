// The home snapshot's time-series pass over a real store folder: hour
// placement, heat cells, trends, site rows, links and the store bound.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pages/home/home_panels.h"
#include "pages/home/home_snapshot.h"
#include "storage/tsdb/tsdb_device_store.h"
#include "storage/tsdb/tsdb_store_set.h"
#include "tests/pages/home_test_db.h"

namespace {

constexpr int64_t kNow = 1790000000;

struct StoreFolder {
  StoreFolder() : dir(dbtest::TempDir("home-tsdb")), set(new CTsdbStoreSet((dir / "tsdb").string())) {}
  ~StoreFolder() {
    set.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Write(uint32_t did, int64_t t, const std::map<std::string, double>& values) {
    set->GetOrOpen(did)->Write(t, values);
  }
  std::filesystem::path dir;
  std::unique_ptr<CTsdbStoreSet> set;
};

nv_home_snapshot_t Pass(StoreFolder& f, nv_home_series_input_t in, const std::string& mode = "latency",
                        CDBU* db = nullptr) {
  nv_home_snapshot_t s;
  HomeSnapshotInit(&s);
  s.heat_mode = mode;
  in.now = kNow;
  HomeSeriesPass(db, f.set.get(), in, &s);
  return s;
}

TEST(HomeSeries, SamplesAtTheDayStartAndOneSecondAgoLandInTheFirstAndLastHour) {
  StoreFolder f;
  f.Write(1, kNow - 86400, {{"icmp_rtt", 10}});
  f.Write(1, kNow - 1, {{"icmp_rtt", 40}});
  nv_home_series_input_t in;
  in.names[1] = "gw";
  const nv_home_snapshot_t s = Pass(f, in);
  ASSERT_EQ(1u, s.heat_sites.size());
  const nv_heat_site_t& site = s.heat_sites[0];
  EXPECT_EQ("Central", site.name);
  ASSERT_EQ(24u, site.cells.size());
  EXPECT_FALSE(site.cells[0].no_data);
  EXPECT_EQ("Central, 23 h ago: 10 ms median", site.cells[0].title);
  EXPECT_FALSE(site.cells[23].no_data);
  EXPECT_EQ("Central, 0 h ago: 40 ms median", site.cells[23].title);
  for (int h = 1; h < 23; ++h) EXPECT_TRUE(site.cells[h].no_data) << h;
  ASSERT_EQ(24u, s.latency_series.size());
  EXPECT_DOUBLE_EQ(0.25, s.latency_series[0]);
  EXPECT_DOUBLE_EQ(1, s.latency_series[23]);
  EXPECT_DOUBLE_EQ(-1, s.latency_series[5]);
  EXPECT_DOUBLE_EQ(40, s.latency_p95);
  EXPECT_FALSE(s.latency_rising) << "the hour before the newest has no samples";
  EXPECT_EQ("1 s ago", s.newest_sample);
  ASSERT_EQ(1u, site.devices.size());
  EXPECT_EQ("gw", site.devices[0].name);
}

TEST(HomeSeries, HeatCellLevelsAndThresholds) {
  struct Case {
    bool loss;
    double value;
    int level;
    bool over;
  };
  for (const Case& c : {Case{false, 31.9, 0, false}, Case{false, 32, 1, false}, Case{false, 150, 4, false},
                        Case{false, 151, 4, true}, Case{true, 0.44, 0, false}, Case{true, 0.45, 1, false},
                        Case{true, 2, 4, false}, Case{true, 2.1, 4, true}}) {
    SCOPED_TRACE(c.value);
    const nv_heat_cell_t cell = BuildHeatCell(c.loss, c.value, "HQ", 3, 0);
    EXPECT_EQ(c.level, cell.level);
    EXPECT_EQ(c.over, cell.over);
    EXPECT_FALSE(cell.no_data);
  }
  EXPECT_EQ("HQ, 3 h ago: 2.1% loss", BuildHeatCell(true, 2.1, "HQ", 3, 0).title);
  EXPECT_EQ("HQ, 3 h ago: 151 ms median", BuildHeatCell(false, 151, "HQ", 3, 0).title);
  const nv_heat_cell_t measured = BuildHeatCell(false, -1, "HQ", 5, 1800);
  EXPECT_TRUE(measured.no_data);
  EXPECT_FALSE(measured.not_observed);
  EXPECT_EQ("HQ, 5 h ago: no data (not measured)", measured.title);
  const nv_heat_cell_t unobserved = BuildHeatCell(false, -1, "HQ", 5, 1801);
  EXPECT_TRUE(unobserved.not_observed);
  EXPECT_EQ("HQ, 5 h ago: no data — Norvane was not observing for 30 m of this hour", unobserved.title);
  EXPECT_NE(std::string::npos, RenderHeatCells({unobserved, measured}, false, "x", "s0_").find("lv-none lv-unobs"));
}

TEST(HomeSeries, RisingWhenTheNewestHourP95PassesTheOneBefore) {
  struct Case {
    double previous, newest;
    bool gapBetween, rising;
  };
  for (const Case& c : {Case{130, 150, false, true}, Case{130, 149, false, false}, Case{130, 150, true, false}}) {
    SCOPED_TRACE(c.newest);
    StoreFolder f;
    f.Write(1, c.gapBetween ? kNow - 3 * 3600 + 10 : kNow - 3600 - 10, {{"icmp_rtt", c.previous}});
    f.Write(1, kNow - 10, {{"icmp_rtt", c.newest}});
    const nv_home_snapshot_t s = Pass(f, nv_home_series_input_t());
    EXPECT_EQ(c.rising, s.latency_rising);
    EXPECT_DOUBLE_EQ(c.newest, s.latency_p95);
  }
}

TEST(HomeSeries, LossSeriesIsTheMeanAndSkipsDevicesWithoutALossReading) {
  StoreFolder f;
  f.Write(1, kNow - 10, {{"icmp_loss", 1}});
  f.Write(2, kNow - 10, {{"icmp_loss", 3}});
  f.Write(3, kNow - 10, {{"icmp_loss", 50}});
  nv_home_series_input_t in;
  in.loss_without_reading.insert(3);
  const nv_home_snapshot_t s = Pass(f, in, "loss");
  EXPECT_DOUBLE_EQ(2, s.loss_latest);
  ASSERT_EQ(1u, s.heat_sites.size());
  EXPECT_EQ("Central, 0 h ago: 3.0% loss", s.heat_sites[0].cells[23].title) << "the site median of three devices";
}

TEST(HomeSeries, TwentyDevicesGiveEightRowsAndTheFootCountsTwenty) {
  StoreFolder f;
  nv_home_series_input_t in;
  std::vector<DeviceStatusRow> rows;
  for (uint32_t d = 1; d <= 20; ++d) {
    f.Write(d, kNow - 60, {{"icmp_rtt", static_cast<double>(d)}});
    in.sites[d] = "Branch";
    in.names[d] = "dev" + std::to_string(d);
  }
  // A site known only from its ping sensors: a row of empty cells.
  DeviceStatusRow quiet;
  quiet.did = 99;
  quiet.status = "monitored";
  rows.push_back(quiet);
  in.sites[99] = "Annex";
  in.ping_devices.insert(99);
  in.status_rows = &rows;
  nv_home_snapshot_t s = Pass(f, in);
  ASSERT_EQ(2u, s.heat_sites.size());
  EXPECT_EQ("Annex", s.heat_sites[0].name);
  EXPECT_EQ(1, s.heat_sites[0].device_count);
  EXPECT_TRUE(s.heat_sites[0].devices.empty());
  for (const nv_heat_cell_t& c : s.heat_sites[0].cells) EXPECT_TRUE(c.no_data);
  const nv_heat_site_t& branch = s.heat_sites[1];
  EXPECT_EQ(20, branch.device_count);
  ASSERT_EQ(8u, branch.devices.size());
  EXPECT_EQ("dev20", branch.devices[0].name) << "worst first";
  s.observing = true;
  const std::string html = RenderHeatmapPanel(s);
  EXPECT_NE(std::string::npos, html.find("Showing worst 8 of 20 devices · <a href=\"/devices\" data-site=\"Branch\">"));
}

TEST(HomeSeries, ThreeHundredAndOneStoresGiveTheBoundNote) {
  StoreFolder f;
  for (uint32_t d = 1; d <= 301; ++d) f.Write(d, kNow - 60, {{"icmp_rtt", 5}, {"if_in_util:eth0", d == 301 ? 99.0 : 1.0}});
  nv_home_series_input_t in;
  in.sites[301] = "Last";
  nv_home_snapshot_t s = Pass(f, in);
  EXPECT_EQ(301, s.series_devices_total);
  ASSERT_EQ(1u, s.heat_sites.size()) << "the 301st store's site is not read";
  EXPECT_EQ(300, s.heat_sites[0].device_count);
  ASSERT_FALSE(s.links.empty());
  EXPECT_EQ(1, s.links[0].percent) << "the 301st store gives no link";
  s.observing = true;
  EXPECT_NE(std::string::npos, RenderHeatmapPanel(s).find("from the first 300 of 301 devices with stored series"));
  EXPECT_NE(std::string::npos, RenderLinksPanel(s).find("from the first 300 of 301 devices with stored series"));
}

// A hundred stores, read in parts side by side, give the figures of one
// pass over them in store order: the fleet's loss mean adds the readings in
// store order (each tiny loss after the first store's is lost in the sum,
// as added one by one; the second part's added up apart would count), and
// of devices with equal hours the first in store order are the site's rows.
TEST(HomeSeries, AHundredStoresReadInPartsGiveTheFiguresOfOnePassInStoreOrder) {
  StoreFolder f;
  nv_home_series_input_t in;
  for (uint32_t d = 1; d <= 100; ++d) {
    f.Write(d, kNow - 60, {{"icmp_rtt", 7}, {"icmp_loss", d == 1 ? 1.0 : 6e-17}});
    in.sites[d] = "Branch";
    in.names[d] = "dev" + std::to_string(d);
  }
  const nv_home_snapshot_t s = Pass(f, in);
  EXPECT_EQ(1.0 / 100, s.loss_latest);
  EXPECT_DOUBLE_EQ(7, s.latency_p95);
  ASSERT_EQ(1u, s.heat_sites.size());
  EXPECT_EQ(100, s.heat_sites[0].device_count);
  ASSERT_EQ(8u, s.heat_sites[0].devices.size());
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ("dev" + std::to_string(i + 1), s.heat_sites[0].devices[i].name);
}

class HomeLinksTest : public hometest::HomeDbTest {};

TEST_P(HomeLinksTest, UtilisationOrderRoundingAndSpeeds) {
  StoreFolder f;
  const int64_t a = AddDevice("core");
  const int64_t b = AddDevice("edge");
  Exec("INSERT INTO nrvn_s_device_interface (did, ifname, speed_bps) VALUES (" + std::to_string(a) +
       ", 'ge0', 100000000), (" + std::to_string(a) + ", 'xe1', 1000000000), (" + std::to_string(b) +
       ", 'xe2', 2500000000)");
  f.Write(a, kNow - 120, {{"if_in_util:ge0", 89.5}, {"if_out_util:ge0", 20}, {"if_in_util:xe1", 10}});
  f.Write(a, kNow - 60, {{"if_in_util:ge0", 89.5}, {"if_out_util:ge0", -1}});
  f.Write(b, kNow - 60, {{"if_in_util:xe2", 89.6}, {"if_out_util:xe2", 5}, {"if_in_util:lo", 1}});
  f.Write(b, kNow - 7200, {{"if_in_util:old", 70}});
  nv_home_series_input_t in;
  in.names[a] = "core";
  const nv_home_snapshot_t s = Pass(f, in, "latency", db());
  EXPECT_TRUE(s.has_util_series);
  ASSERT_EQ(5u, s.links.size());
  EXPECT_EQ("dev-" + std::to_string(b) + " · xe2", s.links[0].label);
  EXPECT_EQ(90, s.links[0].percent);
  EXPECT_EQ("2 G", s.links[0].speed);
  EXPECT_EQ("core · ge0", s.links[1].label);
  EXPECT_EQ(90, s.links[1].percent);
  EXPECT_EQ("100 M", s.links[1].speed);
  EXPECT_EQ("core · xe1", s.links[2].label);
  EXPECT_EQ("1 G", s.links[2].speed);
  EXPECT_EQ(5, s.links[3].percent);
  EXPECT_EQ("", s.links[4].speed);
  for (const nv_home_link_t& l : s.links) EXPECT_NE(20, l.percent) << "a negative newest value ends its column";
}

NV_HOME_DIALECTS(HomeLinksTest);

}  // namespace
