// A real console web server on 127.0.0.1 for the sign-in tests: the login
// controller, a console controller behind the request gate (pages, API
// paths, a mid-tier write that records an audit row, the senior audit page),
// the embedded assets, and a test clock shared by all of them.
#pragma once

#include <civetweb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/web/access/signin_fixture.h"
#include "tests/web/web_http_client.h"
#include "web/access/audit_trail.h"
#include "web/access/login_controller.h"
#include "web/access/request_gate.h"
#include "web/access/accounts/tiers.h"
#include "web/server/controller.h"
#include "web/server/route_access.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"
#include "webassets/web_asset_table.h"

namespace signintest {

inline std::atomic<int64_t> gNow{1700000000};
inline int64_t TestNow() { return gNow.load(); }
inline std::atomic<CDBU*> gDb{nullptr};
inline CDBU* TestDb(void*) { return gDb.load(); }

inline const char* AssetType(const std::string& uri) {
  const auto ends = [&](const char* e) {
    const size_t n = strlen(e);
    return uri.size() >= n && uri.compare(uri.size() - n, n, e) == 0;
  };
  if (ends(".css")) return "text/css";
  if (ends(".js")) return "text/javascript";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  return "text/plain";
}

// Console routes behind the gate, as a page controller would write them.
class GatedController : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) override {
    int64_t uid = 0;
    std::string tier;
    if (RequireSessionAt(gDb.load(), rq, gNow.load(), &uid, &tier) != 1) return 0;
    const std::string uri = rq->Uri();
    if (WebAssetIsEmbeddedUri(uri.c_str())) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        assetsServed_.push_back(uri);
      }
      std::string text;
      WebAssetText(uri.c_str() + 1, &text);
      return rq->SendAsset(text.data(), static_cast<int>(text.size()), AssetType(uri),
                           WebAssetEtag(uri.c_str() + 1).c_str());
    }
    if (uri == "/api/settings/save") {
      if (TierRank(tier) < 2) return RequireTier(rq, 2);
      if (rq->ReadFormRefused()) return 0;
      char detail[256] = {};
      rq->FormVar("detail", detail, sizeof detail);
      AuditLogWrite(gDb.load(), "settings.save", uid, "setting", "retention", detail, gNow.load());
      return rq->SendJson("{\"ok\":true}", 11);
    }
    if (uri == "/settings/audit") {
      if (!IsPermitted(tier, 14)) return RequireTier(rq, PermissionMinTier(14));
      std::string rows;
      RenderAuditRows(gDb.load(), &rows);
      const std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Audit</title>"
                               "</head><body><table><tbody>" + rows + "</tbody></table></body></html>";
      return rq->SendHtml(page.data(), static_cast<int>(page.size()));
    }
    const std::string body = "{\"uid\":" + std::to_string(uid) + ",\"tier\":\"" + tier + "\"}";
    if (uri.compare(0, 5, "/api/") == 0) return rq->SendJson(body.data(), static_cast<int>(body.size()));
    return rq->SendHtml(body.data(), static_cast<int>(body.size()));
  }

  std::vector<std::string> AssetsServed() {
    std::lock_guard<std::mutex> lock(mu_);
    return assetsServed_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> assetsServed_;
};

struct SigninServer {
  // Plain HTTP, or HTTPS with the certificate and key in pem.
  explicit SigninServer(const std::string& pem = "") : login(TestDb, nullptr, TestNow) {
    EXPECT_EQ(0, server.ListeningPortsText("127.0.0.1", 0, !pem.empty()));
    if (!pem.empty()) {
      EXPECT_EQ(0, server.SetCertificatePath(pem.c_str()));
    }
    EXPECT_EQ(0, server.Start());
    mg_server_port sp[4];
    EXPECT_GE(mg_get_server_ports(server.Context(), 4, sp), 1);
    port = sp[0].port;
    gate.database = TestDb;
    gate.now = TestNow;
    server.SetGate(ConsoleGate, &gate);
    const nv_route_access_t publicRoute{WebRouteClass::kPublic, kWebReadWrite, 0, kWebSmallBodyMax};
    const nv_route_access_t session{WebRouteClass::kSession, 0xFFu, 0, kWebSmallBodyMax};
    const nv_route_access_t own{WebRouteClass::kOwnCredential, kWebReadWrite, 0, kWebSmallBodyMax};
    const nv_route_access_t asset{WebRouteClass::kAsset, kWebRead, 0, kWebSmallBodyMax};
    for (const char* uri : kLoginRoutes) server.AddHandler(uri, &login, publicRoute);
    for (const char* uri : {"/", "/devices", "/api/status", "/api/settings/save", "/settings/audit", "/x.js"}) {
      server.AddHandler(uri, &gated, session);
    }
    for (const char* uri : {"/wall", "/api/push"}) server.AddHandler(uri, &gated, own);
    // Every embedded asset under the URI the console links it by.
    for (size_t i = 0; i < kWebAssetCount; ++i) {
      std::string uri = "/";
      for (const char* c = kWebAssets[i].name; *c; ++c) uri.push_back(static_cast<char>(tolower(*c)));
      if (uri == "/nv-login.js" || uri == "/login.tmpl.html") continue;
      assetUris.push_back(uri);
    }
    for (const std::string& uri : assetUris) server.AddHandler(uri.c_str(), &gated, asset);
  }

  nv_http_reply_t Send(const std::string& method, const std::string& target, const std::string& headers = "",
                       const std::string& body = "") {
    std::string rq = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
    if (method == "POST" || !body.empty()) {
      rq += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    }
    return HttpExchange(port, rq + "\r\n" + body);
  }
  // The token of a reply's session cookie, "" when it set none.
  static std::string CookieToken(const nv_http_reply_t& r) {
    const std::string v = r.HeaderValue("Set-Cookie");
    const size_t eq = v.find('='), semi = v.find(';');
    if (eq == std::string::npos || semi == std::string::npos) return "";
    return v.substr(eq + 1, semi - eq - 1);
  }
  nv_http_reply_t SignIn(const std::string& user, const std::string& password, const std::string& extra = "") {
    return Send("POST", "/api/login", "", "username=" + user + "&password=" + password + extra);
  }

  CWGUIModelViewControllerNV_Login login;
  GatedController gated;
  nv_console_gate_t gate;
  std::vector<std::string> assetUris;
  CWebServer server;
  int port = 0;
};

}  // namespace signintest
