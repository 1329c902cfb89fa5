// The devices page's pieces over small fixtures: the Show filter, the tree
// search and its options, the device rows, the grouped table and the
// bootstrap JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "pages/devices/list/device_list_filter.h"
#include "pages/devices/list/device_rows.h"
#include "pages/devices/list/device_table.h"
#include "pages/devices/list/devices_banners.h"
#include "pages/devices/list/devices_bootstrap.h"
#include "pages/devices/list/devices_model.h"

namespace {

// The clock texts are local times: the tests run in UTC.
class UtcClock : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
const ::testing::Environment* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcClock);

constexpr int64_t k1000 = 36000;  // 10:00 UTC on the first day

DeviceFilterRow Dev(int64_t did, int64_t parent, const std::string& label) {
  DeviceFilterRow r;
  r.did = did;
  r.parent = parent;
  r.node_kind = "device";
  r.label = label;
  return r;
}
DeviceFilterRow Group(int64_t did, int64_t parent, const std::string& label) {
  DeviceFilterRow r = Dev(did, parent, label);
  r.node_kind = "group";
  return r;
}

TEST(DeviceListFilter, ParsesTokensAndWritesTheCanonicalText) {
  struct Case {
    const char* text;
    int32_t kind;
    int64_t group;
    int64_t probe;
    const char* canonical;
  };
  const Case cases[] = {
      {nullptr, kShowAll, 0, 0, ""},           {"", kShowAll, 0, 0, ""},
      {"MONITORED", kShowMonitored, 0, 0, "monitored"},
      {"group:12", kShowGroup, 12, 0, "group:12"}, {"Group:7", kShowGroup, 7, 0, "group:7"},
      {"group:0", kShowAll, 0, 0, ""},         {"group:-5", kShowAll, 0, 0, ""},
      {"group:abc", kShowAll, 0, 0, ""},       {"group: 9x", kShowGroup, 9, 0, "group:9"},
      {"probeonly:1", kShowAll, 0, 0, ""},     {"probeonly:2", kShowProbeOnly, 0, 2, "probeonly:2"},
      {"monitoredx", kShowAll, 0, 0, ""},      {"discovered", kShowAll, 0, 0, ""},
      {"newdisc", kShowNewDiscovered, 0, 0, "newdisc"}, {"FlowSilent", kShowFlowSilent, 0, 0, "flowsilent"},
      {"seenboth", kShowSeenBoth, 0, 0, "seenboth"},    {"retired", kShowRetired, 0, 0, "retired"},
  };
  for (const Case& c : cases) {
    const DeviceListFilter f = ParseDeviceListFilter(c.text);
    const std::string label = c.text ? c.text : "(null)";
    EXPECT_EQ(c.kind, f.kind) << label;
    EXPECT_EQ(c.group, f.group_id) << label;
    EXPECT_EQ(c.probe, f.probe_id) << label;
    EXPECT_EQ(c.canonical, DeviceListFilterText(f)) << label;
  }
}

TEST(DeviceListFilter, TrimCopyTrimsBlanksAndLowersAscii) {
  EXPECT_EQ("web srv", TrimCopy("  Web SRV\r\n"));
  EXPECT_EQ("", TrimCopy("\t \t  "));
  EXPECT_EQ("", TrimCopy(nullptr));
  EXPECT_EQ("core sw&c", TrimCopy(" Core Sw&C "));
  EXPECT_EQ("caf\xC3\xA9", TrimCopy("CAF\xC3\xA9"));  // multi-byte sequences untouched
}

TEST(DeviceTreeSearch, NoFilterAndABlankSearchLeaveTheViewInactive) {
  DeviceTreeView view;
  DeviceTreeSearch({Dev(1, 0, "a")}, DeviceListFilter(), "   ", 0, &view);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(0, view.match_count);
}

TEST(DeviceTreeSearch, SearchShowsMatchesWithEveryRowAbove) {
  std::vector<DeviceFilterRow> rows = {Group(5, 0, "Site"), Group(6, 5, "Sub"), Dev(7, 6, "core"),
                                       Dev(8, 0, "edge"),   Dev(9, 5, "x"),     Group(10, 0, "Empty")};
  rows[2].address = "10.0.0.2";
  rows[3].type_name = "Router 10.0";
  rows[4].address = "192.168.1.1";
  DeviceTreeView view;
  DeviceTreeSearch(rows, DeviceListFilter(), "10.0", 0, &view);
  EXPECT_TRUE(view.active);
  EXPECT_EQ((std::set<int64_t>{7, 8}), view.visible_devices);
  EXPECT_EQ((std::set<int64_t>{5, 6}), view.visible_groups);
  EXPECT_EQ(2, view.match_count);
}

TEST(DeviceTreeSearch, KindsAdmitTheRightDevices) {
  DeviceFilterRow retiredUnmon = Dev(1, 0, "r");
  retiredUnmon.retired = 1;
  DeviceFilterRow builtinTop = Dev(2, 0, "self");
  builtinTop.builtin = 1;
  builtinTop.custom = 1;
  builtinTop.monitored = 1;
  DeviceFilterRow manual = Dev(3, 5, "m");
  manual.custom = 1;
  DeviceFilterRow atStart = Dev(4, 5, "n");
  atStart.first_discovered = 1000;
  atStart.monitored = 1;
  DeviceFilterRow before = Dev(6, 5, "o");
  before.first_discovered = 999;
  const std::vector<DeviceFilterRow> rows = {Group(5, 0, "G"), retiredUnmon, builtinTop, manual, atStart, before};
  struct Case {
    const char* show;
    int64_t lastRun;
    std::set<int64_t> devices;
  };
  const Case cases[] = {
      {"unmonitored", 1000, {3, 6}}, {"ungrouped", 1000, {1, 2}}, {"manual", 1000, {3}},
      {"newdisc", 1000, {4}},        {"newdisc", 0, {}},          {"monitored", 0, {2, 4}},
      {"retired", 0, {1}},           {"seenonly", 0, {}},
  };
  for (const Case& c : cases) {
    DeviceTreeView view;
    DeviceTreeSearch(rows, ParseDeviceListFilter(c.show), nullptr, c.lastRun, &view);
    EXPECT_EQ(c.devices, view.visible_devices) << c.show << " " << c.lastRun;
  }
}

TEST(DeviceTreeSearch, GroupFilterTakesTheSubtreeUpTo64LevelsBelow) {
  std::vector<DeviceFilterRow> rows = {Group(1, 0, "Top"), Group(100, 1, "L0"), Dev(2, 100, "top-dev")};
  // A chain of 65 subgroups below group 100; each holds one device.
  int64_t parent = 100;
  for (int level = 1; level <= 65; ++level) {
    rows.push_back(Group(100 + level, parent, "L" + std::to_string(level)));
    rows.push_back(Dev(1000 + level, 100 + level, "dev" + std::to_string(level)));
    parent = 100 + level;
  }
  DeviceTreeView view;
  DeviceTreeSearch(rows, ParseDeviceListFilter("group:100"), nullptr, 0, &view);
  EXPECT_TRUE(view.visible_devices.count(2));
  EXPECT_TRUE(view.visible_devices.count(1064));
  EXPECT_FALSE(view.visible_devices.count(1065));
  EXPECT_FALSE(view.visible_groups.count(165));
  EXPECT_TRUE(view.visible_groups.count(1));  // the site group above the chosen one
  EXPECT_EQ(65, view.match_count);

  DeviceTreeSearch(rows, ParseDeviceListFilter("group:100"), "DEV3", 0, &view);
  EXPECT_EQ((std::set<int64_t>{1003, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039}),
            view.visible_devices);
  EXPECT_TRUE(view.visible_groups.count(1));
  EXPECT_TRUE(view.visible_groups.count(103));
  EXPECT_FALSE(view.visible_groups.count(102) && !view.visible_groups.count(103));
}

TEST(DeviceFilterOptions, ListsFixedVantageFlowAndGroupOptionsEscaped) {
  const std::vector<DeviceFilterRow> rows = {Group(5, 0, "Lab"), Group(6, 0, ""), Dev(7, 5, "d")};
  const std::map<int64_t, std::string> names = {{5, "Lab's <A&B>"}, {6, ""}};
  std::string html;
  DeviceFilterOptionsHtml(rows, names, {}, DeviceListFilter(), &html, false);
  EXPECT_EQ(0u, html.find("<option value=\"all\" selected>All Devices</option><option value=\"monitored\">"));
  EXPECT_EQ(std::string::npos, html.find("By vantage"));
  EXPECT_EQ(std::string::npos, html.find("By flow"));
  EXPECT_NE(std::string::npos,
            html.find("<optgroup label=\"Groups\"><option value=\"group:5\">Lab&#39;s &lt;A&amp;B&gt;</option></optgroup>"));
  EXPECT_EQ(std::string::npos, html.find("group:6"));

  html.clear();
  DeviceFilterOptionsHtml(rows, names, {{3, ""}, {4, "A<B"}}, ParseDeviceListFilter("probeonly:9"), &html, false);
  EXPECT_NE(std::string::npos,
            html.find("<optgroup label=\"By vantage\"><option value=\"seenboth\">Seen by this server and a probe</option>"
                      "<option value=\"seenonly\">Seen only by probes</option><option value=\"probeonly:3\">Found only by "
                      "probe 3</option><option value=\"probeonly:4\">Found only by A&lt;B</option><option "
                      "value=\"probeonly:9\" selected>Found only by probe 9 (deleted)</option></optgroup>"));
  EXPECT_NE(std::string::npos, html.find("<option value=\"all\">All Devices</option>"));

  html.clear();
  DeviceFilterOptionsHtml(rows, names, {}, ParseDeviceListFilter("flowon"), &html, false);
  EXPECT_NE(std::string::npos, html.find("<optgroup label=\"By flow\"><option value=\"flowon\" selected>Sending flow"));
}

// A model over hand-made rows, indexed as the page indexes them.
struct Fixture {
  DeviceListModel model;
  Fixture() {
    model.now = k1000;
    model.observe.observing = 1;
    model.observe.last_beat = k1000;
    model.type_names[1] = "Switch";
  }
  DeviceListRow& Add(int64_t did, int64_t parent, const std::string& name, const std::string& kind = "device") {
    DeviceListRow r;
    r.did = did;
    r.parent_device_id = parent;
    r.display_name = name;
    r.primary_address = "10.0.0." + std::to_string(did);
    r.node_kind = kind;
    r.is_monitored = 1;
    model.rows.push_back(r);
    return model.rows.back();
  }
  void Index() { IndexDeviceListRows(&model); }
  void Status(int64_t did, const std::string& word, int64_t observedAt, int32_t minIv, int32_t nparams) {
    model.status_words[did] = word;
    DeviceStatusRow s;
    s.did = did;
    s.status = word;
    s.observed_at = observedAt;
    s.min_iv = minIv;
    s.nparams = nparams;
    model.status_rows[did] = s;
  }
  std::string Row(int64_t did, int depDepth = 0) {
    Index();
    for (const auto& r : model.rows) {
      if (r.did != did) continue;
      std::string html;
      DeviceTableRowHtml(&html, model, r, 50, false, 1, 5, depDepth);
      return html;
    }
    return std::string();
  }
  std::string Cell(const std::string& html, const std::string& cls) {
    const size_t at = html.find("<td class=\"" + cls + "\"");
    if (at == std::string::npos) return std::string();
    return html.substr(at, html.find("</td>", at) - at + 5);
  }
};

TEST(DeviceTableRow, StatusTableMarksWordsAndFreshness) {
  struct Case {
    const char* word;
    int64_t observed;
    int32_t nparams;
    int64_t now;
    int observing;
    int64_t lastBeat;
    std::string cell;
  };
  const std::string awaiting = "Awaiting the first poll — no sensor on this device has reported yet";
  const Case cases[] = {
      {"down", k1000, 1, k1000, 1, 1, "<td class=\"c-status\"><span class=\"nv-st down\"><span aria-hidden=\"true\" class=\"mk-sq-red\"></span><span class=\"lbl\">DOWN</span></span></td>"},
      {"degraded", k1000, 1, k1000, 1, 1, "<td class=\"c-status\"><span class=\"nv-st degr\"><span aria-hidden=\"true\" class=\"mk-sq-out\"></span><span class=\"lbl\">DEGRADED</span></span></td>"},
      {"warning", k1000, 1, k1000, 1, 1, "<td class=\"c-status\"><span class=\"nv-st warn\"><span aria-hidden=\"true\" class=\"mk-tri\"></span><span class=\"lbl\">WARN</span></span></td>"},
      {"unreachable", k1000, 1, k1000, 1, 1, "<td class=\"c-status\"><span class=\"nv-st unreach\"><span aria-hidden=\"true\" class=\"mk-dashed\"></span><span class=\"lbl\">UNREACH</span></span></td>"},
      {"monitored", k1000, 1, k1000 + 180, 1, 1, "<td class=\"c-status\"><span class=\"nv-st up\"><span aria-hidden=\"true\" class=\"mk-dot-grn\"></span><span class=\"lbl\">UP</span></span></td>"},
      {"monitored", k1000, 1, k1000 + 240, 1, 1, "<td class=\"c-status\"><span class=\"nv-st up stale\" title=\"Last observed 10:00 — older than 3 poll intervals; this may not be the current state\"><span aria-hidden=\"true\" class=\"mk-dot-grn\"></span><span class=\"lbl\">UP</span><span class=\"nv-asof\">as of 10:00</span></span></td>"},
      {"monitored", 0, 3, k1000, 1, 1, "<td class=\"c-status\"><span class=\"nv-st muted\" title=\"" + awaiting + "\"><span aria-hidden=\"true\" class=\"mk-dot-mut\"></span><span class=\"lbl\">NO DATA</span></span></td>"},
      {"monitored", 0, 3, k1000, 0, 1, "<td class=\"c-status\"><span class=\"nv-st muted frozen\" title=\"" + awaiting + ". Last known state — statuses frozen since 10:00 (Norvane is not observing)\"><span aria-hidden=\"true\" class=\"mk-dot-mut\"></span><span class=\"lbl\">NO DATA</span></span></td>"},
      {"down", k1000, 1, k1000, 0, 0, "<td class=\"c-status\"><span class=\"nv-st down frozen\" title=\"Last recorded state — Norvane is starting up and has not re-observed this device yet\"><span aria-hidden=\"true\" class=\"mk-sq-red\"></span><span class=\"lbl\">DOWN</span></span></td>"},
      {"monitored", 0, 0, k1000, 1, 1, "<td class=\"c-status\"><span class=\"nv-st muted\"><span aria-hidden=\"true\" class=\"mk-dot-mut\"></span><span class=\"lbl\">NO SENSORS</span></span></td>"},
      {"discovered", k1000, 0, k1000, 1, 1, "<td class=\"c-status\"></td>"},
      {"retired", k1000, 0, k1000, 1, 1, "<td class=\"c-status\"></td>"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.Add(17, 5, "core-sw");
    f.Status(17, c.word, c.observed, 60, c.nparams);
    f.model.now = c.now;
    f.model.observe.observing = c.observing;
    f.model.observe.last_beat = c.lastBeat;
    f.model.observe.since = k1000;
    EXPECT_EQ(c.cell, f.Cell(f.Row(17), "c-status")) << c.word << " at " << c.now;
  }
}

TEST(DeviceTableRow, HandleMenuLinkAndLabelsFollowTheDevice) {
  Fixture f;
  f.model.open_tabs = {4, 9};
  DeviceListRow& core = f.Add(17, 5, "core-sw");
  core.device_type_id = 1;
  f.Add(9, 5, "nine").is_monitored = 0;
  f.Add(7, 5, "seven").retired = true;
  f.Add(2, 5, "This server").builtin = true;
  f.model.rows.back().is_monitored = 0;
  DeviceListRow& unnamed = f.Add(8, 5, "");
  unnamed.is_monitored = 0;
  EXPECT_EQ(
      "<tr class=\"nv-row nv-dev nv-contained\" data-did=\"17\" data-depth=\"1\" data-home=\"5\" data-depdepth=\"0\">"
      "<td class=\"c-sel\"><span class=\"nv-drag\" title=\"Drag to re-home or re-parent\" aria-hidden=\"true\">⠿</span>"
      "<input type=\"checkbox\" class=\"nv-check\" aria-label=\"Select core-sw\"></td><td class=\"c-status\"></td>"
      "<td class=\"c-name\" style=\"padding-left:50px\"><a class=\"nv-devlink\" href=\"/device?did=17&amp;tabs=4,9,17\">"
      "core-sw</a></td><td class=\"c-rule\">Switch</td><td class=\"c-ip mono\">10.0.0.17</td><td class=\"c-members\">"
      "</td><td class=\"c-actions\"><span class=\"nv-rowmsg\" data-rowmsg role=\"status\"></span></td></tr>",
      f.Row(17));
  const std::string nine = f.Row(9);
  EXPECT_NE(std::string::npos, nine.find("href=\"/device?did=9&amp;tabs=4,9\""));
  EXPECT_NE(std::string::npos, nine.find("<div class=\"nv-menu\" data-did=\"9\" data-dname=\"nine\"><button "
                                         "type=\"button\" class=\"mi-retire\">Retire…</button><button type=\"button\" "
                                         "class=\"mi-devdel\">Delete…</button></div>"));
  const std::string seven = f.Row(7);
  EXPECT_NE(std::string::npos, seven.find("href=\"/device?did=7&amp;tabs=4,9,7\""));
  EXPECT_NE(std::string::npos, seven.find("<button type=\"button\" class=\"mi-unretire\">Un-retire</button></div>"));
  EXPECT_EQ(std::string::npos, seven.find("mi-retire"));
  const std::string self = f.Row(2);
  EXPECT_NE(std::string::npos, self.find("<span class=\"nv-drag nv-drag-off\" aria-hidden=\"true\"></span>"));
  EXPECT_EQ(std::string::npos, self.find("nv-menu"));
  const std::string eight = f.Row(8);
  EXPECT_NE(std::string::npos, eight.find("aria-label=\"Select \""));
  EXPECT_NE(std::string::npos, eight.find(">10.0.0.8</a>"));
  EXPECT_NE(std::string::npos, eight.find("data-dname=\"10.0.0.8\""));
}

TEST(DeviceTableRow, HostileNamesAreEscapedEverywhere) {
  Fixture f;
  f.Add(3, 5, "<b>\"fw\"&").is_monitored = 0;
  f.Add(17, 5, "core");
  f.model.dependency_parents[17] = 3;
  const std::string three = f.Row(3);
  EXPECT_EQ(std::string::npos, three.find("<b>"));
  EXPECT_NE(std::string::npos, three.find("aria-label=\"Select &lt;b&gt;&quot;fw&quot;&amp;\""));
  EXPECT_NE(std::string::npos, three.find("data-dname=\"&lt;b&gt;&quot;fw&quot;&amp;\""));
  const std::string chip = f.Row(17);
  EXPECT_NE(std::string::npos,
            chip.find("<button type=\"button\" class=\"nv-depchip\" data-dep-to=\"3\" title=\"Monitored through "
                      "&lt;b&gt;&quot;fw&quot;&amp;; this device's alerts suppress under it while &lt;b&gt;&quot;fw&quot;"
                      "&amp; is down.\" aria-label=\"Monitored through &lt;b&gt;&quot;fw&quot;&amp;; this device's alerts "
                      "suppress under it while &lt;b&gt;&quot;fw&quot;&amp; is down. Show it in the tree.\"><span "
                      "aria-hidden=\"true\">↳ </span>via &lt;b&gt;&quot;fw&quot;&amp;</button>"));
}

TEST(DeviceTableRow, DependencyChipIsFlatForHiddenOrUnknownParents) {
  Fixture f;
  f.Add(17, 5, "core");
  f.model.dependency_parents[17] = 99;
  const std::string unknown = f.Row(17);
  EXPECT_NE(std::string::npos, unknown.find("<span class=\"nv-depchip is-flat\" title=\"Monitored through device 99; "));
  EXPECT_NE(std::string::npos, unknown.find("via device 99<span class=\"nv-sr\"> — Monitored through device 99;"));
  // A nested row gets the join glyph and no chip.
  const std::string nested = f.Row(17, 4);
  EXPECT_NE(std::string::npos, nested.find("style=\"padding-left:138px\"><span class=\"nv-depjoin\" aria-hidden=\"true\">└ </span>"));
  EXPECT_EQ(std::string::npos, nested.find("nv-depchip"));
}

TEST(DeviceTableRow, SeenByChipNamesTheProbes) {
  Fixture f;
  f.Add(17, 5, "core");
  f.model.seen_by_available = true;
  f.model.probes[1] = ProbeInfo{"This server", 1, 0};
  f.model.probes[4] = ProbeInfo{"branch<2>", 0, 0};
  SeenByAdd(&f.model.seen_by[17], 1, k1000 - 60);
  SeenByAdd(&f.model.seen_by[17], 4, k1000 - 120);
  const std::string row = f.Row(17);
  const size_t at = row.find("<span class=\"nv-depchip is-flat nv-seenchip\" data-seenby title=\"Seen by ");
  ASSERT_NE(std::string::npos, at) << row;
  EXPECT_NE(std::string::npos, row.find("branch&lt;2&gt;", at));
  EXPECT_EQ(std::string::npos, row.find("branch<2>"));
  // Without the summary read, no chip.
  f.model.seen_by_available = false;
  EXPECT_EQ(std::string::npos, f.Row(17).find("nv-seenchip"));
}

std::vector<std::pair<int64_t, int>> DidsAndDepths(const std::string& html) {
  std::vector<std::pair<int64_t, int>> out;
  for (size_t at = html.find("nv-dev nv-contained"); at != std::string::npos; at = html.find("nv-dev nv-contained", at + 1)) {
    const size_t d = html.find("data-did=\"", at) + 10;
    const size_t p = html.find("data-depdepth=\"", at) + 15;
    out.emplace_back(std::atoll(html.c_str() + d), std::atoi(html.c_str() + p));
  }
  return out;
}

TEST(DeviceTable, SixRowsThenShowMore) {
  for (int n : {6, 7}) {
    Fixture f;
    f.Add(5, 0, "Lab", "group");
    for (int i = 0; i < n; ++i) f.Add(10 + i, 5, "d" + std::to_string(i));
    f.Index();
    const std::string html = DeviceTreeBodyHtml(f.model, 0);
    if (n == 6) {
      EXPECT_EQ(std::string::npos, html.find("nv-showmore"));
      EXPECT_EQ(std::string::npos, html.find("nv-more-hidden"));
    } else {
      EXPECT_NE(std::string::npos, html.find("<tr class=\"nv-row nv-showmore\" data-depth=\"1\" data-home=\"5\"><td "
                                             "class=\"c-sel\"></td><td></td><td class=\"c-name\" style=\"padding-left:"
                                             "50px\"><button type=\"button\" class=\"nv-morebtn\" aria-expanded=\"false\">"
                                             "Show 1 more</button></td><td></td><td></td><td></td><td></td></tr>"));
      EXPECT_NE(std::string::npos, html.find("nv-more-hidden\" data-did=\"16\""));
      EXPECT_EQ(std::string::npos, html.find("nv-more-hidden\" data-did=\"15\""));
      EXPECT_NE(std::string::npos, html.find("<span class=\"nv-gcount\">7 devices</span>"));
    }
  }
}

TEST(DeviceTable, DependentsFollowTheirParentAndCyclesComeLast) {
  Fixture f;
  f.Add(5, 0, "Lab", "group");
  f.Add(6, 0, "Other", "group");
  f.Add(13, 5, "C");
  f.Add(12, 5, "B");
  f.Add(11, 5, "A");
  f.Add(20, 5, "X");
  f.Add(21, 5, "Y");
  f.Add(30, 6, "P");
  f.Add(31, 5, "Q");
  f.model.dependency_parents = {{13, 12}, {12, 11}, {20, 21}, {21, 20}, {31, 30}};
  f.Index();
  const std::string html = DeviceTreeBodyHtml(f.model, 0);
  const std::vector<std::pair<int64_t, int>> want = {{11, 0}, {12, 1}, {13, 2}, {31, 0}, {20, 0}, {21, 0}, {30, 0}};
  EXPECT_EQ(want, DidsAndDepths(html));
  const size_t q = html.find("data-did=\"31\"");
  EXPECT_NE(std::string::npos, html.find("data-dep-to=\"30\"", q));
  const size_t b = html.find("data-did=\"12\"");
  EXPECT_LT(html.find("nv-depjoin", b), html.find("data-did=\"13\""));
  EXPECT_EQ(std::string::npos, html.substr(b, html.find("data-did=\"13\"") - b).find("nv-depchip"));
}

TEST(DeviceTable, DevicesStoredUnderADeviceNestInTheirContainersTable) {
  Fixture f;
  f.Add(5, 0, "Lab", "group");
  f.Add(20, 5, "router");
  f.Add(21, 20, "switch");
  f.Add(22, 21, "port-box");
  f.Add(23, 5, "other");
  f.Add(30, 0, "loose-host");
  f.Add(31, 30, "loose-vm");
  f.Index();
  const std::string html = DeviceTreeBodyHtml(f.model, 0);
  EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{20, 0}, {21, 1}, {22, 2}, {23, 0}, {30, 0}, {31, 1}}),
            DidsAndDepths(html));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-gcount\">4 devices</span>"));
  EXPECT_EQ(4, GroupDeviceCount(5, f.model));
}

TEST(DeviceTable, GroupsRulesRetiredAndUngrouped) {
  Fixture f;
  f.model.type_names[3] = "Printer";
  DeviceListRow& retired = f.Add(2, 0, "Old stuff", "group");
  retired.builtin = true;
  f.Add(5, 0, "Lab", "group");
  f.Add(6, 5, "Printers", "group");
  f.Add(7, 5, "Plain", "group");
  f.Add(8, 0, "Builtin site", "group").builtin = true;
  f.Add(40, 6, "printer-1");
  f.Add(41, 5, "lab-direct");
  f.Add(42, 0, "loose");
  f.Add(43, 2, "gone").retired = true;
  f.model.rules_by_group[5] = {{1, 5, "subnet", "10.1.0.0/16"}, {2, 5, "devtype", "3"}};
  f.model.rules_by_group[6] = {{3, 6, "devtype", "3"}, {4, 6, "probe", "9"}};
  f.Index();
  const std::string html = DeviceTreeBodyHtml(f.model, 2);
  EXPECT_NE(std::string::npos, html.find("<div class=\"nv-gmeta\">scope IP in 10.1.0.0/16 · a device joins"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-tag\">SMART</span><span class=\"nv-grule mono\">Type is "
                                         "Printer</span>"));
  EXPECT_NE(std::string::npos, html.find("aria-label=\"Plain subgroup\"></button><span class=\"nv-gname\">Plain</span>"
                                         "<span class=\"nv-tag\">SMART</span><span class=\"nv-grule mono\"></span>"));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-gname\">Everything else</span><span class=\"nv-gcount\">1 "
                                         "device</span></div><div class=\"nv-gmeta\">no subgroup match · stays directly in "
                                         "Lab</div>"));
  EXPECT_NE(std::string::npos, html.find("data-gname=\"Builtin site\"><button type=\"button\" class=\"mi-add\">＋ Add "
                                         "subgroup</button></div>"));
  EXPECT_NE(std::string::npos, html.find("data-gname=\"Lab\"><button type=\"button\" class=\"mi-add\">＋ Add "
                                         "subgroup</button><button type=\"button\" class=\"mi-settings\">"));
  const size_t ungrouped = html.find("nv-ungrouped");
  const size_t retiredAt = html.find("<span class=\"nv-gname\">Retired</span>");
  ASSERT_NE(std::string::npos, ungrouped);
  ASSERT_NE(std::string::npos, retiredAt);
  EXPECT_LT(html.find("Builtin site"), ungrouped);
  EXPECT_LT(ungrouped, retiredAt);
  EXPECT_EQ(std::string::npos, html.find("Old stuff"));
  // Without the retired group known, it stands among the site groups.
  EXPECT_NE(std::string::npos, DeviceTreeBodyHtml(f.model, 0).find("<span class=\"nv-gname\">Old stuff</span>"));
  EXPECT_EQ(2, GroupDeviceCount(5, f.model));
}

TEST(DeviceTable, SearchNarrowsToTheGroupsAboveAndEmptyMessagesFollowTheFilter) {
  Fixture f;
  f.Add(5, 0, "Lab", "group");
  f.Add(6, 5, "Sub", "group");
  f.Add(7, 0, "Other", "group");
  f.Add(40, 6, "needle-box");
  f.Add(41, 6, "hay");
  f.Add(42, 7, "straw");
  f.Index();
  f.model.view.active = true;
  f.model.view.visible_devices = {40};
  f.model.view.visible_groups = {5, 6};
  std::string html = DeviceTreeBodyHtml(f.model, 0);
  EXPECT_NE(std::string::npos, html.find("data-gid=\"5\""));
  EXPECT_NE(std::string::npos, html.find("data-gid=\"6\""));
  EXPECT_EQ(std::string::npos, html.find("data-gid=\"7\""));
  EXPECT_EQ((std::vector<std::pair<int64_t, int>>{{40, 0}}), DidsAndDepths(html));
  EXPECT_NE(std::string::npos, html.find("<span class=\"nv-gcount\">1 device</span>"));

  struct Case {
    const char* show;
    int64_t lastRun;
    bool endpoints;
    int flow;
    bool notCounting;
    const char* message;
  };
  const Case cases[] = {
      {"newdisc", 0, true, 0, false, "No discovery run has been recorded yet, so nothing can be new. Run discovery to start the clock."},
      {"newdisc", 5, true, 0, false, "No devices match this filter. Choose <b>All Devices</b> in Show to see everything."},
      {"seenonly", 0, false, 0, false, "Could not read which vantages saw the devices. Try again, or choose <b>All Devices</b> in Show."},
      {"flowon", 0, true, -1, false, "Could not read which devices send flow. Try again, or choose <b>All Devices</b> in Show."},
      {"flowsilent", 0, true, 0, true, "Norvane is not counting flow right now (monitoring is paused or no flow listener is running), so it cannot tell which devices send flow. Choose <b>All Devices</b> in Show."},
  };
  for (const Case& c : cases) {
    f.model.filter = ParseDeviceListFilter(c.show);
    f.model.view = DeviceTreeView();
    f.model.view.active = true;
    f.model.last_run_start = c.lastRun;
    f.model.endpoints_read = c.endpoints;
    f.model.flow_result = c.flow;
    f.model.flow_not_counting = c.notCounting;
    EXPECT_EQ(std::string("<tr class=\"nv-empty\"><td colspan=\"7\">") + c.message + "</td></tr>",
              DeviceTreeBodyHtml(f.model, 0))
        << c.show;
  }
  DeviceListModel empty;
  EXPECT_EQ("<tr class=\"nv-empty\"><td colspan=\"7\">No devices yet. Run a discovery scan, then create groups to "
            "organize them.</td></tr>",
            DeviceTreeBodyHtml(empty, 0));
}

TEST(DevicesBootstrap, ListsTheWholeInventoryInPreOrderEscaped) {
  DeviceListModel empty;
  EXPECT_EQ("{\"groups\":[],\"types\":[],\"probes\":[],\"devices\":[]}", DevicesBootstrapJson(empty));
  Fixture f;
  f.model.type_names = {{1, "Switch"}};
  f.model.probe_names = {{1, "This server"}};
  f.Add(5, 0, "A", "group");
  f.Add(8, 0, "D", "group");
  f.Add(6, 5, "B", "group");
  f.Add(7, 6, "C", "group");
  f.Add(9, 5, "a\"b</script>");
  DeviceListRow& self = f.Add(2, 0, "");
  self.builtin = true;
  self.primary_address = "127.0.0.1";
  self.device_type_id = 1;
  f.model.rules_by_group[5] = {{1, 5, "subnet", "10.1.0.0/16"}};
  f.Index();
  f.model.view.active = true;  // a filter never narrows the list
  EXPECT_EQ("{\"groups\":[{\"id\":5,\"name\":\"A\",\"depth\":0,\"rules\":[{\"kind\":\"subnet\",\"value\":\"10.1.0.0/16\"}]},"
            "{\"id\":6,\"name\":\"B\",\"depth\":1,\"rules\":[]},{\"id\":7,\"name\":\"C\",\"depth\":2,\"rules\":[]},"
            "{\"id\":8,\"name\":\"D\",\"depth\":0,\"rules\":[]}],\"types\":[{\"id\":1,\"name\":\"Switch\"}],"
            "\"probes\":[{\"id\":1,\"name\":\"This server\"}],\"devices\":[{\"id\":9,\"name\":\"a\\\"b\\u003c/script>\","
            "\"ip\":\"10.0.0.9\",\"dtid\":0,\"pbid\":0},{\"id\":2,\"name\":\"127.0.0.1\",\"ip\":\"127.0.0.1\",\"dtid\":1,"
            "\"pbid\":0,\"sys\":1}]}",
            DevicesBootstrapJson(f.model));
}

TEST(DevicesBanners, ObserveBannerPerState) {
  struct Case {
    int observing, blind;
    int64_t lastBeat;
    std::string html;
  };
  const Case cases[] = {
      {1, 0, 5, ""},
      {0, 0, 5, "<div class=\"nv-banner nv-banner-warn nv-observe\" role=\"status\" data-observe=\"frozen\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Statuses frozen since 10:00</strong> &#8212; Norvane is not observing (stopped or paused); the markers below show the last known state, not the current one.</div>"},
      {0, 1, 5, "<div class=\"nv-banner nv-banner-warn nv-observe\" role=\"status\" data-observe=\"blind\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Statuses frozen since 10:00</strong> &#8212; Norvane is network-blind (its own link is down), so no device is being re-judged; the markers below show the last known state.</div>"},
      {0, 0, 0, "<div class=\"nv-banner nv-banner-warn nv-observe\" role=\"status\" data-observe=\"starting\"><span class=\"nv-hatch\" aria-hidden=\"true\"></span><strong>Norvane is starting up</strong> &#8212; no poll cycle has run yet; the statuses below are the last recorded state, not yet re-observed.</div>"},
  };
  for (const Case& c : cases) {
    ObserveState s;
    s.observing = c.observing;
    s.blind = c.blind;
    s.last_beat = c.lastBeat;
    s.since = k1000;
    std::string html;
    ObserveBannerHtml(s, &html);
    EXPECT_EQ(c.html, html);
  }
  std::string both;
  DevicesBannersHtml(nullptr, k1000, false, &both);
  EXPECT_NE(std::string::npos, both.find("data-observe=\"starting\""));
  EXPECT_LT(both.find("data-observe"), both.find("Packet capture not available"));
}

}  // namespace
