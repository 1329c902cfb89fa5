// The built norvand -console on a fresh data home, in a loopback-only
// network namespace, with the norvand.cnf of the run command's first-config
// program (HTTPS on 8443): the console shows the one-time administrator
// password, curl signs in with it over HTTPS and reads the certificate
// status with the session cookie, and is refused without it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "norvand_fixture.h"

namespace {

namespace fs = std::filesystem;

class RunnerConsoleHttpsTest : public nvtest::NorvandFixture {
 protected:
  void TearDown() override {
    StopBounded();
    nvtest::NorvandFixture::TearDown();
  }

  // Runs a shell command; its standard output.
  static std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }

  // curl in norvand's network namespace against its HTTPS port: the body,
  // then a line with the status.
  std::string Curl(const std::string& args) const {
    return Shell("nsenter --net=/proc/" + std::to_string(pid_) +
                 "/ns/net timeout 30 curl -sS -k --max-time 20 -w '\\n%{http_code}' " + args +
                 " 2>&1");
  }
  std::string Jar() const { return (dir_ / "cookies").string(); }

  // Ctrl-C, then at most a minute for the stop before the process is killed.
  void StopBounded() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      nvtest::SleepMs(20);
    }
  }
};

TEST_F(RunnerConsoleHttpsTest, OneTimePasswordSignsInOverHttpsAndTheSessionReadsTheCertificateStatus) {
  const std::string firstConfig = (fs::path(NV_NORVAND_PATH).parent_path() / "norvand-firstconfig").string();
  const std::string wrote =
      Shell("NORVANE_ETC=" + (dir_ / "etc").string() + " timeout 60 " + firstConfig + " 2>&1");
  ASSERT_NE(std::string::npos, wrote.find("HTTPS port 8443")) << wrote;

  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  std::smatch m;
  const std::string out = Stdout();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("Console administrator created: user name (\\w+), password "
                                                   "([A-Za-z0-9]{20})\n")))
      << out;
  const std::string user = m[1].str(), password = m[2].str();

  const std::string base = "https://127.0.0.1:8443";
  EXPECT_EQ("{\"ok\":false,\"error\":\"auth\"}\n401", Curl(base + "/api/tls/status"));
  const std::string signIn =
      Curl("-c " + Jar() + " --data 'username=" + user + "&password=" + password + "' " + base + "/api/login");
  ASSERT_EQ("200", signIn.substr(signIn.rfind('\n') + 1)) << signIn;
  const std::string status = Curl("-b " + Jar() + " " + base + "/api/tls/status");
  EXPECT_EQ(0u, status.rfind("{\"ok\":true,\"present\":true,", 0)) << status;
  EXPECT_NE(std::string::npos, status.find("\"path\":\"" + (home_ / "certs" / "norvane-web.pem").string() + "\""))
      << status;
  EXPECT_NE(std::string::npos, status.find(",\"tls_rejected_hour\":")) << status;
  EXPECT_EQ("200", status.substr(status.rfind('\n') + 1)) << status;
  // A wrong password signs nobody in.
  const std::string wrong = Curl("--data 'username=" + user + "&password=not-it' " + base + "/api/login");
  EXPECT_EQ(std::string::npos, wrong.find("\"ok\":true")) << wrong;
}

}  // namespace
