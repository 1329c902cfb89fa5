// The civetweb build serves HTTPS with OpenSSL 3: TLS 1.2 handshakes and
// answers requests, TLS 1.1 is refused. Uses a throwaway self-signed
// certificate made with the openssl command and its s_client as the peer.
#include <civetweb.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "web/server/controller.h"
#include "web/server/web_request.h"
#include "web/server/web_server.h"

namespace {

struct nv_cmd_result_t {
  int exitCode = -1;
  std::string out;
};

nv_cmd_result_t RunShell(const std::string& cmd) {
  nv_cmd_result_t r;
  FILE* p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::mutex gMu;
std::vector<std::string> gServerLines;
void Capture(int, const char* text) {
  std::lock_guard<std::mutex> lock(gMu);
  gServerLines.push_back(text);
}

class HelloController : public CWGUIModelViewController {
 public:
  int ProcessInput(CWebRequest* rq) override {
    rq->SendJson("{\"tls\":true}", 12);
    return 0;
  }
};

class WebHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nv-web-https-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    std::string pem = dir_ + "/web.pem";
    nv_cmd_result_t gen = RunShell(
        "timeout 60 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir_ +
        "/key.pem -out " + dir_ + "/cert.pem && cat " + dir_ + "/cert.pem " + dir_ + "/key.pem > " + pem);
    ASSERT_EQ(0, gen.exitCode) << gen.out;
    ASSERT_EQ(0, server_.ListeningPortsText("127.0.0.1", 0, true));
    ASSERT_EQ(0, server_.SetCertificatePath(pem.c_str()));
    server_.SetMessageCallback(Capture);
    ASSERT_EQ(0, server_.Start());
    mg_server_port sp[2];
    ASSERT_GE(mg_get_server_ports(server_.Context(), 2, sp), 1);
    ASSERT_EQ(1, sp[0].is_ssl);
    port_ = sp[0].port;
    server_.AddHandler("/api/hello", &hello_, {WebRouteClass::kPublic, 0xFFu, 0, kWebUploadBodyMax});
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  std::string Client(const std::string& args, const std::string& input) {
    return "printf '" + input + "' | timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
           " " + args;
  }

  std::string dir_;
  CWebServer server_;
  HelloController hello_;
  int port_ = 0;
};

TEST_F(WebHttpsTest, Tls12HandshakesAndAnswersARequest) {
  nv_cmd_result_t r = RunShell(Client("-tls1_2 -quiet -ign_eof",
                                      "GET /api/hello HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n"));
  EXPECT_EQ(0, r.exitCode) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("HTTP/1.1 200 OK")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("{\"tls\":true}")) << r.out;
}

TEST_F(WebHttpsTest, Tls11IsRefused) {
  nv_cmd_result_t ok = RunShell(Client("-tls1_2 -brief", ""));
  EXPECT_NE(std::string::npos, ok.out.find("TLSv1.2")) << ok.out;
  nv_cmd_result_t r = RunShell(Client("-tls1_1 -cipher DEFAULT@SECLEVEL=0 -brief", ""));
  EXPECT_NE(0, r.exitCode) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Protocol version: TLSv1.1")) << r.out;
  server_.Stop();  // every connection is closed and logged
  // The server itself saw the TLS 1.1 hello and refused it.
  std::lock_guard<std::mutex> lock(gMu);
  bool refused = false;
  for (const std::string& l : gServerLines) refused |= l.find("unsupported protocol") != std::string::npos;
  EXPECT_TRUE(refused);
}

}  // namespace
