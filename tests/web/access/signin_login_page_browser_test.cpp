// The login page in headless Chromium: served by the login controller with
// every embedded asset it links, it renders the form with no console
// messages. The test process moves into a network namespace of its own with
// only loopback first, so the browser can reach nothing but this server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/browser/chromium_console.h"
#include "tests/web/access/signin_server.h"

using namespace signintest;

namespace {

// Moves this thread into a new network namespace with loopback up; the
// destructor moves it back, so later tests of the same run see the host's.
struct LoopbackOnlyNamespace {
  LoopbackOnlyNamespace() : original(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {}
  ~LoopbackOnlyNamespace() {
    if (entered && original >= 0) {
      EXPECT_EQ(0, setns(original, CLONE_NEWNET));
    }
    if (original >= 0) close(original);
  }
  bool Enter(std::string* why);
  int original;
  bool entered = false;
};

bool LoopbackOnlyNamespace::Enter(std::string* why) {
  if (original < 0) {
    *why = "cannot open this process's network namespace";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    *why = "unshare(CLONE_NEWNET) failed (needs root)";
    return false;
  }
  entered = true;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) close(fd);
  if (!up) *why = "could not bring loopback up in the new namespace";
  return up;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Executable(const char* path) { return access(path, X_OK) == 0; }

}  // namespace

TEST(SigninLoginPageBrowser, RendersTheFormWithoutConsoleErrors) {
  const char* chromium = "/usr/bin/chromium";
  const char* ci = getenv("CI");
  const bool mustRun = ci && std::string(ci) == "true";
  if (!Executable(chromium)) {
    if (mustRun) FAIL() << "chromium is not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  std::string why;
  LoopbackOnlyNamespace netns;
  if (!netns.Enter(&why)) {
    if (mustRun) FAIL() << why;
    GTEST_SKIP() << why;
  }
  SchemaDb db("browser");
  gDb = db.get();
  auto server = std::make_unique<SigninServer>();
  const std::filesystem::path dir = dbtest::TempDir("chromium");
  ASSERT_FALSE(dir.empty());
  const std::string cmd =
      "timeout -k 5 90 " + std::string(chromium) +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
      " --disable-component-update --disable-sync --disable-dev-shm-usage --user-data-dir=" + (dir / "profile").string() +
      " --enable-logging=stderr --v=0 --virtual-time-budget=5000 --dump-dom http://127.0.0.1:" +
      std::to_string(server->port) + "/login?e=1 >" + (dir / "dom.html").string() + " 2>" + (dir / "stderr.txt").string();
  const int rc = system(cmd.c_str());
  const std::string dom = ReadAll(dir / "dom.html");
  const std::string err = ReadAll(dir / "stderr.txt");
  const std::vector<std::string> served = server->gated.AssetsServed();
  server.reset();  // its threads end before the namespace is left
  gDb = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  ASSERT_EQ(0, rc) << err;
  EXPECT_NE(std::string::npos, dom.find("id=\"login-form\"")) << dom;
  EXPECT_NE(std::string::npos, dom.find("id=\"login-submit\""));
  EXPECT_NE(std::string::npos, dom.find("<title>Sign in — Norvane</title>")) << dom.substr(0, 400);
  EXPECT_NE(std::string::npos, dom.find("Sign-in failed. Check the username and password."));
  // The page's style sheet, its fonts and the shared script came from the
  // embedded assets through the gate, without a session.
  for (const char* uri : {"/nv-monitor.css", "/nv-fonts.css", "/nv-ui.js"}) {
    EXPECT_NE(served.end(), std::find(served.begin(), served.end(), uri)) << uri;
  }
  EXPECT_EQ(std::vector<std::string>{}, nvtest::PageConsoleLines(err));
}
