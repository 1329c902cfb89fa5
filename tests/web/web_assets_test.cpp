// Embedded assets: lookup by name in any case, marker expansion, ETags, the
// asset set's version, the program's sorted table and its asset URIs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "web/server/web_assets.h"
#include "webassets/web_asset_table.h"

namespace {

const unsigned char kPage[] = "<link href=\"/nv-ui.css?v={{V}}\"><script src=\"/nv-ui.js?v={{V}}\"></script>";
const unsigned char kFont[] = "wOF2{{V}}\x01";
const unsigned char kEmpty[] = "";
// Sorted by name, as the embedding step writes the program's table.
const nv_webasset_t kTable[] = {
    {"EMPTY.CSS", kEmpty, 0},
    {"NV-FONT-X-400.WOFF2", kFont, sizeof(kFont) - 1},
    {"PAGE.TMPL.HTML", kPage, sizeof(kPage) - 1},
};

TEST(WebAssets, NamesAreCaseBlindButALeadingSlashNamesNothing) {
  CWebAssetStore store(kTable, 3);
  const unsigned char* d = nullptr;
  size_t n = 0;
  EXPECT_TRUE(store.Find("page.tmpl.html", &d, &n));
  EXPECT_TRUE(store.Find("PAGE.TMPL.HTML", &d, &n));
  EXPECT_FALSE(store.Find("/page.tmpl.html", &d, &n));
  EXPECT_FALSE(store.Find("empty.css", &d, &n));  // an empty resource counts as missing
  EXPECT_FALSE(store.Find(nullptr, &d, &n));
  EXPECT_FALSE(store.Find("page.tmpl.html", nullptr, &n));
  EXPECT_EQ("", store.Etag("missing.js"));
}

TEST(WebAssets, MarkersAreExpandedInPagesButFontsStayByteForByte) {
  CWebAssetStore store(kTable, 3);
  std::string v = store.Version();
  std::string page, font;
  ASSERT_TRUE(store.Text("page.tmpl.html", &page));
  EXPECT_EQ("<link href=\"/nv-ui.css?v=" + v + "\"><script src=\"/nv-ui.js?v=" + v + "\"></script>", page);
  ASSERT_TRUE(store.Text("nv-font-x-400.woff2", &font));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kFont), sizeof(kFont) - 1), font);
  const unsigned char* d1 = nullptr;
  const unsigned char* d2 = nullptr;
  size_t n = 0;
  ASSERT_TRUE(store.Get("page.tmpl.html", &d1, &n));
  ASSERT_TRUE(store.Get("PAGE.tmpl.HTML", &d2, &n));
  EXPECT_EQ(d1, d2);  // one cached copy for the process's life
}

TEST(WebAssets, EtagIsTheQuotedHashOfTheStoredBytesAndStable) {
  CWebAssetStore a(kTable, 3), b(kTable, 3);
  std::string e = a.Etag("page.tmpl.html");
  EXPECT_EQ(18u, e.size());
  EXPECT_EQ("\"" + Hex16(Fnv1a64(kPage, sizeof(kPage) - 1, 0xcbf29ce484222325ull)) + "\"", e);
  EXPECT_EQ(e, a.Etag("PAGE.TMPL.HTML"));
  EXPECT_EQ(e, b.Etag("page.tmpl.html"));
}

TEST(WebAssets, HashAndVersionFollowTheTableOrder) {
  EXPECT_EQ("e71fa2190541574b", Hex16(Fnv1a64("abc", 3, 0xcbf29ce484222325ull)));
  CWebAssetStore store(kTable, 3);
  uint64_t h = 0xcbf29ce484222325ull;
  for (const nv_webasset_t& a : kTable) {
    h = Fnv1a64(a.name, strlen(a.name), h);
    h = Fnv1a64(a.data, a.size, h);
  }
  EXPECT_EQ(Hex16(h).substr(4), store.Version());
  EXPECT_EQ(12u, store.Version().size());
}

TEST(WebAssets, ProgramTableIsSortedAndHoldsTheFontsAndStyles) {
  ASSERT_GT(CountWebAssets(), 0);
  for (size_t i = 1; i < kWebAssetCount; ++i) {
    EXPECT_LT(strcmp(kWebAssets[i - 1].name, kWebAssets[i].name), 0) << kWebAssets[i].name;
  }
  const char* expected[] = {"nv-fonts.css", "nv-monitor.css", "nv-ui.js", "nv-font-publicsans-400i.woff2",
                            "nv-font-plexmono-600.woff", "nv-font-publicsans-license.txt"};
  for (const char* name : expected) {
    std::string text;
    EXPECT_TRUE(WebAssetText(name, &text)) << name;
  }
  std::string css;
  ASSERT_TRUE(WebAssetText("nv-fonts.css", &css));
  EXPECT_EQ(std::string::npos, css.find("{{V}}"));
  EXPECT_NE(std::string::npos, css.find("/nv-font-publicsans-400.woff2?v=" + WebAssetsVersion()));
}

TEST(WebAssets, OnlyRegisteredAssetUrisCountAsAssets) {
  const std::pair<const char*, bool> cases[] = {
      {"/nv-ui.js", true},       {"/nv-monitor.css", true}, {"/nv-font-plexmono-400.woff2", true},
      {"/alerts/x.js", false},   {"/NV-UI.JS", false},      {"nv-ui.js", false},
      {"/nv-ui.js/x.js", false}, {"/x.css", false},         {"", false}};
  for (auto& [uri, want] : cases) EXPECT_EQ(want, WebAssetIsEmbeddedUri(uri)) << uri;
}

}  // namespace
