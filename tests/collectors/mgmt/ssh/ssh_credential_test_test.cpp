// The SSH credential test against Debian's sshd, started inside a network
// namespace of the test's (loopback only) and a mount namespace of its own on
// 127.0.0.1:22, with a throwaway host key and a bind-mounted passwd/shadow
// that add one test user: no host account or host key is touched.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "collectors/mgmt/ssh/ssh_credential_test.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/socket_helpers.h"
#include "tests/service/netns_fixture.h"

namespace {

namespace fs = std::filesystem;

UserCredential User(const std::string& user, const std::string& password) {
  UserCredential c;
  c.user = user;
  c.password = password;
  return c;
}

// The shell that prepares the peer inside the namespace.
std::string SshdSetup(const fs::path& dir, const std::string& password) {
  const std::string d = dir.string();
  return "set -e; d='" + d + "'; ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey\"; "
         "cp /etc/passwd \"$d/passwd\"; cp /etc/shadow \"$d/shadow\"; "
         "echo 'nvsshtest:x:4242:4242::/tmp:/bin/sh' >> \"$d/passwd\"; "
         "echo \"nvsshtest:$(openssl passwd -6 '" + password + "'):19000:0:99999:7:::\" >> \"$d/shadow\"; "
         "printf 'Port 22\\nListenAddress 127.0.0.1\\nHostKey %s/hostkey\\nUsePAM no\\nPasswordAuthentication yes\\n"
         "KbdInteractiveAuthentication no\\nPermitRootLogin no\\nStrictModes no\\nPidFile %s/sshd.pid\\n' "
         "\"$d\" \"$d\" > \"$d/sshd_config\"; "
         "unshare -m --propagation private sh -c \"mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && "
         "mount --bind $d/passwd /etc/passwd && mount --bind $d/shadow /etc/shadow && "
         "exec /usr/sbin/sshd -f $d/sshd_config -E $d/sshd.log\"";
}

bool WaitForPort22() {
  const int64_t until = static_cast<int64_t>(MonotonicMs()) + 60000;
  while (static_cast<int64_t>(MonotonicMs()) < until) {
    CredentialTestResult r;
    TestSshConnection("127.0.0.1", User("nobody-here", "x"), &r);
    if (r.status != "no_response" || r.message != "port 22 unreachable") return true;
    poll(nullptr, 0, 100);
  }
  return false;
}

// A verdict of the sshd once it listens. Each SSH step has 3 s; on a busy
// machine sshd (a process started per connection) can take longer to greet,
// which is "no_response", never a login verdict: such a try is made again.
void TestOnceAnswered(const std::string& host, const UserCredential& cred, CredentialTestResult* out) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    TestSshConnection(host, cred, out);
    if (out->status != "no_response") return;
  }
}

TEST(SshCredentialTest, VerdictsAgainstSshdInANamespace) {
  if (access("/usr/sbin/sshd", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/sbin/sshd (scripts/packages/test/ssh.txt)");
  const fs::path dir = fs::temp_directory_path() / ("nv.sshtest." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string password = "pw-" + std::to_string(getpid()) + "-Ok";
  struct Seen {
    CredentialTestResult before, ok, wrong, unknown, empty;
    bool up = false;
  } seen;
  std::string why;
  // Before sshd starts: nothing listens on port 22 in the namespace.
  const bool ran = RunInPrivateNetns("", [&] { TestSshConnection("127.0.0.1", User("a", "b"), &seen.before); }, &why);
  if (!ran) NV_SKIP_OR_FAIL(why);
  ASSERT_TRUE(RunInPrivateNetns(SshdSetup(dir, password), [&] {
    seen.up = WaitForPort22();
    if (!seen.up) return;
    TestOnceAnswered("127.0.0.1", User("nvsshtest", password), &seen.ok);
    TestOnceAnswered("127.0.0.1", User("nvsshtest", "wrong"), &seen.wrong);
    TestOnceAnswered("localhost", User("no-such-user", password), &seen.unknown);
    TestSshConnection("", User("nvsshtest", password), &seen.empty);
  }, &why)) << why;
  std::ifstream pid(dir / "sshd.pid");
  long sshd = 0;
  if (pid >> sshd && sshd > 1) kill(static_cast<pid_t>(sshd), SIGTERM);
  std::ifstream log(dir / "sshd.log");
  const std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ("no_response", seen.before.status);
  EXPECT_EQ("port 22 unreachable", seen.before.message);
  ASSERT_TRUE(seen.up) << logText;
  EXPECT_TRUE(seen.ok.ok) << seen.ok.message << "\n" << logText;
  EXPECT_EQ("ok", seen.ok.status) << seen.ok.message;
  EXPECT_EQ("authenticated", seen.ok.message);
  EXPECT_EQ("auth_failed", seen.wrong.status) << seen.wrong.message;
  EXPECT_EQ("server refused the login", seen.wrong.message);
  EXPECT_EQ("auth_failed", seen.unknown.status) << seen.unknown.message;
  EXPECT_EQ("no host address", seen.empty.message);
  CredentialTestResult unresolved;
  TestSshConnection("no-such-host.invalid", User("a", "b"), &unresolved);
  EXPECT_EQ("unresolvable host", unresolved.message);
  fs::remove_all(dir);
}

}  // namespace
