// Dashboard rendering: the zones of the page, card wrappers and keys, the
// layout-error and unknown-type cards, hostile names and texts through the
// escapes, the refresh JSON, and the group widget over a real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/status/observe_state.h"
#include "pages/dashboards/dashboard_layout.h"
#include "pages/dashboards/dashboard_render.h"
#include "pages/dashboards/dashboard_store.h"
#include "pages/dashboards/dashboard_widgets.h"
#include "pages/home/home_snapshot.h"
#include "web/format/template_fill.h"
#include "tests/pages/home_test_db.h"
#include "web/server/web_assets.h"

namespace {

const char kTemplate[] =
    "<title>{{DASH_NAME}}</title><main data-dash-api=\"{{DASH_API}}\"><p>{{USER}}</p>{{WIDGETS}}</main>";

nv_dashboard_t Row(const std::string& layout, const std::string& name = "Ops") {
  nv_dashboard_t row;
  row.dbid = 7;
  row.dname = name;
  row.layout = layout;
  return row;
}

std::string Page(const nv_dashboard_t& row, const std::string& tmpl = kTemplate, int mode = 0) {
  std::string page;
  EXPECT_EQ(0, FillDashboardPage(nullptr, nullptr, nullptr, nullptr, row, mode, tmpl, "Acme", "<eve>", "", "", "", &page));
  return page;
}

std::string Label(const std::string& title, const std::string& text, const std::string& slot,
                  const std::string& w = "m") {
  nv_dash_widget_t label;
  label.type = "label";
  label.title = title;
  label.text = text;
  label.slot = slot;
  label.w = w;
  return WriteDashboardLayout({label});
}

TEST(DashboardRender, RailOnlyLayoutHasTheMainBlockWithAnEmptyLeftColumn) {
  const std::string page =
      Page(Row(Label("<script>alert(1)</script>", "a & \"b\" {{USER}}", "rail", "s"), "R&D <\"ops\">"));
  EXPECT_EQ(
      "<title>R&amp;D &lt;&quot;ops&quot;&gt;</title><main data-dash-api=\"/api/dashboard?d=7\"><p>&lt;eve&gt;</p>"
      "<div class=\"nv-main\"><div class=\"nv-col-left\"></div><div class=\"nv-rail\">"
      "<section class=\"nv-card dashw-card dashw-s\" data-panel=\"w0\"><div class=\"dashw-label\">"
      "<div class=\"dashw-title\">&lt;script&gt;alert(1)&lt;/script&gt;</div>"
      "<div class=\"dashw-text\">a &amp; &quot;b&quot; {{USER}}</div></div></section></div></div></main>",
      page);
}

TEST(DashboardRender, StripOnlyLayoutHasNoMainBlock) {
  const std::string page = Page(Row(Label("", "top", "strip", "xl")));
  EXPECT_EQ(
      "<title>Ops</title><main data-dash-api=\"/api/dashboard?d=7\"><p>&lt;eve&gt;</p>"
      "<section class=\"nv-card dashw-card dashw-xl\" data-panel=\"w0\"><div class=\"dashw-label\">"
      "<div class=\"dashw-text\">top</div></div></section></main>",
      page);
}

TEST(DashboardRender, UnreadableLayoutRendersTheLayoutErrorCard) {
  const std::string page = Page(Row("{}"));
  EXPECT_EQ(
      "<title>Ops</title><main data-dash-api=\"/api/dashboard?d=7\"><p>&lt;eve&gt;</p>"
      "<section class=\"nv-card dashw-card dashw-xl\" data-panel=\"w0\"><div class=\"dashw-label\">"
      "<div class=\"dashw-title\">Layout error</div><div class=\"dashw-text\">This dashboard's stored layout "
      "could not be read (layout has no widgets array). Edit and save to repair.</div></div></section></main>",
      page);
}

TEST(DashboardRender, UnknownTypeIsNamedEscapedAndKeptInItsCard) {
  const std::string layout =
      "{\"widgets\":[{\"type\":\"label\",\"text\":\"x\"},{\"type\":\"clock<b>\",\"w\":\"l\",\"slot\":\"rail\"}]}";
  std::vector<nv_dash_widget_t> widgets;
  std::vector<nv_dash_card_t> cards;
  nv_home_snapshot_t snapshot;
  HomeSnapshotInit(&snapshot);
  bool kpis = false;
  RenderDashboardWidgets(nullptr, nullptr, nullptr, nullptr, Row(layout), "", &widgets, &cards, &kpis, &snapshot);
  ASSERT_EQ(2u, cards.size());
  EXPECT_FALSE(kpis);
  EXPECT_EQ("w1", cards[1].key);
  EXPECT_EQ(
      "<div class=\"dashw-label\"><div class=\"dashw-note\">unknown widget type \"clock&lt;b&gt;\" (kept; edit to "
      "change)</div></div>",
      cards[1].body);
  EXPECT_EQ("<section class=\"nv-card dashw-card dashw-l\" data-panel=\"w1\">" + cards[1].body + "</section>",
            cards[1].card);
}

TEST(DashboardRender, BuiltinPanelsKeepTheirKeysAndWrappers) {
  const std::string layout =
      "{\"widgets\":[{\"type\":\"kpis\",\"w\":\"xl\",\"slot\":\"strip\"},{\"type\":\"links\",\"slot\":\"rail\"},"
      "{\"type\":\"links\",\"slot\":\"rail\"}]}";
  std::vector<nv_dash_widget_t> widgets;
  std::vector<nv_dash_card_t> cards;
  nv_home_snapshot_t snapshot;
  HomeSnapshotInit(&snapshot);
  bool kpis = false;
  RenderDashboardWidgets(nullptr, nullptr, nullptr, nullptr, Row(layout), "loss", &widgets, &cards, &kpis, &snapshot);
  ASSERT_EQ(3u, cards.size());
  EXPECT_TRUE(kpis);
  EXPECT_EQ("kpis", cards[0].key);
  EXPECT_EQ("links", cards[1].key);
  EXPECT_EQ("links", cards[2].key);
  EXPECT_EQ("loss", snapshot.heat_mode);
  EXPECT_EQ(0u, cards[0].card.find("<section class=\"nv-kpis\" aria-labelledby=\"nv-kpis-h\" data-panel=\"kpis\">"
                                   "<h2 class=\"nv-sr-only\" id=\"nv-kpis-h\">Fleet status</h2>"));
  EXPECT_EQ(0u, cards[1].card.find("<section class=\"nv-card\" aria-label=\"Top links by utilization\" "
                                   "data-panel=\"links\">"));
}

TEST(DashboardRender, PanelsJsonCarriesEveryBodyUnderItsKey) {
  nv_dash_widget_t label;
  label.type = "label";
  label.text = "line\none </script> \"q\"";
  nv_dash_widget_t other = label;
  other.text = "second";
  std::string json;
  ASSERT_EQ(0, DashboardPanelsJson(nullptr, nullptr, nullptr, nullptr, Row(WriteDashboardLayout({label, other})), "",
                                   &json));
  ASSERT_EQ(0u, json.find("{\"w0_html\":\"\\u003cdiv class=\\\"dashw-label\\\">")) << json;
  EXPECT_NE(std::string::npos, json.find(",\"w1_html\":\""));
  EXPECT_EQ(std::string::npos, json.find('\n'));
  EXPECT_EQ(std::string::npos, json.find("</script>"));
  EXPECT_EQ('}', json.back());
}

TEST(DashboardRender, WallViewFillsTheRefreshPeriodAndNeverTheUser) {
  nv_dashboard_t row = Row(Label("", "{{USER}}", "left"));
  row.refresh_s = 0;
  const std::string page =
      Page(row, "<meta http-equiv=\"refresh\" content=\"{{REFRESH_S}}\">{{BRAND_NAME}}{{USER}}{{WIDGETS}}",
           kDashboardWallMode);
  EXPECT_EQ(0u, page.find("<meta http-equiv=\"refresh\" content=\"30\">Acme{{USER}}")) << page;
  EXPECT_NE(std::string::npos, page.find("<div class=\"dashw-text\">{{USER}}</div>"));
}

TEST(DashboardRender, FlowWidgetsShowTheirHeadAndNote) {
  ObserveState observing;
  observing.observing = 1;
  nv_dash_widget_context_t ctx;
  ctx.observe = &observing;
  nv_dash_widget_t top;
  top.type = "toptalkers";
  top.hours = 6;
  EXPECT_EQ(
      "<div class=\"dashw-talkers\"><div class=\"dashw-title\">Top talkers <span class=\"dashw-sub\">last "
      "6h</span></div><div class=\"dashw-note\">no flow data: the flow store is not available</div></div>",
      RenderTopTalkersWidget(ctx, top));
  nv_dash_widget_t heat;
  heat.type = "flowheat";
  heat.title = "<i>";
  heat.hours = 1;
  EXPECT_EQ(
      "<div class=\"dashw-flowheat\"><div class=\"dashw-title\">&lt;i&gt; <span class=\"dashw-sub\">last "
      "2h</span></div><div class=\"dashw-note\">Hourly traffic appears after the page's first refresh.</div></div>",
      RenderFlowHeatWidget(ctx, heat, "w1"));
}

using DashboardGroupTest = hometest::HomeDbTest;

TEST_P(DashboardGroupTest, OneDownAndOneUnreachableMember) {
  const int64_t group = AddDevice("Core <sites>");
  Exec("UPDATE nrvn_s_device SET node_kind='group' WHERE did=" + std::to_string(group));
  const int64_t a = AddDevice("a");
  const int64_t b = AddDevice("b");
  AddSensor(a, "error", kNow - 10, 30);
  AddSensor(b, "ok", kNow - 10, 30);
  Exec("UPDATE nrvn_s_device SET node_kind='device', parent_device_id=" + std::to_string(group) +
       " WHERE did IN (" + std::to_string(a) + "," + std::to_string(b) + ")");
  Exec("INSERT INTO nrvn_s_dependency (did, parent_did, dsource, updated_at) VALUES (" + std::to_string(b) + ", " +
       std::to_string(a) + ", 'manual', 0)");
  ObserveState state;
  state.observing = 1;
  nv_dash_widget_t w;
  w.type = "group";
  w.gid = group;
  EXPECT_EQ(
      "<div class=\"dashw-group\"><div class=\"dashw-title\">Core &lt;sites&gt;</div><div class=\"dashw-gcounts\">"
      "<span class=\"dashw-g dashw-ok\">0 up</span><span class=\"dashw-g dashw-warn\">0 warning</span>"
      "<span class=\"dashw-g dashw-crit\">1 down</span><span class=\"dashw-g dashw-na\">1 other</span></div>"
      "<div class=\"dashw-sub\">2 devices</div></div>",
      RenderGroupWidget(db(), w, state, kNow));

  // Only sub-groups below: no members.
  const int64_t parent = AddDevice("top");
  Exec("UPDATE nrvn_s_device SET node_kind='group' WHERE did=" + std::to_string(parent));
  Exec("UPDATE nrvn_s_device SET parent_device_id=" + std::to_string(parent) + " WHERE did=" + std::to_string(group));
  w.gid = parent;
  w.title = "Sites";
  EXPECT_EQ("<div class=\"dashw-group\"><div class=\"dashw-title\">Sites</div><div class=\"dashw-note\">no "
            "members</div></div>",
            RenderGroupWidget(db(), w, state, kNow));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DashboardGroupTest, ::testing::Values(CDBU::kSqlite, CDBU::kMysql),
                         hometest::DialectName);

}  // namespace

namespace {

// The shipped templates: every placeholder is filled but the caller's tier.
TEST(DashboardTemplates, ConsoleAndWallTemplatesAreFilledCompletely) {
  for (const int mode : {0, kDashboardWallMode}) {
    std::string tmpl;
    ASSERT_TRUE(WebAssetText(mode == kDashboardWallMode ? "wall.tmpl.html" : "dashboard.tmpl.html", &tmpl));
    nv_dashboard_t row = Row(kBuiltinDashboardLayout, "<x>");
    const std::string page = Page(row, tmpl, mode);
    std::string rest = page;
    TemplateReplaceAll(&rest, "{{TIER}}", "");
    EXPECT_EQ(std::string::npos, rest.find("{{")) << rest.substr(rest.find("{{"), 40);
    EXPECT_NE(std::string::npos, page.find("<title>&lt;x&gt; &mdash;"));
    EXPECT_NE(std::string::npos, page.find("data-panel=\"kpis\""));
    if (mode == kDashboardWallMode) {
      EXPECT_NE(std::string::npos, page.find("<meta http-equiv=\"refresh\" content=\"30\">"));
      EXPECT_EQ(std::string::npos, page.find("&lt;eve&gt;"));
    } else {
      EXPECT_NE(std::string::npos, page.find("data-dash-api=\"/api/dashboard?d=7\""));
      EXPECT_NE(std::string::npos, page.find("&lt;eve&gt;"));
    }
  }
}

}  // namespace
