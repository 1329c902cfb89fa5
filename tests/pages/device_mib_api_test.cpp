// MIB upload and list as the console posts them, over a real server, the
// product database on SQLite and MariaDB and an upload folder in a data home
// of the test's: texts, duplicates, empty file parts, the default name, a
// zip archive, the missing shipped store, the permission and the list order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pages/frame/page_escape.h"
#include "service/datahome/data_home_layout.h"
#include "tests/pages/device_console_fixture.h"
#include "tests/web/web_http_client.h"

namespace {

namespace fs = std::filesystem;
using pagestest::DeviceConsole;

const char kSmallMib[] =
    "NV-SMALL-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS mib-2 FROM SNMPv2-SMI;\n"
    "nvSmall OBJECT IDENTIFIER ::= { mib-2 9991 }\n"
    "END\n";
const char kBigMib[] =
    "NV-BIG-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS mib-2 FROM SNMPv2-SMI;\n"
    "nvBig OBJECT IDENTIFIER ::= { mib-2 9992 }\n"
    "nvBigA OBJECT IDENTIFIER ::= { nvBig 1 }\n"
    "nvBigB OBJECT IDENTIFIER ::= { nvBig 2 }\n"
    "END\n";
const char kZipMib[] =
    "NV-ZIP-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS mib-2 FROM SNMPv2-SMI;\n"
    "nvZip OBJECT IDENTIFIER ::= { mib-2 9993 }\n"
    "END\n";

// One data home for the process: the layout is published once.
const fs::path& Home() {
  static const fs::path home = [] {
    fs::path h = fs::temp_directory_path() / ("nv.mibapi." + std::to_string(getpid()));
    fs::remove_all(h);
    fs::create_directories(h / "home");
    fs::create_directories(h / "program");
    DataHomeLayout layout;
    DataHomeLayout::Compute((h / "home").string(), (h / "program").string(), &layout);
    DataHomeLayoutPublish(layout);
    return h;
  }();
  return home;
}

class DeviceMibApi : public DeviceConsole {
 protected:
  void SetUp() override {
    DeviceConsole::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    DataHomeLayout layout;
    (void)Home();
    layout.Resolve();
    fs::remove_all(layout.mibFolderInUse);
    fs::remove(layout.mibStoreInUse);
    senior_ = SignIn("senior");
  }
  static void TearDownTestSuite() { fs::remove_all(Home()); }
  nv_http_reply_t Multipart(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string boundary = "nvboundary7d1";
    std::string body;
    for (const auto& [name, bytes] : files) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
              "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    const std::string req = "POST /api/mib/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                            "\r\nConnection: close\r\nCookie: " + senior_ + "\r\nOrigin: " + Origin() +
                            "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return HttpExchange(port_, req);
  }
  std::string senior_;
};

TEST_P(DeviceMibApi, TextsDuplicatesEmptyPartsZipAndTheList) {
  const nv_http_reply_t first = Post("/api/mib/upload", senior_, "mib=" + PercentEncode(kSmallMib));
  ASSERT_EQ(200, first.status);
  EXPECT_EQ("{\"ok\":true,\"files\":1,\"resolved\":", first.body.substr(0, 32)) << first.body;
  EXPECT_NE(std::string::npos, first.body.find("\"names\":[\"uploaded.mib\"],\"modules\":[\"NV-SMALL-MIB\"],"
                                               "\"module\":\"NV-SMALL-MIB\",\"named\":1,\"duplicate\":0"))
      << first.body;
  EXPECT_NE(std::string::npos, first.body.find("\"default_set\":false,\"recompiled\":true")) << first.body;
  EXPECT_EQ(1, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_audit_log WHERE entity_id='mib'"));
  // The same text again: nothing stored.
  const nv_http_reply_t again = Post("/api/mib/upload", senior_, "mib=" + PercentEncode(kSmallMib));
  EXPECT_EQ("{\"ok\":false,\"error\":\"empty\",\"files\":0,\"duplicate\":1,\"duplicates\":[\"uploaded.mib\"],"
            "\"skipped\":0,\"skipped_files\":[],\"reason\":\"1 file is already loaded (identical content)\"}",
            again.body);
  // An empty file part beside a good one.
  const nv_http_reply_t parts = Multipart({{"none.mib", ""}, {"NV-BIG-MIB.txt", kBigMib}});
  EXPECT_EQ(0u, parts.body.find("{\"ok\":true,\"files\":1,")) << parts.body;
  EXPECT_NE(std::string::npos, parts.body.find("\"skipped\":1,\"skipped_files\":[{\"name\":\"none.mib\",\"why\":"
                                               "\"empty\"}]"))
      << parts.body;
  // A zip archive, made by the zip tool.
  const fs::path zdir = Home() / "zip";
  fs::create_directories(zdir);
  std::ofstream(zdir / "NV-ZIP-MIB.txt") << kZipMib;
  const std::string zipPath = (zdir / "mibs.zip").string();
  fs::remove(zipPath);
  ASSERT_EQ(0, system(("cd '" + zdir.string() + "' && zip -q mibs.zip NV-ZIP-MIB.txt").c_str()));
  std::ifstream zin(zipPath, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(zin)), std::istreambuf_iterator<char>());
  const nv_http_reply_t zipped = Multipart({{"mibs.zip", zip}});
  EXPECT_EQ(0u, zipped.body.find("{\"ok\":true,\"files\":1,")) << zipped.body;
  EXPECT_NE(std::string::npos, zipped.body.find("\"modules\":[\"NV-ZIP-MIB\"]")) << zipped.body;
  // The list: largest first, equal counts by name.
  EXPECT_EQ("{\"ok\":true,\"modules\":[{\"module\":\"NV-BIG-MIB\",\"count\":3},{\"module\":\"NV-SMALL-MIB\","
            "\"count\":1},{\"module\":\"NV-ZIP-MIB\",\"count\":1}]}",
            Get("/api/mib/list", SignIn("junior")).body);
  // Only a senior uploads.
  const nv_http_reply_t mid = Post("/api/mib/upload", SignIn("mid"), "mib=" + PercentEncode(kZipMib));
  EXPECT_EQ(403, mid.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_senior\"}", mid.body);
}

// A text the parser could not finish is refused with the line where it
// stopped; nothing is stored and the store is not recompiled.
TEST_P(DeviceMibApi, AnUnfinishedModuleIsRefusedWithItsLine) {
  const std::string head = "FOO-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n";
  const struct {
    std::string text, why;
  } cases[] = {
      {head + "foo OBJECT IDENTIFIER ::= { enterprises 77 }\n\n",
       "the module FOO-MIB (line 1) has no END: the text stops at line 3"},
      {head + "foo OBJECT IDENTIFIER ::= { enterprises 77\nbar OBJECT IDENTIFIER ::= { foo 1 }\nEND\n",
       "the '{' on line 3 is never closed before END on line 5"},
      {head + "foo OBJECT IDENTIFIER ::= { enterprises 77\n", "the '{' on line 3 is never closed"},
      {head + "foo OBJECT-TYPE\n SYNTAX INTEGER\n DESCRIPTION \"never\n closed\n::= { enterprises 77 }\nEND\n",
       "the quoted text that begins on line 5 is never closed"},
      {head + "foo OBJECT IDENTIFIER ::= { enterprises 77 } }\nEND\n", "the '}' on line 3 closes no '{'"},
      {head + "foo OBJECT IDENTIFIER ::= { enterprises 77 }\nBAR-MIB DEFINITIONS ::= BEGIN\nEND\n",
       "the module FOO-MIB (line 1) has no END before the next module begins on line 4"},
  };
  for (const auto& c : cases) {
    const nv_http_reply_t r = Post("/api/mib/upload", senior_, "mib=" + PercentEncode(c.text) + "&filename=foo.mib");
    EXPECT_EQ(
        "{\"ok\":false,\"error\":\"empty\",\"files\":0,\"duplicate\":0,\"duplicates\":[],\"skipped\":1,"
        "\"skipped_files\":[{\"name\":\"foo.mib\",\"why\":\"not a whole MIB text: " +
            c.why + "\"}],\"reason\":\"foo.mib: not a whole MIB text: " + c.why + "\"}",
        r.body);
  }
  // Comments and quoted text may hold braces and END: a whole module.
  const std::string whole = head +
                            "-- { END\nfoo OBJECT-TYPE\n SYNTAX INTEGER\n DESCRIPTION \"a { -- not a comment\"\n"
                            " ::= { enterprises 77 } -- } {\nEND\n";
  const nv_http_reply_t ok = Post("/api/mib/upload", senior_, "mib=" + PercentEncode(whole) + "&filename=foo.mib");
  EXPECT_EQ(0u, ok.body.find("{\"ok\":true,\"files\":1,")) << ok.body;
  EXPECT_NE(std::string::npos, ok.body.find("\"modules\":[\"FOO-MIB\"]")) << ok.body;
  DataHomeLayout layout;
  layout.Resolve();
  EXPECT_EQ(1, std::distance(fs::directory_iterator(layout.mibFolderInUse), fs::directory_iterator()));
}

NV_ENGINE_DIALECTS(DeviceMibApi);

}  // namespace
