// The console's embedded asset set against the full list of the console's
// pages, scripts, styles, image and fonts: prints which are still to come,
// and checks that those the built pages link are embedded, that templates
// include the shared frame at build time, and that each text asset over
// 1 KiB has its compressed form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "web/server/web_assets.h"

namespace {

constexpr const char* kConsoleAssets[] = {
    "alerts.tmpl.html", "dashboard.tmpl.html", "devices.tmpl.html", "discovery.tmpl.html", "events.tmpl.html",
    "flows.tmpl.html", "login.tmpl.html", "map.tmpl.html", "reports.tmpl.html", "sensors.tmpl.html",
    "settings.tmpl.html", "tickets.tmpl.html", "wall.tmpl.html", "nv-dash.js", "nv-dashboard.js", "nv-devices.js",
    "nv-discopts.js", "nv-events.js", "nv-flows.js", "nv-login.js", "nv-map.js", "nv-polyfill.js", "nv-probes.js",
    "nv-reports.js", "nv-sensors.js", "nv-settings.js", "nv-tickets.js", "nv-tree.js", "nv-ui.js",
    "nv-dashboard.css", "nv-devices.css", "nv-fonts.css", "nv-heat.css", "nv-map.css", "nv-monitor.css",
    "nv-bnr.png", "nv-font-publicsans-400.woff", "nv-font-publicsans-400.woff2", "nv-font-publicsans-400i.woff",
    "nv-font-publicsans-400i.woff2", "nv-font-publicsans-600.woff", "nv-font-publicsans-600.woff2",
    "nv-font-publicsans-700.woff", "nv-font-publicsans-700.woff2", "nv-font-publicsans-800.woff",
    "nv-font-publicsans-800.woff2", "nv-font-plexmono-400.woff", "nv-font-plexmono-400.woff2",
    "nv-font-plexmono-500.woff", "nv-font-plexmono-500.woff2", "nv-font-plexmono-600.woff",
    "nv-font-plexmono-600.woff2", "nv-font-publicsans-LICENSE.txt", "nv-font-plexmono-LICENSE.txt",
};

TEST(ConsoleAssets, ThePagesBuiltFindWhatTheyLink) {
  static_assert(sizeof kConsoleAssets / sizeof kConsoleAssets[0] == 54);
  std::string missing;
  int have = 0;
  for (const char* name : kConsoleAssets) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (WebAssetFind(name, &data, &size)) ++have;
    else missing += std::string(" ") + name;
  }
  printf("[assets] %d of 54 console assets embedded; still to come:%s\n", have, missing.empty() ? " none" : missing.c_str());
  for (const char* name : {"discovery.tmpl.html", "login.tmpl.html", "nv-ui.js", "nv-login.js", "nv-polyfill.js",
                           "nv-discopts.js", "nv-monitor.css", "nv-fonts.css", "nv-bnr.png"}) {
    std::string text;
    EXPECT_TRUE(WebAssetText(name, &text)) << name;
  }
  std::string page;
  ASSERT_TRUE(WebAssetText("discovery.tmpl.html", &page));
  EXPECT_EQ(std::string::npos, page.find("<!--{{>"));
  EXPECT_NE(std::string::npos, page.find("<a href=\"/devices\" data-nav=\"devices\" aria-current=\"page\">Devices</a>"));
  EXPECT_NE(std::string::npos, page.find("localStorage"));  // the text-size script
  EXPECT_EQ(std::string::npos, page.find("{{V}}"));
  // The banner is our own 157 by 36 drawing.
  const unsigned char* png = nullptr;
  size_t size = 0;
  ASSERT_TRUE(WebAssetFind("nv-bnr.png", &png, &size));
  ASSERT_GT(size, 24u);
  EXPECT_EQ(157u, (png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19]));
  EXPECT_EQ(36u, (png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23]));
  // Compressed once: scripts and pages over 1 KiB, never the fonts.
  EXPECT_TRUE(WebAssetGzip("nv-ui.js", &png, &size));
  EXPECT_TRUE(WebAssetGzip("discovery.tmpl.html", &png, &size));
  EXPECT_FALSE(WebAssetGzip("nv-font-publicsans-400.woff2", &png, &size));
  EXPECT_EQ(WebAssetEtag("nv-ui.js").substr(0, 17) + "-gz\"", WebAssetGzipEtag("nv-ui.js"));
}

}  // namespace
