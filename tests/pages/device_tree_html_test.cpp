// The discovery page's tree rows and page: the status table, the row's
// pieces for names, kinds, vendors and children, nesting in child order,
// the escapes, and the page's empty state and packet-capture notice.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "inventory/devices/device_tree.h"
#include "pages/devices/device_tree_html.h"
#include "pages/devices/discovery_page.h"
#include "tests/pages/console_pages_fixture.h"

namespace {

TEST(DeviceTreeHtml, StatusWordsGiveTheirClassAndLabel) {
  const struct {
    const char* word;
    const char* cls;
    const char* label;
  } cases[] = {
      {"monitored", "st-mon", "Monitored"}, {"discovered", "st-dsc", "Discovered"}, {"warning", "st-warn", "Warning"},
      {"down", "st-down", "Down"},          {"degraded", "st-degr", "Degraded"},    {"retired", "st-unk", "Retired"},
      {"unreachable", "st-unk", "Unreachable"}, {"Down", "st-unk", "Down"},         {"", "st-unk", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.cls, TreeStatusClass(c.word)) << c.word;
    EXPECT_EQ(c.label, TreeStatusLabel(c.word)) << c.word;
  }
}

std::string Row(const DeviceTreeNode& n, bool children) {
  std::string out;
  DeviceTreeRowHtml(n, children, &out);
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DeviceTreeHtml, ARowShowsWhatTheNodeHas) {
  DeviceTreeNode n;
  n.did = 42;
  n.status = "down";
  n.display_name = "a<b>&\"c\" 'd'";
  n.primary_address = "10.0.0.1";
  n.vendor = "Acme";
  const std::string leaf = Row(n, false);
  EXPECT_EQ(0u, leaf.rfind("<div class=\"row st-down\" draggable=\"true\" data-status-live=\"device:42:status\">", 0));
  EXPECT_TRUE(Has(leaf, "<button class=\"caret placeholder\" type=\"button\" aria-label=\"Expand\">"));
  EXPECT_TRUE(Has(leaf, "<span class=\"ico\" data-kind=\"device\">"));
  EXPECT_TRUE(Has(leaf, "<a class=\"name\" draggable=\"false\" href=\"/device?did=42\">a&lt;b&gt;&amp;&quot;c&quot; 'd'</a>"));
  EXPECT_TRUE(Has(leaf, " <span class=\"addr\">10.0.0.1</span> <span class=\"vm\">Acme</span><span class=\"st st-down\">Down</span>"));
  EXPECT_TRUE(Has(leaf, "<span class=\"row-actions\"><button class=\"btn-icon\" type=\"button\" aria-label=\"Move device\">"));
  EXPECT_EQ(leaf.size() - 6, leaf.rfind("</div>"));

  n.vendor.clear();
  n.model = "X1";
  n.node_kind = "group";
  n.status.clear();
  n.display_name.clear();
  n.primary_address.clear();
  const std::string parent = Row(n, true);
  EXPECT_TRUE(Has(parent, "<div class=\"row st-unk\""));
  EXPECT_TRUE(Has(parent, "<button class=\"caret\" type=\"button\""));
  EXPECT_TRUE(Has(parent, "data-kind=\"group\""));
  EXPECT_TRUE(Has(parent, ">(unnamed)</a> <span class=\"vm\">X1</span><span class=\"row-actions\">"));
  EXPECT_FALSE(Has(parent, "class=\"st "));
  EXPECT_FALSE(Has(parent, "class=\"addr\""));
  // A leaf gets the one-box icon and a parent the stacked one, whatever the kind.
  EXPECT_NE(Row(n, false).find("<circle"), std::string::npos);
  EXPECT_EQ(parent.find("<circle"), std::string::npos);
  n.vendor = "Acme";
  EXPECT_TRUE(Has(Row(n, false), "<span class=\"vm\">Acme X1</span>"));
  // A device added by hand was not discovered.
  n.status = "discovered";
  EXPECT_TRUE(Has(Row(n, false), "<span class=\"st st-dsc\">Discovered</span>"));
  n.is_custom = 1;
  EXPECT_TRUE(Has(Row(n, false), "<span class=\"st st-dsc\">Added by hand</span>"));
}

TEST(DeviceTreeHtml, TheListNestsChildrenInTheirOrder) {
  DeviceTree tree;
  std::string none;
  DeviceTreeListHtml(&tree.root.children, &none);
  DeviceTreeListHtml(nullptr, &none);
  EXPECT_EQ("", none);
  std::vector<DeviceRow> rows(4);
  rows[0].did = 1;
  rows[0].tree_sequence = 20;
  rows[1].did = 2;
  rows[1].tree_sequence = 10;
  rows[2].did = 3;
  rows[2].parent_device_id = 1;
  rows[2].tree_sequence = 10;
  rows[3].did = 4;
  rows[3].parent_device_id = 3;
  rows[3].tree_sequence = 10;
  for (auto& r : rows) r.display_name = "n" + std::to_string(r.did);
  DeviceTreeRebuild(&tree, rows);
  std::string html;
  DeviceTreeListHtml(&tree.root.children, &html);
  // Depth three under device 1, device 2 first by its sequence.
  const std::regex shape(
      "^<ul><li class=\"node\" data-did=\"2\" data-parent=\"0\"><div[^]*?</div></li>"
      "<li class=\"node\" data-did=\"1\" data-parent=\"0\"><div[^]*?</div><ul><li class=\"node\" data-did=\"3\" "
      "data-parent=\"1\"><div[^]*?</div><ul><li class=\"node\" data-did=\"4\" data-parent=\"3\"><div[^]*?</div></li>"
      "</ul></li></ul></li></ul>$");
  EXPECT_TRUE(std::regex_match(html, shape)) << html;
}

class DiscoveryPage : public pagestest::ConsolePages {};

TEST_P(DiscoveryPage, AnEmptyInventoryShowsTheEmptyStateWithTheNotice) {
  const std::string empty = DiscoveryTreeText(Db().Db(), false);
  EXPECT_EQ(0u, empty.rfind("<div class=\"npcapbar\"", 0)) << empty;
  EXPECT_TRUE(Has(empty, "<div class=\"empty\"><b>No devices yet</b>"));
  EXPECT_FALSE(Has(empty, "data-tree"));
  EXPECT_FALSE(Has(DiscoveryTreeText(Db().Db(), true), "npcapbar"));

  Db().AddDevice("edge <1>", "10.0.0.9");
  const std::string tree = DiscoveryTreeText(Db().Db(), true);
  EXPECT_EQ(0u, tree.rfind("<div class=\"devtree\" data-tree data-move-url=\"/api/device/move\"><ul>", 0)) << tree;
  EXPECT_TRUE(Has(tree, ">edge &lt;1&gt;</a>"));
  EXPECT_FALSE(Has(tree, "class=\"empty\""));
  // Without capture the notice stands above the tree; it names what this
  // system needs (the library, the capability) and links nothing.
  const std::string noted = DiscoveryTreeText(Db().Db(), false);
  const size_t tail = noted.find("</div>") + 6;
  EXPECT_EQ(0u, noted.rfind("<div class=\"npcapbar\"", 0)) << noted;
  EXPECT_EQ(tail, noted.find("<div class=\"devtree\" data-tree")) << noted;
  const std::string notice = noted.substr(0, tail);
  EXPECT_TRUE(Has(notice, "the packet-capture library (libpcap) is missing")) << notice;
  EXPECT_TRUE(Has(notice, "CAP_NET_RAW")) << notice;
  EXPECT_FALSE(Has(notice, "<a ")) << notice;

  // The page itself, for a signed-in caller: the frame with the caller's
  // name and tier, the tree in place of its placeholder.
  const nv_http_reply_t page = Get("/discovery/tree", SignIn("junior"));
  ASSERT_EQ(200, page.status);
  EXPECT_TRUE(Has(page.body, "<div class=\"nv-user\">junior-user</div>"));
  EXPECT_TRUE(Has(page.body, "data-nv-tier=\"junior\""));
  EXPECT_TRUE(Has(page.body, "data-nv-poll=\"/api/status\" data-nv-poll-interval=\"5000\""));
  EXPECT_TRUE(Has(page.body, ">edge &lt;1&gt;</a>"));
  EXPECT_FALSE(Has(page.body, "{{"));
}

TEST_P(DiscoveryPage, TheStatusFeedAnswersEveryTierAndTokenAndAnyMethod) {
  Db().AddDevice("core", "10.0.0.1");
  EXPECT_EQ(401, Get("/api/status").status);
  EXPECT_EQ(401, Post("/api/status", "").status);
  for (const char* tier : {"junior", "mid", "senior"}) {
    const std::string cookie = SignIn(tier);
    for (const char* method : {"GET", "POST"}) {
      const nv_http_reply_t r = Send(method, "/api/status", cookie);
      EXPECT_EQ(200, r.status) << tier << " " << method;
      EXPECT_EQ(0u, r.body.rfind("{\"now\":", 0)) << r.body;
      EXPECT_TRUE(Has(r.body, "\"topic\":\"monitor:observe\"")) << r.body;
    }
  }
  std::string token;
  int64_t atid = 0;
  const int64_t junior = Db().Scalar("SELECT uid FROM nrvn_s_user WHERE username='junior-user'");
  ASSERT_EQ(0, CreateApiToken(Db().Db(), "feed", junior, false, 0, 1, &token, &atid));
  const nv_http_reply_t r = Get("/api/status", "Bearer " + token);
  EXPECT_EQ(200, r.status);
  EXPECT_TRUE(Has(r.body, ":status\",\"status\":\"up\"")) << r.body;
}

INSTANTIATE_TEST_SUITE_P(Sqlite, DiscoveryPage, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

}  // namespace
