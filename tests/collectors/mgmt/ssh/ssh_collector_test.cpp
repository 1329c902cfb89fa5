// The SSH sensor: the reading of a command's output as a table, and the
// exchange against Debian's sshd started by the test inside a network
// namespace (loopback only) and a mount namespace of its own on
// 127.0.0.1:22, with throwaway host keys, a user key with a passphrase and
// a bind-mounted passwd/shadow adding one test user; commands that do not end
// also through the poll pool, beside another sensor of the device, and a
// scripted server that dribbles its greeting. The data home is a throwaway
// machine layout, so ssh_known_hosts and ssh_keys/ are the test's.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collectors/mgmt/ssh/ssh_collector.h"
#include "collectors/mgmt/ssh/ssh_credential_test.h"
#include "collectors/mgmt/ssh/ssh_key_file.h"
#include "collectors/mgmt/ssh/ssh_session.h"
#include "collect/settings/first_number.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"
#include "platform/host/monotonic_clock.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collector_registry.h"
#include "collect/results/poll_result.h"
#include "collect/results/poll_timing.h"
#include "collect/run_collector_in_budget.h"
#include "poll/pool/poll_pool.h"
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

// CPU time of the calling thread and wall time, in ms.
struct ThreadClock {
  static double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  }
  double cpu0 = CpuMs();
  int64_t wall0 = static_cast<int64_t>(MonotonicMs());
  double Cpu() const { return CpuMs() - cpu0; }
  int64_t Wall() const { return static_cast<int64_t>(MonotonicMs()) - wall0; }
};

class SshSensor : public DataHomeEnvTest {};

// A server that sends its greeting a byte every 100 ms and never ends it:
// the sensor, run as the poll engine runs it (a collection deadline and its
// wait budget), fails after its time-out, having waited rather than spun.
TEST_F(SshSensor, AServerThatDribblesItsGreetingEndsAtTheTimeOutWithoutSpinning) {
  fs::create_directories(DefaultHome());
  std::atomic<bool> done{false};
  CScriptPeer dribbler([&](int fd) {
    const std::string greeting = "SSH-2.0-";
    CScriptPeer::Write(fd, greeting);
    for (int i = 0; i < 240 && !done.load(); ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        char b[256];
        if (recv(fd, b, sizeof b, MSG_DONTWAIT) == 0) return;
      }
      CScriptPeer::Write(fd, "x");
    }
  });
  CollectJob job;
  job.method = "ssh";
  job.address = "127.0.0.1";
  job.cfg = "port=" + std::to_string(dribbler.Port()) + ";command=true";
  job.ssh_user = "u";
  job.ssh_pass = "p";
  SshCollectorOptions options{2000, "", ""};
  std::vector<nv_reading_t> out;
  ClearCollectNote();
  BeginCollectContext(nullptr, CollectNowMs() + 58000, -1);
  const ThreadClock clock;
  const int rc = RunCollectorInBudget(CollectSsh, &options, job, &out);
  const int64_t ms = clock.Wall();
  const double cpu = clock.Cpu();
  EndCollectContext();
  done = true;
  EXPECT_EQ(-1, rc);
  EXPECT_NE(std::string::npos, PublishedCollectNote().reason.find("did not answer the handshake in time"))
      << PublishedCollectNote().reason;
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 12000);  // cut at its 2 s, with room for a loaded machine; uncut, the dribble runs 24 s
  EXPECT_LT(cpu, ms * 0.01) << cpu << " ms of CPU in " << ms << " ms";
}

TEST_F(SshSensor, SilentServerFailsAfterTheStepTimeOut) {
  fs::create_directories(DefaultHome());
  CScriptPeer silent;
  ssh_command_request_t request;
  request.host = "127.0.0.1";
  request.port = silent.Port();
  request.timeoutMs = 800;
  request.user = "u";
  request.password = "p";
  request.command = "true";
  ssh_command_result_t result;
  result.exitStatus = 0;
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, SshRunCommand(request, &result, &why));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(std::string::npos, why.find("did not answer the handshake in time")) << why;
  EXPECT_GE(ms, 750);
  EXPECT_LT(ms, 15000);
  EXPECT_EQ(-1, result.exitStatus);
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

// Commands whose output cannot be a reading, with the reason each gives.
struct Refusal {
  const char* command;
  const char* reason;
};
const Refusal kRefusals[] = {
    {"yes 7", "The command at 127.0.0.1:22 printed more than 64 KiB, more than the sensor reads; its first line was "
              "\"7\"."},
    {"yes", "The command at 127.0.0.1:22 printed more than 64 KiB, more than the sensor reads; its first line was "
            "\"y\"."},
    {"echo 7; kill -KILL $$", "The command at 127.0.0.1:22 was ended by the signal KILL."},
};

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
    Collected latency, key, wrongPhrase, wrongPassword, stopped, changed;
    std::vector<Collected> refused;
    ssh_command_result_t big;
    std::string bigWhy;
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
    seen.wrongPassword = Collect("command=echo 1", "nvsshtest", "not-" + password);
    for (const Refusal& r : kRefusals)
      seen.refused.push_back(Collect(std::string("command=") + r.command, "nvsshtest", password));
    ssh_command_request_t big;
    big.host = "127.0.0.1";
    big.user = "nvsshtest";
    big.password = password;
    big.command = "head -c 1000000 /dev/zero | tr '\\000' a";
    seen.big.exitStatus = -2;
    seen.bigRc = SshRunCommand(big, &seen.big, &seen.bigWhy);
    // Another server with another host key on the same address and port.
    StopSshd(dir, "a");
    if (!WaitForPort(false)) return;
    seen.stopped = Collect("command=echo 1", "nvsshtest", password);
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
  // Each failure says its own reason, and no password.
  const struct {
    const Collected& seen;
    const char* reason;
  } failures[] = {
      {seen.wrongPhrase, "The key file id_nv could not be used: the passphrase (the SSH password) is wrong"},
      {seen.wrongPassword, "The SSH server at 127.0.0.1:22 refused the login: the user name or the password is wrong."},
      {seen.stopped, "Refused: 127.0.0.1 (TCP port 22) refused the connection; nothing listens on that port"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(-1, f.seen.rc);
    EXPECT_EQ(0u, f.seen.reason.find(f.reason)) << f.seen.reason;
    EXPECT_EQ(std::string::npos, f.seen.reason.find(password));
    EXPECT_EQ(std::string::npos, f.seen.reason.find("key-phrase"));
  }
  // Output past what is kept, and a command that ended without an exit
  // status, read as no value: each says so.
  ASSERT_EQ(std::size(kRefusals), seen.refused.size());
  for (size_t i = 0; i < seen.refused.size(); ++i) {
    EXPECT_EQ(-1, seen.refused[i].rc) << kRefusals[i].command << " read " << seen.refused[i].value;
    EXPECT_EQ(kRefusals[i].reason, seen.refused[i].reason) << kRefusals[i].command;
  }
  EXPECT_EQ(-1, seen.bigRc);
  EXPECT_EQ(-1, seen.big.exitStatus) << "no exit status for a command that was not read to its end";
  EXPECT_EQ(0u, seen.bigWhy.find("The command at 127.0.0.1:22 printed more than 64 KiB, more than the sensor reads; "
                                 "its first line was \"" + std::string(160, 'a') + "...\"."))
      << seen.bigWhy;
  EXPECT_EQ(65536u, seen.big.output.size()) << "the 64 KiB kept, no more";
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

// Commands that do not end within the time-out: each fails within it plus
// 1 s, saying what it had printed, with the worker waiting, not spinning;
// through the poll pool, the device's other SSH sensor after it still
// reads its value within its own time.
TEST_F(SshSensor, CommandsThatDoNotEndFailInTimeAndLeaveTheOtherSensorItsTurn) {
  if (access("/usr/sbin/sshd", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/sbin/sshd (scripts/packages/test/ssh.txt)");
  if (access("/usr/bin/vmstat", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/bin/vmstat (scripts/packages/test/ssh.txt)");
  const fs::path dir = fs::path(Root()) / "sshd";
  fs::create_directories(dir);
  fs::create_directories(DefaultHome());
  const std::string password = "pw-" + std::to_string(getpid()) + "-Run";
  WriteSshdScripts(dir, password);
  constexpr int kTimeoutMs = 3000;
  struct Case {
    const char* command;
    const char* reason;
  };
  const Case cases[] = {
      {"vmstat 1", "The command at 127.0.0.1:22 was still sending output after 3 s; its first lines were \"procs "},
      {"echo 5; sleep 60", "The command at 127.0.0.1:22 had not ended after 3 s; its first lines were \"5\"."},
      {"sleep 60", "The command at 127.0.0.1:22 had printed nothing and had not ended after 3 s."},
      // Its output is over, but it has not ended: no exit status, no value.
      {"echo 7; exec >&-; sleep 60", "The command at 127.0.0.1:22 had not ended after 3 s; its first lines were \"7\"."},
  };
  struct Seen {
    Collected c;
    int64_t ms = 0;
    double cpu = 0;
  };
  std::vector<Seen> seen;
  std::vector<PollResult> results(2);
  int64_t groupMs = 0;
  double groupCpu = 0;
  bool up = false;
  std::string why;
  const std::string d = dir.string();
  ASSERT_TRUE(RunInPrivateNetns("sh " + d + "/prepare.sh >" + d + "/prepare.log 2>&1 && sh " + d + "/start.sh a", [&] {
    up = WaitForPort(true);
    if (!up) return;
    for (const Case& c : cases) {
      const ThreadClock clock;
      Seen s;
      s.c = Collect(std::string("command=") + c.command, "nvsshtest", password, kTimeoutMs);
      s.ms = clock.Wall();
      s.cpu = clock.Cpu();
      seen.push_back(s);
    }
    // Two sensors of one device in one session lane, the endless one first.
    SshCollectorOptions options{kTimeoutMs, "", ""};
    CCollectorRegistry registry;
    registry.RegisterCollector("ssh", CollectSsh, &options, 0);
    std::vector<CollectJob> jobs(2);
    for (int i = 0; i < 2; ++i) {
      jobs[i].method = "ssh";
      jobs[i].did = 41;
      jobs[i].dpid = 410 + i;
      jobs[i].address = "127.0.0.1";
      jobs[i].ssh_user = "nvsshtest";
      jobs[i].ssh_pass = password;
      jobs[i].interval_s = 60;
      jobs[i].start_tick = CollectNowMs();
      jobs[i].deadline_tick = jobs[i].start_tick + CollectTimeoutMs(60);
    }
    jobs[0].cfg = "command=vmstat 1";
    jobs[1].cfg = "command=echo 7";
    CPollPool pool;
    const ThreadClock clock;
    pool.RunGroup({0, 1}, jobs, &results, RunCollector, &registry, nullptr, nullptr, nullptr, false, nullptr,
                  nullptr);
    groupMs = clock.Wall();
    groupCpu = clock.Cpu();
    StopSshd(dir, "a");
  }, &why)) << why;
  StopSshd(dir, "a");
  ASSERT_TRUE(up) << ReadAll(dir / "prepare.log") << ReadAll(dir / "sshd_a.log");
  ASSERT_EQ(std::size(cases), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    EXPECT_EQ(-1, seen[i].c.rc);
    EXPECT_EQ(0u, seen[i].c.reason.find(cases[i].reason)) << seen[i].c.reason;
    EXPECT_GE(seen[i].ms, kTimeoutMs - 100);
    EXPECT_LT(seen[i].ms, kTimeoutMs + 10000);  // with room for a loaded machine; uncut, each runs 60 s
    EXPECT_LT(seen[i].cpu, seen[i].ms * 0.01) << seen[i].cpu << " ms of CPU in " << seen[i].ms << " ms";
  }
  EXPECT_EQ(-1, results[0].rc);
  EXPECT_EQ(0u, results[0].note.reason.find("The command at 127.0.0.1:22 was still sending output after 3 s"))
      << results[0].note.reason;
  EXPECT_LT(results[0].collect_ms, kTimeoutMs + 10000);
  EXPECT_EQ(0, results[1].rc) << results[1].note.reason;
  ASSERT_EQ(1u, results[1].readings.size());
  EXPECT_EQ(7.0, results[1].readings[0].value);
  EXPECT_LT(groupMs, kTimeoutMs + 1000 + 15000);  // the second sensor's own exchange, on a busy machine
  EXPECT_LT(groupCpu, groupMs * 0.01) << groupCpu << " ms of CPU in " << groupMs << " ms";
}

}  // namespace
