// The list and edit pages' HTML: per-row forms by builtin, home and
// wallboard state, the widget rows and their selects, hostile names escaped
// in text and attributes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pages/dashboards/dashboard_forms.h"

namespace {

bool Has(const std::string& html, const std::string& what) { return html.find(what) != std::string::npos; }

nv_dashboard_t Dash(int64_t id, const std::string& name, int builtin, int home, const std::string& hash = "") {
  nv_dashboard_t d;
  d.dbid = id;
  d.dname = name;
  d.is_builtin = builtin;
  d.is_home = home;
  d.wall_hash = hash;
  return d;
}

TEST(DashboardForms, ListShowsBuiltinHomeAndWallboardState) {
  const std::string html =
      DashboardListHtml({Dash(1, "Operations overview", 1, 1), Dash(4, "NOC \"<wall>\"", 0, 0, std::string(64, 'a'))});
  EXPECT_TRUE(Has(html,
                  "<tr><td><a class=\"nv-rowlink\" href=\"/dash?id=1\">Operations overview</a> <span "
                  "class=\"nv-subnote\">builtin</span></td><td><span class=\"nv-badge nv-badge-ok\">home</span></td>"
                  "<td><span class=\"nv-subnote\">off</span></td><td class=\"num nv-rowacts\"><a class=\"nv-btn "
                  "nv-btn-outline nv-btn-sm\" href=\"/dash/edit?id=1\">Edit</a></td></tr>"));
  EXPECT_TRUE(Has(html, "<a class=\"nv-rowlink\" href=\"/dash?id=4\">NOC &quot;&lt;wall&gt;&quot;</a></td>"));
  EXPECT_TRUE(Has(html, "<input type=\"hidden\" name=\"id\" value=\"4\"><button class=\"nv-btn nv-btn-outline "
                        "nv-btn-sm\" name=\"act\" value=\"home\">Make home</button>"));
  EXPECT_TRUE(Has(html, "<span class=\"nv-badge nv-badge-warn\">on</span>"));
  EXPECT_TRUE(Has(html, "value=\"del\">Delete</button>"));
  EXPECT_EQ(html.find("value=\"del\""), html.rfind("value=\"del\""));  // only the custom row
  EXPECT_TRUE(Has(html, "maxlength=\"120\" required"));
  const std::string empty = DashboardListHtml({});
  EXPECT_TRUE(Has(empty, "<tbody></tbody>"));
}

TEST(DashboardForms, EditorRowsSelectsAndLifecycle) {
  nv_dash_widget_t stat;
  stat.type = "stat";
  stat.title = "a\"b<c>";
  stat.code = "cpu'";
  nv_dash_widget_t clock;
  clock.type = "clock<x>";
  clock.slot = "rail";
  nv_dashboard_t d = Dash(9, "x\"><script>", 0, 0, std::string(64, 'b'));
  d.refresh_s = 45;
  const std::string html = DashboardEditHtml(d, {stat, clock}, true, "", "", "/dash/edit?id=9");
  EXPECT_FALSE(Has(html, "nv-banner"));
  EXPECT_TRUE(Has(html, "<form method=\"post\" action=\"/dash/edit?id=9\">"));
  EXPECT_TRUE(Has(html, "<input name=\"dname\" value=\"x&quot;&gt;&lt;script&gt;\" maxlength=\"120\">"));
  EXPECT_TRUE(Has(html, "value=\"45\""));
  EXPECT_TRUE(Has(html, "<label class=\"nv-ef\">Heading <input name=\"w0_title\" value=\"a&quot;b&lt;c&gt;\" "
                        "size=\"16\"></label>"));
  // The fields in words; a stat widget shows its device and sensor, and
  // the fields it does not read stay in the form, hidden, with their values.
  EXPECT_TRUE(Has(html, "<label class=\"nv-ef\" data-dash-for=\"stat chart\">Device <input name=\"w0_did\" "
                        "value=\"\" size=\"6\"></label>"));
  EXPECT_TRUE(Has(html, "<label class=\"nv-ef\" data-dash-for=\"stat chart\">Sensor type <input name=\"w0_code\" "
                        "value=\"cpu'\" size=\"12\"></label>"));
  EXPECT_TRUE(Has(html, "<label class=\"nv-ef\" data-dash-for=\"chart toptalkers flowheat\" hidden>Hours shown "
                        "<input name=\"w0_hours\" value=\"24\" size=\"3\"></label>"));
  EXPECT_TRUE(Has(html, "<label class=\"nv-ef\" data-dash-for=\"toptalkers flowheat\" hidden>Rows <input "
                        "name=\"w0_limit\" value=\"5\" size=\"3\"></label>"));
  EXPECT_TRUE(Has(html, "<option value=\"stat\" selected>One sensor's value</option>")) << html;
  EXPECT_TRUE(Has(html, "<option value=\"label\">Text</option><option value=\"clock&lt;x&gt;\" "
                        "selected>clock&lt;x&gt;</option></select>"));
  // A type without a renderer shows every field.
  EXPECT_TRUE(Has(html, "<label class=\"nv-ef\" data-dash-for=\"toptalkers flowheat\">Rows <input "
                        "name=\"w1_limit\""));
  for (const char* key : {">did ", ">code ", ">gid ", ">hours ", ">limit ", ">text ", ">kpis<", ">toptalkers<"})
    EXPECT_FALSE(Has(html, key)) << key;
  EXPECT_TRUE(Has(html, "<select name=\"w1_slot\" aria-label=\"Page zone\"><option value=\"strip\">strip (full "
                        "width)</option><option value=\"left\">left column</option><option value=\"rail\" "
                        "selected>rail</option></select>"));
  EXPECT_TRUE(Has(html, "value=\"up:1\" aria-label=\"Move up\">&#8593;</button>"));
  EXPECT_TRUE(Has(html, "value=\"rm:0\">Remove</button>"));
  EXPECT_TRUE(Has(html, "<select name=\"n_type\" aria-label=\"Widget type\" data-dash-type=\"kpis hygiene heatmap "
                        "attention events alerts links health stat chart group toptalkers flowheat label\"><option "
                        "value=\"\" selected>(type)"));
  EXPECT_TRUE(Has(html, "<option value=\"left\" selected>left column</option>"));
  EXPECT_TRUE(Has(html, "value=\"wall_off\">Revoke wallboard token</button>"));
  EXPECT_TRUE(Has(html, "value=\"home\">Make home</button>"));
  EXPECT_TRUE(Has(html, "value=\"del\">Delete dashboard</button>"));
  EXPECT_FALSE(Has(html, "value=\"reset\""));

  // With the choices, the device and group fields offer the inventory and
  // name the one a widget shows.
  nv_dash_edit_choices_t choices;
  choices.devices = {{7, "core-sw (10.0.0.2)"}};
  choices.groups = {{3, "Lab <1>"}};
  choices.codes = {{"ping_rtt", "Ping round trip"}};
  stat.did = 7;
  const std::string offered = DashboardEditHtml(d, {stat}, true, "", "", "/dash/edit?id=9", true, false, &choices);
  EXPECT_TRUE(Has(offered, "<input name=\"w0_did\" value=\"7\" size=\"6\" list=\"nv-dash-devices\"> <span "
                           "class=\"nv-ef-name\">core-sw (10.0.0.2)</span></label>"));
  EXPECT_TRUE(Has(offered, "<datalist id=\"nv-dash-groups\"><option value=\"3\">Lab &lt;1&gt;</option></datalist>"));
  EXPECT_TRUE(Has(offered, "<option value=\"ping_rtt\">Ping round trip</option>"));
  stat.code = "ping_rtt";
  EXPECT_TRUE(Has(DashboardEditHtml(d, {stat}, true, "", "", "/dash/edit?id=9", true, false, &choices),
                  "value=\"ping_rtt\" size=\"12\" list=\"nv-dash-codes\"> <span class=\"nv-ef-name\">Ping round "
                  "trip</span></label>"));

  const std::string builtin =
      DashboardEditHtml(Dash(1, "Ops", 1, 1), {}, false, "layout has no widgets array", "<a href=\"/wall?t=x\">x</a>",
                        "/dash/edit?id=1");
  EXPECT_TRUE(Has(builtin, "<div class=\"nv-card-bd nv-banner nv-banner-ok\" role=\"status\"><a href=\"/wall?t=x\">x</a></div>"));
  EXPECT_TRUE(Has(builtin, "Stored layout was unreadable (layout has no widgets array); saving will write a fresh one."));
  EXPECT_TRUE(Has(builtin, "value=\"reset\">Reset to shipped default</button>"));
  EXPECT_TRUE(Has(builtin, "value=\"wall_on\">Enable wallboard</button>"));
  EXPECT_FALSE(Has(builtin, "Delete dashboard"));
  EXPECT_FALSE(Has(builtin, ">Make home<"));
}

}  // namespace
