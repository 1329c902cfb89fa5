// Sign-in over HTTPS on a real civetweb TLS listener: the cookie is
// "__Host-nvsid" with Secure, and on TLS connections only that name is read.
// openssl s_client is the peer; the certificate is a throwaway one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/web/access/signin_server.h"
#include "web/access/session.h"

using namespace signintest;

namespace {

std::string Shell(const std::string& cmd, int* code) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

class SigninHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = dbtest::TempDir("signin-https");
    ASSERT_FALSE(dir_.empty());
    const std::string d = dir_.string();
    int code = -1;
    const std::string gen = Shell("timeout 60 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                                  "-nodes -days 2 -subj /CN=127.0.0.1 -keyout " + d + "/key.pem -out " + d +
                                  "/cert.pem 2>&1 && cat " + d + "/cert.pem " + d + "/key.pem > " + d + "/web.pem",
                                  &code);
    ASSERT_EQ(0, code) << gen;
    db_ = std::make_unique<SchemaDb>("https");
    gDb = db_->get();
    gNow = 1700000000;
    db_->AddUser("boss", kPwHash, 1, "senior", 0);
    server_ = std::make_unique<SigninServer>(d + "/web.pem");
  }
  void TearDown() override {
    server_.reset();
    gDb = nullptr;
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // One request over TLS; the raw answer.
  std::string Send(const std::string& request) {
    const std::string file = (dir_ / "request.txt").string();
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(request.data(), 1, request.size(), f);
    fclose(f);
    int code = -1;
    return Shell("timeout 30 openssl s_client -quiet -ign_eof -connect 127.0.0.1:" + std::to_string(server_->port) +
                     " < " + file + " 2>/dev/null",
                 &code);
  }

  std::filesystem::path dir_;
  std::unique_ptr<SchemaDb> db_;
  std::unique_ptr<SigninServer> server_;
};

}  // namespace

TEST_F(SigninHttps, CookieIsHostPrefixedSecureAndOnlyThatNameIsRead) {
  const std::string body = "username=boss&password=pw";
  const std::string answer = Send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  const size_t at = answer.find("Set-Cookie: __Host-nvsid=");
  ASSERT_NE(std::string::npos, at) << answer;
  const std::string token = answer.substr(at + 25, 64);
  ASSERT_TRUE(IsSessionTokenText(token.c_str())) << answer;
  const std::string line = answer.substr(at, answer.find("\r\n", at) - at);
  EXPECT_EQ("Set-Cookie: __Host-nvsid=" + token + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=43200; Secure", line);

  const auto status = [&](const std::string& cookie) {
    const std::string r = Send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + cookie +
                               "\r\n\r\n");
    return r.substr(0, r.find("\r\n"));
  };
  EXPECT_EQ("HTTP/1.1 200 OK", status("__Host-nvsid=" + token));
  EXPECT_EQ("HTTP/1.1 401 Unauthorized", status("nvsid=" + token));
}
