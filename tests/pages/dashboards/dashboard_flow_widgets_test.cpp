// The dashboards' flow widgets on a flow store fed with records: the top
// talkers with their bars and source note, and the heat lines per exporter
// with the row limit, the levels of each row, the minute words, the axis
// and the notes; the time labels in a fixed zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "flows/flow_store.h"
#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_widgets.h"

namespace {

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

class FlowWidgets : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nv-flow-widgets-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    ASSERT_EQ(0, store_.Open(dir_ + "/flows.db"));
    now_ = time(nullptr) / 3600 * 3600 + 1800;
    observing_.observing = 1;
    ctx_.observe = &observing_;
    ctx_.flows = &store_;
    ctx_.now = now_;
  }
  void TearDown() override {
    store_.Close();
    std::filesystem::remove_all(dir_);
  }
  void Add(const std::string &exporter, const std::string &src, uint64_t bytes,
           int64_t at) {
    FlowRecord r;
    r.exporter_ip = exporter;
    r.src = src;
    r.dst = "10.2.0.1";
    r.proto = 6;
    r.dst_port = 443;
    r.bytes = bytes;
    r.packets = 1;
    r.ts_unix = at;
    store_.AddRecord(r, 0);
  }
  std::string dir_;
  FlowStore store_;
  int64_t now_ = 0;
  ObserveState observing_;
  nv_dash_widget_context_t ctx_;
};

TEST_F(FlowWidgets, TalkersAndHeatLinesShowTheStoredRecords) {
  const int64_t h1 = now_ / 3600 * 3600 - 3600; // the last complete hour
  Add("10.0.0.1", "192.0.2.1", 3000, h1 + 60);
  Add("10.0.0.1", "192.0.2.2", 1000, h1 + 60);
  Add("10.0.0.1", "192.0.2.1", 50, h1 - 3600 + 60);
  Add("10.0.0.2", "192.0.2.3", 200, h1 + 120);
  Add("10.0.0.3", "192.0.2.4", 100, h1 + 120);
  ASSERT_GT(store_.Flush(now_), 0);

  nv_dash_widget_t top;
  top.type = "toptalkers";
  top.hours = 3;
  top.limit = 3;
  const std::string talkers = RenderTopTalkersWidget(ctx_, top);
  EXPECT_EQ(0u, talkers.find("<div class=\"dashw-talkers\"><div "
                             "class=\"dashw-title\">Top talkers <span "
                             "class=\"dashw-sub\">last 3h</span></div><table "
                             "class=\"dashw-table\"><tbody><tr><td "
                             "class=\"dashw-ip\">192.0.2.1</td><td "
                             "class=\"dashw-bar\"><span style=\"width:100%\">"))
      << talkers;
  EXPECT_NE(
      std::string::npos,
      talkers.find(
          "<td class=\"dashw-ip\">192.0.2.2</td><td class=\"dashw-bar\"><span "
          "style=\"width:33%\">"))
      << talkers;
  EXPECT_EQ(3u, Count(talkers, "<tr>"));
  EXPECT_NE(std::string::npos,
            talkers.find("read from this server\u2019s flow records"))
      << talkers;

  nv_dash_widget_t heat;
  heat.type = "flowheat";
  heat.hours = 3;
  heat.limit = 2;
  const std::string lines = RenderFlowHeatWidget(ctx_, heat, "p7");
  EXPECT_EQ(2u, Count(lines, "class=\"dashw-fh-line\"")) << lines;
  EXPECT_EQ(0u, Count(lines, "dashw-fh-dense"));
  EXPECT_NE(std::string::npos,
            lines.find("<span class=\"dashw-fh-lbl\">10.0.0.1</span>"))
      << lines;
  EXPECT_NE(std::string::npos, lines.find("data-hcell=\"p7-ex-10.0.0.1h2\""))
      << lines;
  // each row on its own scale: the busiest hour of each is lv4, 50 of 4050 lv1
  EXPECT_EQ(2u, Count(lines, "nv-heat-cell lv4")) << lines;
  EXPECT_EQ(1u, Count(lines, "nv-heat-cell lv1")) << lines;
  EXPECT_NE(std::string::npos, lines.find("(1 minute with records)")) << lines;
  EXPECT_NE(std::string::npos, lines.find("1 more exporter is not shown."))
      << lines;
  EXPECT_NE(
      std::string::npos,
      lines.find("The current hour is still collecting and is not shown."))
      << lines;
  const size_t axis = lines.find("nv-heat-axis");
  ASSERT_NE(std::string::npos, axis);
  EXPECT_EQ(3u, Count(lines.substr(axis, lines.find("nv-heat-legend") - axis),
                      "<span>"))
      << lines;

  heat.hours = 72;
  const std::string dense = RenderFlowHeatWidget(ctx_, heat, "p7");
  EXPECT_NE(std::string::npos, dense.find("dashw-flowheat dashw-fh-dense"))
      << dense.substr(0, 200);
}

TEST(FlowWidgetTexts, TimeLabelsAndLocalDays) {
  const char *old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ("00:30", FlowHeatTimeLabel(false, 1799971200 - 1800));
  EXPECT_EQ("Jan 15 01:00", FlowHeatTimeLabel(true, 1799971200));
  EXPECT_EQ(LocalDayKey(1799971200 - 1800), LocalDayKey(1799971200 + 20000));
  EXPECT_NE(LocalDayKey(1799971200 - 3601), LocalDayKey(1799971200));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

} // namespace
