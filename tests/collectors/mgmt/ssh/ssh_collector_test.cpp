// The SSH sensor: the reading of a command's output as a table, and the
// exchange against Debian's sshd started by the test inside a network
// namespace (loopback only) and a mount namespace of its own on
// 127.0.0.1:22, with throwaway host keys, a user key with a passphrase and
// a bind-mounted passwd/shadow adding one test user. The data home is a
// throwaway machine layout, so ssh_known_hosts and ssh_keys/ are the test's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collectors/mgmt/ssh/ssh_collector.h"
#include "collectors/mgmt/ssh/ssh_credential_test.h"
#include "collectors/mgmt/ssh/ssh_session.h"
#include "poll/collect/settings/first_number.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "platform/host/monotonic_clock.h"
#include "poll/collect/collect_job.h"
#include "poll/collect/collect_note.h"
#include "service/net/socket_helpers.h"
#include "tests/collectors/mgmt/sql/script_peer.h"
#include "tests/service/data_home_env.h"
#include "tests/service/netns_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(FirstNumberInText, Table) {
  struct Case {
    const char* text;
    bool found;
    double value;
  };
  const Case cases[] = {
      {"0.42 0.30 0.25 1/123 4567", true, 0.42},
      {"load is -7 now", true, -7},
      {"abc-7", true, -7},
      {"x.5 y", true, 0.5},
      {"+3 apples", true, 3},
      {"- 4", true, 4},
      {"-.5", true, 0.5},
      {"0x1A", true, 0},
      {"1e999 then 5", false, 0},
      {"1e3 ms", true, 1000},
      {"inf nan", false, 0},
      {"no digit here", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(c.found, FirstNumberInText(c.text, &v)) << c.text;
    if (c.found) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Collected {
  int rc = -2;
  double value = 0;
  std::string reason;
};

Collected Collect(const std::string& cfg, const std::string& user, const std::string& password, int timeoutMs = 8000) {
  CollectJob job;
  job.method = "ssh";
  job.address = "127.0.0.1";
  job.cfg = cfg;
  job.ssh_user = user;
  job.ssh_pass = password;
  SshCollectorOptions options{timeoutMs, "", ""};
  std::vector<nv_reading_t> out;
  ClearCollectNote();
  Collected c;
  c.rc = CollectSsh(&options, job, &out);
  if (c.rc == 0 && out.size() == 1) c.value = out[0].value;
  c.reason = PublishedCollectNote().reason;
  return c;
}

class SshSensor : public DataHomeEnvTest {};

TEST_F(SshSensor, SilentServerFailsAfterTheStepTimeOut) {
  fs::create_directories(DefaultHome());
  CScriptPeer silent;
  std::string output, why;
  int status = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, SshRunCommand(silent.Port(), "127.0.0.1", 800, "u", "p", "", "true", &output, &status, &why));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(std::string::npos, why.find("did not answer the handshake in time")) << why;
  EXPECT_GE(ms, 750);
  EXPECT_LT(ms, 15000);
  EXPECT_EQ(-1, status);
}

TEST_F(SshSensor, KeyFilesComeOnlyFromSshKeys) {
  const fs::path keys = fs::path(DefaultHome()) / "ssh_keys";
  fs::create_directories(keys);
  std::ofstream(Root() + "/elsewhere") << "key";
  fs::create_symlink(Root() + "/elsewhere", keys / "linked");
  fs::create_directories(keys / "folder");
  std::ofstream(keys / "big") << std::string(70 * 1024, 'k');
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"../elsewhere", "plain file name"}, {"a/b", "plain file name"}, {".hidden", "plain file name"},
      {"linked", "symbolic link"},         {"missing", "not in the data home"}, {"folder", "regular file"},
      {"big", "64 KiB"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_TRUE(SshReadKeyFile(c.name, &why).empty()) << c.name;
    EXPECT_NE(std::string::npos, why.find(c.reason)) << c.name << ": " << why;
    const Collected k = Collect(std::string("keyfile=") + c.name + ";command=true", "u", "p");
    EXPECT_EQ(-1, k.rc);
    EXPECT_NE(std::string::npos, k.reason.find(c.reason)) << k.reason;
  }
}

// The shell that starts one sshd with the given host key inside a mount
// namespace of its own (for /run/sshd and the test user).
void WriteSshdScripts(const fs::path& dir, const std::string& password) {
  const std::string d = dir.string();
  std::ofstream prepare(dir / "prepare.sh");
  prepare << "set -e; d='" << d << "'\n"
          << "ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey_a\"\n"
          << "ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey_b\"\n"
          << "ssh-keygen -q -t ed25519 -N 'key-phrase' -f \"$d/userkey\"\n"
          << "cp \"$d/userkey.pub\" \"$d/authorized_keys\"; chmod 644 \"$d/authorized_keys\"\n"
          << "cp /etc/passwd \"$d/passwd\"; cp /etc/shadow \"$d/shadow\"\n"
          << "echo 'nvsshtest:x:4242:4242::/tmp:/bin/sh' >> \"$d/passwd\"\n"
          << "echo \"nvsshtest:$(openssl passwd -6 '" << password << "'):19000:0:99999:7:::\" >> \"$d/shadow\"\n"
          << "for k in a b; do printf 'Port 22\\nListenAddress 127.0.0.1\\nHostKey %s/hostkey_%s\\nUsePAM no\\n"
             "PasswordAuthentication yes\\nPubkeyAuthentication yes\\nAuthorizedKeysFile %s/authorized_keys\\n"
             "KbdInteractiveAuthentication no\\nPermitRootLogin no\\nStrictModes no\\nPidFile %s/sshd_%s.pid\\n"
             "LogLevel VERBOSE\\n' \"$d\" $k \"$d\" \"$d\" $k > \"$d/sshd_$k.conf\"; done\n";
  std::ofstream start(dir / "start.sh");
  start << "d='" << d << "'; k=$1\n"
        << "exec unshare -m --propagation private sh -c \"mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && "
           "mount --bind $d/passwd /etc/passwd && mount --bind $d/shadow /etc/shadow && "
           "exec /usr/sbin/sshd -f $d/sshd_$k.conf -E $d/sshd_$k.log\"\n";
}

bool WaitForPort(bool open) {
  const int64_t until = static_cast<int64_t>(MonotonicMs()) + 60000;
  while (static_cast<int64_t>(MonotonicMs()) < until) {
    if ((TcpPortProbe("127.0.0.1", 22, 1000) == 1) == open) return true;
    poll(nullptr, 0, 100);
  }
  return false;
}

void StopSshd(const fs::path& dir, const char* which) {
  std::ifstream pid(dir / (std::string("sshd_") + which + ".pid"));
  long sshd = 0;
  if (pid >> sshd && sshd > 1) kill(static_cast<pid_t>(sshd), SIGTERM);
}

TEST_F(SshSensor, CommandsKeysAndPinnedHostKeysAgainstSshd) {
  if (access("/usr/sbin/sshd", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/sbin/sshd (scripts/packages/test/ssh.txt)");
  const fs::path dir = fs::path(Root()) / "sshd";
  fs::create_directories(dir);
  fs::create_directories(fs::path(DefaultHome()) / "ssh_keys");
  const std::string password = "pw-" + std::to_string(getpid()) + "-Ok";
  WriteSshdScripts(dir, password);
  struct Row {
    std::string cfg;
    int rc;
    double value;
  };
  const std::vector<Row> rows = {
      {"command=echo 0.42 0.30 0.25", 0, 0.42},
      {"command=echo load-7 then 8", 0, -7},
      {"command=echo x.5", 0, 0.5},
      {"metric=exit_code;command=echo 12 13; exit 2", 0, 2},
      {"command=echo none", -1, 0},
      {"port=22;command=echo 5;metric=exit_code", 0, 0},  // a key after command= is part of the command
  };
  struct Seen {
    bool up = false, upB = false;
    std::vector<Collected> rows;
    Collected latency, key, wrongPhrase, changed;
    std::string big, bigWhy;
    int bigRc = -2;
    CredentialTestResult test;
    size_t logBefore = 0;
  } seen;
  std::ofstream(fs::path(DefaultHome()) / "ssh_keys" / "placeholder");
  std::string why;
  const std::string d = dir.string();
  ASSERT_TRUE(RunInPrivateNetns("sh " + d + "/prepare.sh >" + d + "/prepare.log 2>&1 && sh " + d + "/start.sh a", [&] {
    seen.up = WaitForPort(true);
    if (!seen.up) return;
    for (const Row& r : rows) seen.rows.push_back(Collect(r.cfg, "nvsshtest", password));
    seen.latency = Collect("metric=latency;command=true", "nvsshtest", password);
    fs::copy_file(d + "/userkey", fs::path(DefaultHome()) / "ssh_keys" / "id_nv");
    seen.key = Collect("keyfile=id_nv;command=echo 31", "nvsshtest", "key-phrase");
    seen.wrongPhrase = Collect("keyfile=id_nv;command=echo 31", "nvsshtest", "not-the-phrase");
    int status = -1;
    seen.bigRc = SshRunCommand(22, "127.0.0.1", 8000, "nvsshtest", password, "",
                               "head -c 1000000 /dev/zero | tr '\\000' a", &seen.big, &status, &seen.bigWhy);
    // Another server with another host key on the same address and port.
    StopSshd(dir, "a");
    if (!WaitForPort(false)) return;
    if (system(("sh " + d + "/start.sh b").c_str()) != 0) return;
    seen.upB = WaitForPort(true);
    if (!seen.upB) return;
    seen.changed = Collect("command=echo 1", "nvsshtest", password);
    UserCredential cred;
    cred.user = "nvsshtest";
    cred.password = password;
    TestSshConnection("127.0.0.1", cred, &seen.test);
    StopSshd(dir, "b");
  }, &why)) << why;
  StopSshd(dir, "a");
  StopSshd(dir, "b");
  const std::string logA = ReadAll(dir / "sshd_a.log");
  const std::string logB = ReadAll(dir / "sshd_b.log");
  ASSERT_TRUE(seen.up) << ReadAll(dir / "prepare.log") << logA;
  ASSERT_EQ(rows.size(), seen.rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rc, seen.rows[i].rc) << rows[i].cfg << ": " << seen.rows[i].reason;
    if (rows[i].rc == 0) {
      EXPECT_EQ(rows[i].value, seen.rows[i].value) << rows[i].cfg;
    }
  }
  EXPECT_NE(std::string::npos, seen.rows[4].reason.find("no number")) << seen.rows[4].reason;
  EXPECT_EQ(0, seen.latency.rc) << seen.latency.reason;
  EXPECT_GT(seen.latency.value, 0.0);
  EXPECT_EQ(0, seen.key.rc) << seen.key.reason << "\n" << logA;
  EXPECT_EQ(31.0, seen.key.value);
  EXPECT_EQ(-1, seen.wrongPhrase.rc);
  EXPECT_EQ(0, seen.bigRc) << seen.bigWhy;
  EXPECT_GE(seen.big.size(), 65536u);
  EXPECT_LE(seen.big.size(), 67583u);
  // The first login recorded the key, privately, as "[host]:port".
  const fs::path known = fs::path(DefaultHome()) / "ssh_known_hosts";
  struct stat st {};
  ASSERT_EQ(0, stat(known.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string knownText = ReadAll(known);
  EXPECT_EQ(0u, knownText.find("[127.0.0.1]:22 ssh-ed25519 ")) << knownText;
  EXPECT_EQ(knownText.find('\n'), knownText.size() - 1) << "one line: " << knownText;
  // The second key fails before any authentication.
  ASSERT_TRUE(seen.upB) << logB;
  EXPECT_EQ(-1, seen.changed.rc);
  EXPECT_NE(std::string::npos, seen.changed.reason.find("the SSH host key of 127.0.0.1:22 changed (now SHA256:"))
      << seen.changed.reason;
  EXPECT_NE(std::string::npos, seen.changed.reason.find("remove its line from ssh_known_hosts"));
  EXPECT_EQ(std::string::npos, seen.changed.reason.find(password));
  EXPECT_EQ("host_key_changed", seen.test.status) << seen.test.message;
  EXPECT_FALSE(seen.test.ok);
  EXPECT_EQ(std::string::npos, logB.find("password for")) << logB;
  EXPECT_EQ(std::string::npos, logB.find("Accepted")) << logB;
  EXPECT_EQ(knownText, ReadAll(known));
}

}  // namespace
