// A console as the pages see it, in process: the web server on a free
// loopback port with the server's session gate, the sign-in routes and the
// discovery controller registered for its whole route table, over a product
// database (SQLite, or MariaDB where the shared server is there) holding a
// junior, a mid and a senior account, and a local probe that never polls.
// Requests go over real sockets.
#pragma once

#include <civetweb.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pages/devices/discovery_controller.h"
#include "pages/devices/discovery_routes.h"
#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"
#include "tests/web/web_http_client.h"
#include "web/access/accounts/api_token.h"
#include "web/access/login_controller.h"
#include "web/access/request_gate.h"
#include "web/server/web_server.h"

namespace pagestest {

// p2s256 of "pw" with one iteration (cheap to sign in with).
inline const char* kPwHash =
    "p2s256$1$00112233445566778899aabbccddeeff$1683cf8dfc1c3bff1ca706e549b34e229eb23cb4ef8b398b22bc7e9ec34f4957";

class ConsolePages : public enginetest::DialectTest {
 protected:
  void SetUp() override {
    DialectTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    for (const char* tier : {"junior", "mid", "senior"}) {
      Db().Run(std::string("INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, "
                           "created_at, tier, is_ldap) VALUES ('") + tier + "-user', '', '', '" + kPwHash +
               "', 1, 1, '" + tier + "', 0)");
    }
    routes_.database = [](void* c) { return static_cast<ConsolePages*>(c)->Db().Db(); };
    routes_.context = this;
    discovery_.SetRouteContext(routes_);
    gate_.database = routes_.database;
    gate_.context = this;
    server_ = std::make_unique<CWebServer>();
    ASSERT_EQ(0, server_->ListeningPortsText("127.0.0.1", 0, false));
    ASSERT_EQ(0, server_->Start());
    mg_server_port sp[4];
    ASSERT_GE(mg_get_server_ports(server_->Context(), 4, sp), 1);
    port_ = sp[0].port;
    server_->SetGate(ConsoleGate, &gate_);
    for (const char* uri : kLoginRoutes) {
      server_->AddHandler(uri, &login_, {WebRouteClass::kPublic, kWebReadWrite, 0, kWebSmallBodyMax});
    }
    size_t n = 0;
    const nv_discovery_route_t* r = DiscoveryRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &discovery_, DiscoveryRouteAccess(r[i]));
  }
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    DialectTest::TearDown();
  }

  // The probe the discovery controller starts sweeps on.
  CLocalProbe& AttachProbe() {
    CLocalProbe& p = Probe();
    discovery_.SetLocalProbe(&p);
    return p;
  }

  // The session cookie ("name=value") of the tier's account.
  // A sign-in whose handling, its log line included, is over when it
  // returns (the answer is read until the server closes the connection).
  std::string SignInToClose(const std::string& tier) {
    const std::string answer = SendToClose("POST", "/api/login", "", "username=" + tier + "-user&password=pw");
    const size_t at = answer.find("Set-Cookie: ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + strlen("Set-Cookie: ");
    return answer.substr(start, answer.find_first_of(";\r", start) - start);
  }
  std::string SignIn(const std::string& tier) {
    const std::string body = "username=" + tier + "-user&password=pw";
    nv_http_reply_t r = HttpPost(port_, "/api/login", "application/x-www-form-urlencoded", body);
    EXPECT_EQ(200, r.status) << r.body;
    std::string cookie = r.HeaderValue("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }
  int Port() const { return port_; }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A request with the given method, the cookie (or token) and extra header
  // lines; a POST is sent from the console's own origin unless extra names
  // one.
  nv_http_reply_t Send(const std::string& method, const std::string& target, const std::string& cookie = "",
                       const std::string& body = "", const std::string& extra = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nConnection: close\r\n";
    if (!cookie.empty()) {
      req += cookie.rfind("Bearer ", 0) == 0 ? "Authorization: " + cookie + "\r\n" : "Cookie: " + cookie + "\r\n";
    }
    const bool named = extra.find("Origin:") != std::string::npos || extra.find("Sec-Fetch-Site") != std::string::npos ||
                       extra.find("Referer:") != std::string::npos;
    if (method != "GET" && method != "HEAD" && !named) {
      req += "Origin: " + Origin() + "\r\n";
    } else if (!named && cookie.rfind("Bearer ", 0) != 0) {
      req += "Sec-Fetch-Site: same-origin\r\n";  // as the console's own pages fetch
    }
    req += extra;
    if (method == "POST") {
      req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    return HttpExchange(port_, req);
  }
  // The raw answer, read until the server closes the connection: by then
  // the request's handling, its log line included, is over.
  std::string SendToClose(const std::string& method, const std::string& target, const std::string& cookie,
                          const std::string& formBody = "") {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    if (!formBody.empty()) req += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (method != "GET") req += "Origin: " + Origin() + "\r\nContent-Length: " + std::to_string(formBody.size()) + "\r\n";
    req += "\r\n" + formBody;
    const int fd = LoopbackConnect(port_);
    if (fd < 0) return std::string();
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[16384];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) break;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return all;
  }
  nv_http_reply_t Get(const std::string& target, const std::string& cookie = "", const std::string& extra = "") {
    return Send("GET", target, cookie, "", extra);
  }
  nv_http_reply_t Post(const std::string& target, const std::string& cookie, const std::string& body = "",
                       const std::string& extra = "") {
    return Send("POST", target, cookie, body, extra);
  }

  nv_discovery_routes_t routes_;
  nv_console_gate_t gate_;
  CWGUIModelViewControllerNV_Login login_{[](void* c) { return static_cast<ConsolePages*>(c)->Db().Db(); }, this};
  CWGUIModelViewControllerNV_Discovery discovery_{nullptr};
  std::unique_ptr<CWebServer> server_;
  int port_ = 0;
};

}  // namespace pagestest
