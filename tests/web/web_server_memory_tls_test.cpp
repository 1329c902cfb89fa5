// The in-memory HTTPS start of the web server: the field limits of the
// handed-over settings, the password copy that is gone after any start, and
// the start that is not attempted when the certificate cannot be loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/cert/cert_fixture.h"
#include "web/server/web_server.h"

namespace {

TEST(WebServerMemoryTls, PasswordCopyLimitsAndWipe) {
  struct Case {
    std::string bytes;
    int length;
    int result;
    bool held;
  } cases[] = {
      {std::string(1023, 'p'), 1023, 0, true},
      {std::string(1024, 'p'), 1024, 1, false},
      {"terminated", -1, 0, true},
      {"ignored", 0, 0, false},
  };
  for (const Case& c : cases) {
    CWebServer server;
    EXPECT_EQ(c.result, server.SetHttpsPassword(c.bytes.c_str(), c.length)) << c.length;
    EXPECT_EQ(c.held, server.HoldsHttpsPassword()) << c.length;
    server.WipeHttpsPassword();
    EXPECT_FALSE(server.HoldsHttpsPassword());
  }
}

TEST(WebServerMemoryTls, PathFieldsTakeAtMost390Characters) {
  CWebServer server;
  EXPECT_EQ(0, server.SetKeyPath(std::string(390, 'k').c_str()));
  EXPECT_EQ(390u, std::string(server.KeyPath()).size());
  EXPECT_EQ(1, server.SetKeyPath(std::string(391, 'k').c_str()));
  EXPECT_STREQ("", server.KeyPath()) << "a refused text empties the field, never cut";
  EXPECT_EQ(0, server.SetChainPath("/c.pem"));
  EXPECT_EQ(0, server.SetChainPath(nullptr));
  EXPECT_STREQ("", server.ChainPath());
}

TEST(WebServerMemoryTls, UnloadableCertificateStopsTheStartAndWipesThePassword) {
  CCertFixture fx;
  fx.Write("broken.pem", "nothing");
  CWebServer server;
  ASSERT_EQ(0, server.ListeningPortsText("127.0.0.1", 0, true));
  ASSERT_EQ(0, server.SetCertificatePath(fx.Path("broken.pem").c_str()));
  ASSERT_EQ(0, server.SetHttpsPassword("secret", -1));
  server.SetInMemoryTls(true);
  EXPECT_EQ(1, server.Start());
  EXPECT_EQ(nullptr, server.Context());
  EXPECT_FALSE(server.HoldsHttpsPassword());
  EXPECT_FALSE(server.HoldsCertificateBundle());
}

TEST(WebServerMemoryTls, PlainPortsMakeAPlainStartEvenWithTheFlag) {
  CWebServer server;
  ASSERT_EQ(0, server.ListeningPortsText("127.0.0.1", 0, false));
  ASSERT_EQ(0, server.SetHttpsPassword("secret", -1));
  server.SetInMemoryTls(true);  // no certificate set: loading one would fail
  EXPECT_EQ(0, server.Start());
  EXPECT_FALSE(server.HoldsHttpsPassword());
  server.Stop();
}

}  // namespace
