// Kept-alive console connections against a real civetweb on 127.0.0.1:
// several answers over one connection, the Connection header each writer
// sends, and 304 answers for embedded assets the browser already holds.
#include <civetweb.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/web/web_http_client.h"
#include "web/server/controller.h"
#include "web/server/web_assets.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace {

const nv_route_access_t kOpen{WebRouteClass::kPublic, 0xFFu, 0, 1024};

class JsonRoute : public CWGUIModelViewController {
  int ProcessInput(CWebRequest* rq) override { return rq->SendJson("{\"ok\":true}", 11); }
};

class AssetRoute : public CWGUIModelViewController {
  int ProcessInput(CWebRequest* rq) override {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!WebAssetGet("nv-ui.js", &data, &size)) return rq->SendHtmlStatus("", 0, 500);
    return rq->SendAsset(reinterpret_cast<const char*>(data), static_cast<int>(size), "text/javascript",
                         WebAssetEtag("nv-ui.js").c_str());
  }
};

class WebKeepAliveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new CWebServer;
    ASSERT_EQ(0, server_->ListeningPortsText("127.0.0.1", 0, false));
    ASSERT_EQ(0, server_->Start());
    mg_server_port sp[2];
    ASSERT_GE(mg_get_server_ports(server_->Context(), 2, sp), 1);
    port_ = sp[0].port;
    server_->AddHandler("/api/json", &json_, kOpen);
    server_->AddHandler("/nv-ui.js", &asset_, kOpen);
    server_->AddHandler("/go", &json_, {WebRouteClass::kSession, 0xFFu, 0, 1024});  // no gate: redirect
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string Get(const std::string& uri, const std::string& extra = "") {
    return "GET " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }

  static CWebServer* server_;
  static int port_;
  static JsonRoute json_;
  static AssetRoute asset_;
};

CWebServer* WebKeepAliveTest::server_ = nullptr;
int WebKeepAliveTest::port_ = 0;
JsonRoute WebKeepAliveTest::json_;
AssetRoute WebKeepAliveTest::asset_;

TEST_F(WebKeepAliveTest, OneConnectionServesSeveralRequestsUntilTheClientAsksToClose) {
  CKeptConnection c(port_);
  ASSERT_TRUE(c.Open());
  const std::string requests[] = {Get("/api/json"), Get("/nv-ui.js"), Get("/go"), Get("/api/json/other"),
                                  "POST /api/json HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"};
  const int statuses[] = {200, 200, 302, 404, 200};
  for (int i = 0; i < 5; ++i) {
    nv_http_reply_t r = c.Exchange(requests[i]);
    ASSERT_EQ(statuses[i], r.status) << i;
    EXPECT_EQ("keep-alive", r.HeaderValue("Connection")) << i << "\n" << r.head;
  }
  nv_http_reply_t last = c.Exchange(Get("/api/json", "Connection: close\r\n"));
  EXPECT_EQ(200, last.status);
  EXPECT_EQ("close", last.HeaderValue("Connection"));
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(WebKeepAliveTest, AnswersSayCloseWhereTheConnectionCannotStay) {
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"HTTP/1.0 by default", "GET /api/json HTTP/1.0\r\nHost: x\r\n\r\n"},
      {"a body nobody read", "POST /missing HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde"},
  };
  for (const Case& k : cases) {
    CKeptConnection c(port_);
    ASSERT_TRUE(c.Open());
    nv_http_reply_t r = c.Exchange(k.request);
    EXPECT_NE(-1, r.status) << k.name;
    EXPECT_EQ("close", r.HeaderValue("Connection")) << k.name;
    EXPECT_TRUE(c.ClosedByServer()) << k.name;
  }
  CKeptConnection asked(port_);
  nv_http_reply_t r = asked.Exchange("GET /api/json HTTP/1.0\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n");
  EXPECT_EQ("keep-alive", r.HeaderValue("Connection"));
  EXPECT_EQ(200, asked.Exchange("GET /api/json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").status);
}

TEST_F(WebKeepAliveTest, AssetWithAMatchingEtagAnswers304WithoutABody) {
  const std::string etag = WebAssetEtag("nv-ui.js");
  ASSERT_FALSE(etag.empty());
  CKeptConnection c(port_);
  ASSERT_TRUE(c.Open());
  struct Case {
    std::string ifNoneMatch;
    int status;
  } cases[] = {
      {etag, 304},
      {"\"0000000000000000\", " + etag, 304},
      {"W/" + etag, 304},
      {"*", 304},
      {"\"0000000000000000\"", 200},
      {etag.substr(0, etag.size() - 2) + "\"", 200},
  };
  for (const Case& k : cases) {
    nv_http_reply_t r = c.Exchange(Get("/nv-ui.js", "If-None-Match: " + k.ifNoneMatch + "\r\n"));
    ASSERT_EQ(k.status, r.status) << k.ifNoneMatch;
    EXPECT_EQ(etag, r.HeaderValue("ETag")) << k.ifNoneMatch;
    EXPECT_EQ("public, max-age=31536000, immutable", r.HeaderValue("Cache-Control"));
    if (k.status == 304) {
      EXPECT_FALSE(r.HasHeader("Content-Length")) << r.head;
      EXPECT_TRUE(r.body.empty());
    } else {
      EXPECT_FALSE(r.body.empty());
    }
  }
  // The connection is still usable after the 304 answers.
  EXPECT_EQ(200, c.Exchange(Get("/api/json")).status);
}

}  // namespace
