// The edit form's acts on a real SQLite store: saving rows and settings,
// moving and removing widgets at the edges, adding, issuing and revoking
// the wallboard token, reset and delete of the builtin and a custom one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "pages/dashboards/dashboard_edit.h"
#include "tests/storage/db_test_peer.h"

namespace {

class DashboardEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, EnsureDashboardTable(db_.get()));
    id_ = CreateDashboard(db_.get(), "custom");
    ASSERT_GT(id_, 0);
    nv_dash_widget_t a, b, c;
    a.type = "stat";
    a.w = "xl";
    b.type = "chart";
    b.w = "s";
    c.type = "label";
    ASSERT_EQ(0, SaveDashboardLayout(db_.get(), id_, WriteDashboardLayout({a, b, c})));
  }
  nv_dashboard_t Row(int64_t id = 0) {
    nv_dashboard_t row;
    EXPECT_TRUE(GetDashboard(db_.get(), &row, id ? id : id_));
    return row;
  }
  nv_dash_edit_result_t Act(const std::string& act, int64_t id = 0) {
    return ApplyDashboardEditAct(db_.get(), Row(id), act, [this](const std::string& name) {
      auto it = form_.find(name);
      return it == form_.end() ? std::string() : it->second;
    });
  }
  std::vector<std::string> Types() {
    std::vector<nv_dash_widget_t> w;
    ParseDashboardLayout(Row().layout, &w, nullptr);
    std::vector<std::string> out;
    for (const auto& x : w) out.push_back(x.type + "/" + x.w);
    return out;
  }
  dbtest::SqliteDb db_{"dash-edit"};
  std::map<std::string, std::string> form_;
  int64_t id_ = 0;
};

TEST_F(DashboardEditTest, SaveReadsTheRowsKeepsWidthsAndClampsTheRefresh) {
  form_ = {{"dname", "NOC 'wall' \"x\""}, {"refresh_s", "99999"}, {"w0_type", "group"},  {"w0_gid", "12"},
           {"w0_slot", "bogus"},          {"w0_hours", "-1"},     {"w1_type", "chart"},  {"w1_did", "7x"},
           {"w1_hours", "48"},            {"w1_code", "cpu"},     {"w2_type", ""},       {"w3_type", "label"}};
  EXPECT_EQ("Saved.", Act("save").messageHtml);
  const nv_dashboard_t row = Row();
  EXPECT_EQ("NOC 'wall' \"x\"", row.dname);
  EXPECT_EQ(3600, row.refresh_s);
  std::vector<nv_dash_widget_t> w;
  ASSERT_TRUE(ParseDashboardLayout(row.layout, &w, nullptr));
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ("group", w[0].type);
  EXPECT_EQ("xl", w[0].w);
  EXPECT_EQ("left", w[0].slot);
  EXPECT_EQ(12, w[0].gid);
  EXPECT_EQ(0, w[1].did);
  EXPECT_EQ(48, w[1].hours);
  EXPECT_EQ("s", w[1].w);

  form_ = {{"dname", std::string(191, 'n')}, {"w0_type", "label"}};
  EXPECT_EQ("The dashboard name is too long (190 characters at most).", Act("save").messageHtml);
  EXPECT_EQ(2u, Types().size());
  form_ = {{"dname", ""}, {"refresh_s", "0"}};
  Act("save");
  EXPECT_EQ("NOC 'wall' \"x\"", Row().dname);
  EXPECT_EQ(3600, Row().refresh_s);
  EXPECT_EQ(2u, Types().size());
}

TEST_F(DashboardEditTest, MovesAtTheEdgesAndOutsideTheListChangeNothing) {
  const std::vector<std::string> start = {"stat/xl", "chart/s", "label/m"};
  for (const char* act : {"up:0", "dn:2", "rm:9", "rm:-1", "up:x", "dn:"}) {
    Act(act);
    EXPECT_EQ(start, Types()) << act;
  }
  Act("dn:0");
  EXPECT_EQ((std::vector<std::string>{"chart/s", "stat/xl", "label/m"}), Types());
  Act("up:2");
  EXPECT_EQ((std::vector<std::string>{"chart/s", "label/m", "stat/xl"}), Types());
  Act("rm:1");
  EXPECT_EQ((std::vector<std::string>{"chart/s", "stat/xl"}), Types());
  Act("rm:0");
  Act("rm:0");
  // The last widget removed: the stored layout is the empty list, readable.
  EXPECT_TRUE(Types().empty());
  std::vector<nv_dash_widget_t> w;
  EXPECT_TRUE(ParseDashboardLayout(Row().layout, &w, nullptr));
  form_ = {{"n_type", ""}};
  EXPECT_EQ("", Act("add").messageHtml);
  form_ = {{"n_type", "toptalkers"}, {"n_limit", "7"}, {"n_slot", "rail"}};
  EXPECT_EQ("Widget added.", Act("add").messageHtml);
  ParseDashboardLayout(Row().layout, &w, nullptr);
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ(7, w[0].limit);
  EXPECT_EQ("rail", w[0].slot);
}

TEST_F(DashboardEditTest, WallboardTokenIsShownOnceReplacedAndRevoked) {
  const nv_dash_edit_result_t first = Act("wall_on");
  ASSERT_NE(std::string::npos, first.messageHtml.find("/wall?t="));
  const std::string t1 = first.messageHtml.substr(first.messageHtml.find("/wall?t=") + 8, 64);
  EXPECT_EQ("issued a wallboard access token for dashboard " + std::to_string(id_), first.auditDetail);
  EXPECT_EQ(std::string::npos, first.auditDetail.find(t1));
  nv_dashboard_t found;
  ASSERT_TRUE(FindDashboardByWallToken(db_.get(), t1, &found));
  const nv_dash_edit_result_t second = Act("wall_on");
  const std::string t2 = second.messageHtml.substr(second.messageHtml.find("/wall?t=") + 8, 64);
  EXPECT_NE(t1, t2);
  EXPECT_FALSE(FindDashboardByWallToken(db_.get(), t1, &found));
  EXPECT_TRUE(FindDashboardByWallToken(db_.get(), t2, &found));
  EXPECT_EQ("Wallboard token revoked.", Act("wall_off").messageHtml);
  EXPECT_FALSE(FindDashboardByWallToken(db_.get(), t2, &found));
}

TEST_F(DashboardEditTest, ResetHomeAndDelete) {
  std::vector<nv_dashboard_t> builtin;
  ASSERT_EQ(1, ListDashboards(db_.get(), "WHERE is_builtin=1", &builtin));
  const int64_t b = builtin[0].dbid;
  SaveDashboardLayout(db_.get(), b, "{}");
  EXPECT_EQ("", Act("reset").messageHtml);  // not the builtin: nothing
  EXPECT_EQ("Layout reset to the shipped default.", Act("reset", b).messageHtml);
  EXPECT_EQ(std::string(kBuiltinDashboardLayout), Row(b).layout);
  EXPECT_EQ("This is the home dashboard now.", Act("home").messageHtml);
  EXPECT_EQ(1, Row().is_home);
  const nv_dash_edit_result_t refused = Act("del", b);
  EXPECT_FALSE(refused.deleted);
  EXPECT_EQ("The builtin dashboard cannot be deleted (reset it instead).", refused.messageHtml);
  const nv_dash_edit_result_t gone = Act("del");
  EXPECT_TRUE(gone.deleted);
  EXPECT_EQ("deleted dashboard " + std::to_string(id_), gone.auditDetail);
  EXPECT_EQ(1, Row(b).is_home);
}

}  // namespace
