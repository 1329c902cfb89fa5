// The request gate and the sign-in routes on a real civetweb server on
// 127.0.0.1 with a SQLite product database and a test clock: sign-in sets
// the cookie, refusals by path kind, tiers, renew, expiry, sign-out, tokens
// on writes, and audit rows rendered escaped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "storage/dbu/dbu_connection_pool.h"
#include "tests/web/access/signin_server.h"
#include "web/access/accounts/api_token.h"
#include "web/access/directory_signin.h"
#include "service/text/hex_text.h"
#include "web/access/session.h"

using namespace signintest;

namespace {

constexpr int64_t T = 1700000000;

class SigninGate : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SchemaDb>("gate");
    gDb = db_->get();
    gNow = T;
    senior_ = db_->AddUser("boss", kPwHash, 1, "senior", 0, "The <Boss>");
    junior_ = db_->AddUser("kid", kPwHash, 1, "junior", 0);
    server_ = std::make_unique<SigninServer>();
  }
  void TearDown() override {
    server_.reset();
    gDb = nullptr;
    db_.reset();
  }
  // The cookie as the console's own pages send it, with their origin.
  std::string Cookie(const std::string& token) {
    return "Cookie: nvsid=" + token + "\r\nOrigin: http://127.0.0.1\r\n";
  }
  std::string SignedIn(const std::string& user) {
    nv_http_reply_t r = server_->SignIn(user, "pw");
    EXPECT_EQ("{\"ok\":true}", r.body);
    return SigninServer::CookieToken(r);
  }

  std::unique_ptr<SchemaDb> db_;
  std::unique_ptr<SigninServer> server_;
  int64_t senior_ = 0, junior_ = 0;
};

}  // namespace

TEST_F(SigninGate, SignInSetsTheSessionCookieAndTheCookieOpensPages) {
  nv_http_reply_t r = server_->SignIn("boss", "pw");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("{\"ok\":true}", r.body);
  const std::string token = SigninServer::CookieToken(r);
  ASSERT_TRUE(IsSessionTokenText(token.c_str())) << r.head;
  EXPECT_EQ("nvsid=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=43200", r.HeaderValue("Set-Cookie"));
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_session WHERE token='" + Sha256Hex(token) + "'"));
  nv_http_reply_t page = server_->Send("GET", "/api/status", Cookie(token));
  EXPECT_EQ(200, page.status);
  EXPECT_EQ("{\"uid\":" + std::to_string(senior_) + ",\"tier\":\"senior\"}", page.body);
}

TEST_F(SigninGate, SignInFailuresAnswerWithoutSayingWhy) {
  db_->AddUser("off", kPwHash, 0, "", 0);
  const struct { std::string body; std::string want; } cases[] = {
      {"username=boss&password=nope", "{\"ok\":false,\"error\":\"invalid\"}"},
      {"username=off&password=pw", "{\"ok\":false,\"error\":\"invalid\"}"},
      {"username=ghost&password=pw", "{\"ok\":false,\"error\":\"invalid\"}"},
      {"username=boss&password=", "{\"ok\":false,\"error\":\"missing\"}"},
      {"username=&password=pw", "{\"ok\":false,\"error\":\"missing\"}"},
  };
  for (const auto& c : cases) {
    nv_http_reply_t r = server_->Send("POST", "/api/login", "", c.body);
    EXPECT_EQ(200, r.status) << c.body;
    EXPECT_EQ(c.want, r.body) << c.body;
    EXPECT_FALSE(r.HasHeader("Set-Cookie")) << c.body;
  }
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_session"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"missing\"}", server_->Send("GET", "/api/login").body);
  gDb = nullptr;
  EXPECT_EQ("{\"ok\":false,\"error\":\"no_db\",\"message\":\"Sign-in could not be completed: the product database "
            "could not be read, so the password was not checked. Try again; if it keeps failing, check the database "
            "connection in the service log.\"}",
            server_->SignIn("boss", "pw").body);
}

TEST_F(SigninGate, NoScriptFormGetsRedirectsAndTheErrorPage) {
  nv_http_reply_t bad = server_->SignIn("boss", "nope", "&nojs=1");
  EXPECT_EQ(302, bad.status);
  EXPECT_EQ("/login?e=1", bad.HeaderValue("Location"));
  nv_http_reply_t page = server_->Send("GET", "/login?e=1");
  EXPECT_EQ(200, page.status);
  EXPECT_NE(std::string::npos,
            page.body.find("id=\"login-error\" role=\"alert\">Sign-in failed. Check the username and password.</div>"));
  EXPECT_NE(std::string::npos, server_->Send("GET", "/login?e=2").body.find("permissions could not be read"));
  EXPECT_NE(std::string::npos, server_->Send("GET", "/login?e=x").body.find("role=\"alert\"></div>"));
  nv_http_reply_t good = server_->SignIn("boss", "pw", "&nojs=1");
  EXPECT_EQ(302, good.status);
  EXPECT_EQ("/", good.HeaderValue("Location"));
  EXPECT_TRUE(IsSessionTokenText(SigninServer::CookieToken(good).c_str())) << good.head;
}

TEST_F(SigninGate, WithoutIdentityApiPathsGet401AndPagesGoToLogin) {
  const struct { const char* target; int status; const char* location; } cases[] = {
      {"/api/status", 401, ""}, {"/devices", 302, "/login"}, {"/", 302, "/login"},
      {"/x.js", 302, "/login"},  // an asset-like path that is no embedded asset needs a session
      {"/NV-UI.JS", 404, ""},  // not the asset's URI: an unknown path
  };
  for (const auto& c : cases) {
    nv_http_reply_t r = server_->Send("GET", c.target, Cookie(std::string(64, 'a')));
    EXPECT_EQ(c.status, r.status) << c.target;
    EXPECT_EQ(c.location, r.HeaderValue("Location")) << c.target;
    if (c.status == 401) {
      EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}", r.body);
      EXPECT_EQ("27", r.HeaderValue("Content-Length"));
      EXPECT_EQ("no-cache, no-store, must-revalidate", r.HeaderValue("Cache-Control"));
    } else if (c.status == 302) {
      EXPECT_EQ("no-cache", r.HeaderValue("Cache-Control"));
    }
  }
  // Embedded assets and the two routes with credentials of their own pass.
  for (const char* target : {"/nv-monitor.css?v=1", "/nv-ui.js", "/wall?key=1", "/api/push"}) {
    EXPECT_EQ(200, server_->Send("GET", target).status) << target;
  }
}

TEST_F(SigninGate, TierChecksAnswerWithTheNeededTier) {
  const std::string kid = SignedIn("kid");
  nv_http_reply_t r = server_->Send("POST", "/api/settings/save", Cookie(kid), "detail=x");
  EXPECT_EQ(403, r.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_mid\"}", r.body);
  nv_http_reply_t page = server_->Send("GET", "/settings/audit", Cookie(kid));
  EXPECT_EQ(403, page.status);
  EXPECT_NE(std::string::npos, page.body.find("<title>Not permitted</title>"));
  EXPECT_NE(std::string::npos, page.body.find("requires the <code>senior</code> administrator tier"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"requires_senior\"}", TierRequiredJson(7));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_audit_log"));

  // Raised to mid by the operator: the same session may write at once.
  db_->Exec("UPDATE nrvn_s_user SET tier='mid' WHERE uid=" + std::to_string(junior_));
  EXPECT_EQ("{\"ok\":true}", server_->Send("POST", "/api/settings/save", Cookie(kid), "detail=y").body);
}

TEST_F(SigninGate, EachChangeWritesOneAuditRowAndTheAuditPageEscapesIt) {
  const std::string boss = SignedIn("boss");
  const std::string detail = "%3Cscript%3Ealert(%27x%27)%3C%2Fscript%3E";
  ASSERT_EQ("{\"ok\":true}", server_->Send("POST", "/api/settings/save", Cookie(boss), "detail=" + detail).body);
  gNow = T + 60;
  ASSERT_EQ("{\"ok\":true}", server_->Send("POST", "/api/settings/save", Cookie(boss), "detail=second").body);
  auto rows = db_->Rows("SELECT uid, action, entity_type, entity_id, detail, ts FROM nrvn_s_audit_log ORDER BY alid");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ((AccessRow{std::to_string(senior_), "settings.save", "setting", "retention", "<script>alert('x')</script>",
                       std::to_string(T)}),
            rows[0]);
  nv_http_reply_t page = server_->Send("GET", "/settings/audit", Cookie(boss));
  EXPECT_EQ(200, page.status);
  EXPECT_EQ(std::string::npos, page.body.find("<script>"));
  EXPECT_NE(std::string::npos, page.body.find("<td>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</td>")) << page.body;
  EXPECT_NE(std::string::npos, page.body.find("<td>The &lt;Boss&gt;</td>"));
  EXPECT_LT(page.body.find("second"), page.body.find("&lt;script"));
}

TEST_F(SigninGate, RenewExpiryAndLogoutFollowTheClock) {
  const std::string token = SignedIn("boss");
  EXPECT_EQ(403, server_->Send("GET", "/api/session/renew", Cookie(token)).status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"post_required\"}", server_->Send("GET", "/api/session/renew", Cookie(token)).body);
  EXPECT_EQ(401, server_->Send("POST", "/api/session/renew").status);

  gNow = T + 10;
  EXPECT_EQ("{\"ok\":true,\"renewed\":false}", server_->Send("POST", "/api/session/renew", Cookie(token)).body);
  gNow = T + 3601;
  ASSERT_EQ(200, server_->Send("GET", "/api/status", Cookie(token)).status);  // slides the idle deadline
  nv_http_reply_t renewed = server_->Send("POST", "/api/session/renew", Cookie(token));
  EXPECT_EQ("{\"ok\":true,\"renewed\":true,\"max_age\":43200}", renewed.body);
  EXPECT_EQ("nvsid=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=43200", renewed.HeaderValue("Set-Cookie"));
  gNow = T + 40000;
  ASSERT_EQ(200, server_->Send("GET", "/api/status", Cookie(token)).status);
  gNow = T + 50000;
  EXPECT_EQ("{\"ok\":true,\"renewed\":true,\"max_age\":36400}",
            server_->Send("POST", "/api/session/renew", Cookie(token)).body);
  gNow = T + 86400;  // the absolute lifetime is over whatever the use
  EXPECT_EQ(401, server_->Send("GET", "/api/status", Cookie(token)).status);
  EXPECT_EQ(401, server_->Send("POST", "/api/session/renew", Cookie(token)).status);

  gNow = T + 90000;
  const std::string again = SignedIn("boss");
  EXPECT_EQ(200, server_->Send("GET", "/devices", Cookie(again)).status);
  nv_http_reply_t out = server_->Send("POST", "/api/logout", Cookie(again));
  EXPECT_EQ("{\"ok\":true}", out.body);
  EXPECT_EQ("nvsid=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0", out.HeaderValue("Set-Cookie"));
  EXPECT_EQ(302, server_->Send("GET", "/devices", Cookie(again)).status);
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_session"));

  nv_http_reply_t link = server_->Send("GET", "/logout");
  EXPECT_EQ(302, link.status);
  EXPECT_EQ("/login", link.HeaderValue("Location"));
  EXPECT_EQ("nvsid=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0", link.HeaderValue("Set-Cookie"));
}

TEST_F(SigninGate, DisabledAccountLosesItsSessionAtTheNextRequest) {
  const std::string token = SignedIn("boss");
  ASSERT_EQ(200, server_->Send("GET", "/api/status", Cookie(token)).status);
  db_->Exec("UPDATE nrvn_s_user SET is_active=0 WHERE uid=" + std::to_string(senior_));
  EXPECT_EQ(401, server_->Send("GET", "/api/status", Cookie(token)).status);
  db_->Exec("DELETE FROM nrvn_s_user WHERE uid=" + std::to_string(senior_));
  EXPECT_EQ(302, server_->Send("GET", "/devices", Cookie(token)).status);
}

TEST_F(SigninGate, ReadOnlyTokenIsRefusedOnEveryChangingMethod) {
  std::string ro, rw;
  ASSERT_EQ(0, CreateApiToken(db_->get(), "ro", senior_, false, 0, T, &ro, nullptr));
  ASSERT_EQ(0, CreateApiToken(db_->get(), "rw", senior_, true, 0, T, &rw, nullptr));
  const std::string roAuth = "Authorization: Bearer " + ro + "\r\n";
  EXPECT_EQ(200, server_->Send("GET", "/api/status", roAuth).status);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    nv_http_reply_t r = server_->Send(method, "/api/settings/save", roAuth, "detail=x");
    EXPECT_EQ(403, r.status) << method;
    EXPECT_EQ("{\"ok\":false,\"error\":\"read_only_token\"}", r.body) << method;
  }
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_audit_log"));
  EXPECT_EQ("{\"ok\":true}",
            server_->Send("POST", "/api/settings/save", "Authorization: Bearer " + rw + "\r\n", "detail=x").body);
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_audit_log"));
}

TEST_F(SigninGate, WrongTokenIs401EvenWithAValidCookie) {
  const std::string token = SignedIn("boss");
  for (const char* target : {"/devices", "/api/status"}) {
    nv_http_reply_t r =
        server_->Send("GET", target, Cookie(token) + "Authorization: Bearer nvtk_" + std::string(40, '0') + "\r\n");
    EXPECT_EQ(401, r.status) << target;
    EXPECT_EQ("{\"ok\":false,\"error\":\"invalid_token\"}", r.body) << target;
  }
}

TEST_F(SigninGate, LocalSignInNeedsNoDirectoryEvenWhenOneIsConfigured) {
  // A directory that cannot be reached: any attempt to use it would fail.
  db_->Exec("INSERT INTO nrvn_s_appstate (k, v) VALUES ('ldap_server', '127.0.0.1'), ('ldap_port', '1'), "
            "('ldap_tls', '0')");
  SetDirectoryLastError("untouched");
  EXPECT_EQ("{\"ok\":true}", server_->SignIn("boss", "pw").body);
  EXPECT_EQ("untouched", DirectoryLastError());
  EXPECT_EQ("{\"ok\":false,\"error\":\"invalid\"}", server_->SignIn("boss", "wrong").body);
  EXPECT_NE("untouched", DirectoryLastError());  // the wrong password was tried on the directory
}

TEST_F(SigninGate, StoreFailuresAreReportedNotHidden) {
  const std::string token = SignedIn("boss");
  db_->Exec("DROP TABLE nrvn_s_session");
  EXPECT_EQ("{\"ok\":false,\"error\":\"session\",\"message\":\"Sign-in could not be completed: the session could not be "
            "stored in the product database. Try again; if it keeps failing, check the database connection in the "
            "service log.\"}",
            server_->SignIn("boss", "pw").body);
  nv_http_reply_t out = server_->Send("POST", "/api/logout", Cookie(token));
  EXPECT_EQ(200, out.status);
  EXPECT_NE(std::string::npos, out.body.find("\"error\":\"logout_incomplete\"")) << out.body;
  EXPECT_EQ("nvsid=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0", out.HeaderValue("Set-Cookie"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"db\",\"message\":\"The session was not renewed: the product database could "
            "not record it. It stays valid until it expires; try again.\"}",
            server_->Send("POST", "/api/session/renew", Cookie(token)).body);
  // A session that cannot be read is refused as a failure to check it,
  // never as a session that is not there.
  nv_http_reply_t unchecked = server_->Send("GET", "/api/status", Cookie(token));
  EXPECT_EQ(503, unchecked.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"db_read_failed\",\"message\":\"the product database could not be read\"}",
            unchecked.body);
  nv_http_reply_t page = server_->Send("GET", "/devices", Cookie(token));
  EXPECT_EQ(503, page.status);
  EXPECT_NE(std::string::npos, page.body.find("Your sign-in could not be checked: the product database could not be "
                                              "read."))
      << page.body;
}

TEST_F(SigninGate, DisabledAccountIsRefusedOnItsKeptAliveConnection) {
  const std::string token = SignedIn("boss");
  CKeptConnection c(server_->port);
  ASSERT_TRUE(c.Open());
  const std::string get = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Cookie(token) + "\r\n";
  ASSERT_EQ(200, c.Exchange(get).status);
  ASSERT_EQ(200, c.Exchange(get).status);  // within the minute: no write, still checked
  db_->Exec("UPDATE nrvn_s_user SET is_active=0 WHERE uid=" + std::to_string(senior_));
  nv_http_reply_t refused = c.Exchange(get);
  EXPECT_EQ(401, refused.status);
  EXPECT_EQ("keep-alive", refused.HeaderValue("Connection"));
  db_->Exec("UPDATE nrvn_s_user SET is_active=1 WHERE uid=" + std::to_string(senior_));
  db_->Exec("DELETE FROM nrvn_s_session");
  EXPECT_EQ(401, c.Exchange(get).status);  // a deleted session stops at once too
}

TEST_F(SigninGate, ChecksOnConnectionsOfTheirOwnStillStopADisabledAccountAtItsNextRequest) {
  // The console's gate reads sessions on connections made like the shared
  // one; what the shared connection (or another program) commits counts at
  // the next request all the same.
  CDBUConnectionPool readers(db_->get(), 3);
  server_->gate.readers = &readers;
  const std::string token = SignedIn("boss");
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (server_->Send("GET", "/api/status", Cookie(token)).status != 200) ++refused;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(0, refused.load());
  EXPECT_GE(readers.OpenCount(), 1u);
  CKeptConnection c(server_->port);
  ASSERT_TRUE(c.Open());
  const std::string get = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + Cookie(token) + "\r\n";
  ASSERT_EQ(200, c.Exchange(get).status);
  db_->Exec("UPDATE nrvn_s_user SET is_active=0 WHERE uid=" + std::to_string(senior_));
  EXPECT_EQ(401, c.Exchange(get).status);
  db_->Exec("UPDATE nrvn_s_user SET is_active=1 WHERE uid=" + std::to_string(senior_));
  EXPECT_EQ(200, c.Exchange(get).status);
  db_->Exec("DELETE FROM nrvn_s_session");
  EXPECT_EQ(401, c.Exchange(get).status);
  server_->gate.readers = nullptr;
}
