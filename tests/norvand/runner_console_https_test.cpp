// The built norvand -console on a fresh data home, in a loopback-only
// network namespace, with the norvand.cnf of the run command's first-config
// program (HTTPS on 8443): the console shows the one-time administrator
// password, curl signs in with it over HTTPS and reads the certificate
// status with the session cookie, and is refused without it; headless
// Chromium in the same namespace renders the sign-in page without console
// messages and, given the session cookie through its DevTools pipe, shows
// the certificate status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "tests/browser/chromium_console.h"
#include "tests/norvand/norvand_fixture.h"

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

// Chromium driven through its DevTools protocol over --remote-debugging-pipe
// inside a network namespace: commands go to the browser's descriptor 3,
// answers come from its descriptor 4, each a JSON text ended by a NUL. Every
// read is bounded; the browser runs under timeout and is killed at the end.
class CChromiumPipe {
 public:
  CChromiumPipe(pid_t namespacePid, const fs::path& profile, const fs::path& errFile) {
    int toBrowser[2], fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return;
    const std::string cmd = "exec nsenter --net=/proc/" + std::to_string(namespacePid) +
                            "/ns/net timeout -k 5 90 " + std::string(kChromium) + " " + ChromiumFlags(profile) +
                            " --remote-debugging-pipe about:blank 2>" + errFile.string() + " >/dev/null";
    pid_ = fork();
    if (pid_ == 0) {
      const int in = fcntl(toBrowser[0], F_DUPFD, 10), out = fcntl(fromBrowser[1], F_DUPFD, 10);
      if (in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4) _exit(126);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toBrowser[0]);
    close(fromBrowser[1]);
    to_ = toBrowser[1];
    from_ = fromBrowser[0];
  }
  ~CChromiumPipe() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Sends one command; its answer, or "" when none came within 20 s.
  std::string Call(const std::string& method, const std::string& params, const std::string& session = "") {
    const int id = nextId_++;
    std::string msg = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (!session.empty()) msg += ",\"sessionId\":\"" + session + "\"";
    msg += "}";
    msg.push_back('\0');
    if (to_ < 0 || write(to_, msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) return "";
    const std::string want = "{\"id\":" + std::to_string(id) + ",";
    for (int round = 0; round < 200; ++round) {
      size_t end;
      while ((end = pending_.find('\0')) != std::string::npos) {
        std::string one = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (one.rfind(want, 0) == 0) return one;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
    return "";
  }

  // The text of a string member of an answer ("" when absent).
  static std::string Member(const std::string& answer, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const size_t at = answer.find(key);
    if (at == std::string::npos) return "";
    size_t end = at + key.size();
    while (end < answer.size() && answer[end] != '"') end += answer[end] == '\\' ? 2 : 1;
    return answer.substr(at + key.size(), end - at - key.size());
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int nextId_ = 1;
  std::string pending_;
};

// The session token curl keeps for the HTTPS cookie in its jar.
std::string JarToken(const fs::path& jar) {
  std::istringstream in(nvtest::Slurp(jar));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("\t__Host-nvsid\t");
    if (at != std::string::npos) return line.substr(at + 14);
  }
  return "";
}

class RunnerConsoleHttpsTest : public nvtest::NorvandFixture {
 protected:
  void TearDown() override {
    StopBounded();
    nvtest::NorvandFixture::TearDown();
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
  std::string user, password;
  ASSERT_TRUE(ConsoleAdministrator(&user, &password)) << Stdout();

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
  EXPECT_EQ(std::vector<std::string>{}, nvtest::PageConsoleLines(err));
  const std::string log = Log();
  for (const char* asset : {"[req] ", " 200 GET /nv-monitor.css", " 200 GET /nv-ui.js", " 200 GET /nv-login.js"})
    EXPECT_NE(std::string::npos, (Stdout() + log).find(asset)) << asset << "\n" << Stdout();

  // A signed-in page: the browser given curl's session cookie reads the
  // certificate status.
  const std::string token = JarToken(Jar());
  ASSERT_EQ(64u, token.size()) << nvtest::Slurp(Jar());
  CChromiumPipe browser(pid_, dir_ / "chromium-cdp", dir_ / "cdp.err");
  const std::string set = browser.Call("Storage.setCookies", "{\"cookies\":[{\"name\":\"__Host-nvsid\",\"value\":\"" +
                                                                 token + "\",\"url\":\"" + base +
                                                                 "/\",\"secure\":true,\"httpOnly\":true}]}");
  ASSERT_NE(std::string::npos, set.find("\"result\"")) << set << nvtest::Slurp(dir_ / "cdp.err");
  const std::string created = browser.Call("Target.createTarget", "{\"url\":\"" + base + "/api/tls/status\"}");
  const std::string target = CChromiumPipe::Member(created, "targetId");
  ASSERT_FALSE(target.empty()) << nvtest::Slurp(dir_ / "cdp.err");
  const std::string session = CChromiumPipe::Member(
      browser.Call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}"), "sessionId");
  ASSERT_FALSE(session.empty());
  const std::string loaded = base + "/api/tls/status|complete|";
  std::string text;
  for (int i = 0; i < 900 && text.find(loaded) != 0; ++i) {  // outer limit 90 s, the browser's own
    text = CChromiumPipe::Member(browser.Call("Runtime.evaluate",
                                              "{\"expression\":\"location.href + '|' + document.readyState + '|' + "
                                              "document.body.innerText\",\"returnByValue\":true}",
                                              session),
                                 "value");
    if (text.find(loaded) != 0) nvtest::SleepMs(100);
  }
  EXPECT_EQ(0u, text.find(loaded + "{\\\"ok\\\":true,\\\"present\\\":true,")) << text;
  browser.Call("Browser.close", "{}");
}

TEST_F(RunnerConsoleHttpsTest, DefaultCertificateOfAnotherAccountIsSetAsideAtTheStart) {
  if (geteuid() != 0) {
    if (MustRun()) FAIL() << "needs root to chown";
    GTEST_SKIP() << "needs root to chown";
  }
  const std::string firstConfig = (fs::path(NV_NORVAND_PATH).parent_path() / "norvand-firstconfig").string();
  ASSERT_NE(std::string::npos,
            Shell("NORVANE_ETC=" + (dir_ / "etc").string() + " timeout 60 " + firstConfig).find("HTTPS port 8443"));
  const fs::path certs = home_ / "certs";
  fs::create_directories(certs);
  const std::string pem = (certs / "norvane-web.pem").string();
  Shell("cd " + certs.string() + " && timeout 60 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-subj /CN=foreign.example -days 30 -keyout k.pem -out c.pem 2>/dev/null && cat k.pem c.pem > " + pem +
        " && rm k.pem c.pem && chown 4242:0 " + pem);
  ASSERT_TRUE(fs::exists(pem));

  Start({"-console"});
  ASSERT_TRUE(WaitForStdout("Successfully started Web interface")) << Stdout();
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("was not written by this server (it is owned by uid 4242")) << log;
  const std::string served = Curl("-v -o /dev/null https://127.0.0.1:8443/login");
  EXPECT_NE(std::string::npos, served.find("subject: CN=")) << served;
  EXPECT_EQ(std::string::npos, served.find("foreign.example")) << served;
}

}  // namespace
