// The built norvand -console on a fresh data home, in a loopback-only
// network namespace, with the norvand.cnf of the run command's first-config
// program (HTTPS on 8443): the console shows the one-time administrator
// password, curl signs in with it over HTTPS and reads the certificate
// status with the session cookie, and is refused without it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "norvand_fixture.h"

namespace {

namespace fs = std::filesystem;

const char kChromium[] = "/usr/bin/chromium";

bool Executable(const char* path) { return access(path, X_OK) == 0; }
bool MustRun() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

// Headless, offline, with a profile of its own and the self-signed
// certificate accepted.
std::string ChromiumFlags(const fs::path& profile) {
  return "--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
         "--disable-component-update --disable-sync --disable-dev-shm-usage --ignore-certificate-errors "
         "--user-data-dir=" +
         profile.string();
}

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

  // The sign-in page in headless Chromium, in the same namespace: rendered
  // with every asset it links and no console messages.
  if (!Executable(kChromium)) {
    if (MustRun()) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  const fs::path profile = dir_ / "chromium";
  const int rc = system(("nsenter --net=/proc/" + std::to_string(pid_) + "/ns/net timeout -k 5 90 " +
                         std::string(kChromium) + " " + ChromiumFlags(profile) +
                         " --enable-logging=stderr --v=0 --virtual-time-budget=5000 --dump-dom " + base + "/login >" +
                         (dir_ / "dom.html").string() + " 2>" + (dir_ / "chromium.err").string())
                            .c_str());
  const std::string dom = nvtest::Slurp(dir_ / "dom.html");
  const std::string err = nvtest::Slurp(dir_ / "chromium.err");
  ASSERT_EQ(0, rc) << err;
  EXPECT_NE(std::string::npos, dom.find("id=\"login-form\"")) << dom;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(std::string::npos, line.find("CONSOLE")) << line;
  const std::string log = Log();
  for (const char* asset : {"[req] ", " 200 GET /nv-monitor.css", " 200 GET /nv-ui.js", " 200 GET /nv-login.js"})
    EXPECT_NE(std::string::npos, (Stdout() + log).find(asset)) << asset << "\n" << Stdout();
}

}  // namespace
