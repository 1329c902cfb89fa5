// A console run polls the catalog's "Database answering (SELECT 1)" against
// MariaDB, the same statement with driver=postgres (a sensor type of the
// test's, as overrides carry no driver) against PostgreSQL, and "Load
// average (1 min, SSH)" against sshd, in the run's own loopback-only namespace: the two
// database servers are the shared ones of scripts/services.d/, reached
// through relays on the namespace's 127.0.0.1:3306 and :5432, and sshd is
// started in the namespace (and a mount namespace of its own) with a
// throwaway host key and test user. The devices' credentials are sealed
// under the run's credential key. After the first cycle all three show
// values; with the PostgreSQL relay gone its sensor turns to error saying
// nothing listens there, and back to ok once the relay returns.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "inventory/credentials/user_credential.h"
#include "service/net/socket_helpers.h"
#include "tests/collectors/mgmt/sql/pg_test_env.h"
#include "tests/norvand/console_poll_fixture.h"
#include "tests/norvand/namespace_relay.h"

namespace {

namespace fs = std::filesystem;

class ConsolePollDatabaseSshTest : public nvtest::ConsolePollFixture {
 protected:
  std::string Alerts() {
    std::string all;
    for (const std::string& m : dbtest::Rows(db_.get(), "SELECT dpid, message FROM nrvn_s_alert")) all += m + "\n";
    return all;
  }
  std::string Status(int64_t dpid) {
    const std::vector<std::string> rows = dbtest::Rows(
        db_.get(), "SELECT COALESCE(last_status,''), COALESCE(last_value,''), COALESCE(last_polled_at,0) FROM "
                   "nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid));
    return rows.size() == 1 ? rows[0] : "no row";
  }
  // Waits (at most 3 minutes) until the sensor's row starts with prefix and
  // was polled after the given time.
  bool WaitStatus(int64_t dpid, const std::string& prefix, int64_t after = 0) {
    for (int i = 0; i < 1800; ++i) {
      if (i > 300 && after == 0 && PollCycles() >= 1 && Status(dpid).rfind("error|", 0) == 0) return false;
      const std::string row = Status(dpid);
      const size_t bar = row.rfind('|');
      const int64_t polled = bar == std::string::npos ? 0 : std::atoll(row.c_str() + bar + 1);
      if (row.rfind(prefix, 0) == 0 && polled > after) return true;
      nvtest::SleepMs(100);
    }
    return false;
  }
  int64_t PolledAt(int64_t dpid) {
    const std::string row = Status(dpid);
    const size_t bar = row.rfind('|');
    return bar == std::string::npos ? 0 : std::atoll(row.c_str() + bar + 1);
  }
};

void SaveCredential(CDBU* db, int64_t did, bool ssh, const std::string& user, const std::string& password) {
  UserCredential c;
  c.user = user;
  c.password = password;
  ASSERT_EQ(0, ssh ? SshCredentialSave(db, did, c) : SqlCredentialSave(db, did, c));
}

TEST_F(ConsolePollDatabaseSshTest, CatalogSensorsShowValuesAndAStoppedServerSaysWhy) {
  dbtest::MysqlEnv my;
  NV_REQUIRE_MYSQL(my);
  PgEnv pg;
  NV_REQUIRE_PG(pg);
  if (access("/usr/sbin/sshd", X_OK) != 0) NV_SKIP_OR_FAIL("no /usr/sbin/sshd (scripts/packages/test/ssh.txt)");
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const int64_t myDid = AddDevice("mariadb", "127.0.0.1");
  const int64_t pgDid = AddDevice("postgres", "127.0.0.1");
  const int64_t sshDid = AddDevice("sshd", "127.0.0.1");
  const int64_t mySensor = AddSensor(myDid, "sql_alive", "", 30);
  // The catalog's statement with driver=postgres (a per-sensor override
  // carries only the port): nv_trust's default database is its own.
  AddSensorType("sql_alive_pg", "sql", "driver=postgres;query=SELECT 1;metric=value");
  const int64_t pgSensor = AddSensor(pgDid, "sql_alive_pg", "{\"port\":\"5432\"}", 30);
  const int64_t sshSensor = AddSensor(sshDid, "linux_load1", "", 30);
  const std::string sshPassword = "pw-" + std::to_string(getpid()) + "-Ok";
  const fs::path home = fs::path(DbPath()).parent_path();
  fs::create_directories(home / "data");
  fs::permissions(home / "data", fs::perms::owner_all);
  ASSERT_TRUE(CredentialKeyLoad((home / "data" / "dat.bin").string(), true));
  SaveCredential(db_.get(), myDid, false, my.user, my.password);
  SaveCredential(db_.get(), pgDid, false, "nv_trust", "");
  SaveCredential(db_.get(), sshDid, true, "nvsshtest", sshPassword);
  CredentialKeyWipe();

  const fs::path sshd = home / "sshd";
  fs::create_directories(sshd);
  const std::string d = sshd.string();
  const std::string setup =
      "set -e; d='" + d + "'; ssh-keygen -q -t ed25519 -N '' -f \"$d/hostkey\"; "
      "cp /etc/passwd \"$d/passwd\"; cp /etc/shadow \"$d/shadow\"; "
      "echo 'nvsshtest:x:4242:4242::/tmp:/bin/sh' >> \"$d/passwd\"; "
      "echo \"nvsshtest:$(openssl passwd -6 '" + sshPassword + "'):19000:0:99999:7:::\" >> \"$d/shadow\"; "
      "printf 'Port 22\\nListenAddress 127.0.0.1\\nHostKey %s/hostkey\\nUsePAM no\\nPasswordAuthentication yes\\n"
      "KbdInteractiveAuthentication no\\nPermitRootLogin no\\nStrictModes no\\nPidFile %s/sshd.pid\\n' "
      "\"$d\" \"$d\" > \"$d/sshd_config\"; "
      "unshare -m --propagation private sh -c \"mount -t tmpfs tmpfs /run && mkdir -p /run/sshd && "
      "mount --bind $d/passwd /etc/passwd && mount --bind $d/shadow /etc/shadow && "
      "exec /usr/sbin/sshd -f $d/sshd_config -E $d/sshd.log\"";
  const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hostNamespace, 0);
  std::string why;
  startHere_ = true;  // norvand starts in the namespace made here, beside its peers
  const bool ran = RunInPrivateNetns(setup, [&] {
    auto myRelay = std::make_unique<CNamespaceRelay>(hostNamespace, 3306, my.host, my.port);
    auto pgRelay = std::make_unique<CNamespaceRelay>(hostNamespace, 5432, pg.host, pg.port);
    ASSERT_TRUE(myRelay->Ok() && pgRelay->Ok());
    ASSERT_TRUE(WaitUntil([] { return TcpPortProbe("127.0.0.1", 22, 500) == 1; }, 30000)) << "sshd did not listen";
    Start({"-console"});
    const bool up = WaitStatus(mySensor, "ok|1|") && WaitStatus(pgSensor, "ok|1|") && WaitStatus(sshSensor, "ok|");
    if (!up) {
      kill(pid_, SIGINT);
      WaitExit();
    }
    ASSERT_TRUE(up) << Status(mySensor) << "\n" << Status(pgSensor) << "\n" << Status(sshSensor) << "\n" << Alerts();
    // PostgreSQL out of reach: the next collection fails and says why.
    const int64_t before = PolledAt(pgSensor);
    pgRelay.reset();
    EXPECT_TRUE(WaitStatus(pgSensor, "error|", before)) << Status(pgSensor) << "\n" << Log();
    const std::vector<std::string> messages = dbtest::Rows(
        db_.get(), "SELECT message FROM nrvn_s_alert WHERE dpid=" + std::to_string(pgSensor) + " AND severity='error'");
    ASSERT_FALSE(messages.empty()) << Log();
    EXPECT_NE(std::string::npos,
              messages[0].find("Refused: 127.0.0.1 (TCP port 5432) refused the connection; nothing listens on that port"))
        << messages[0];
    // Back again: the sensor is ok at its next collection.
    pgRelay = std::make_unique<CNamespaceRelay>(hostNamespace, 5432, pg.host, pg.port);
    const int64_t failedAt = PolledAt(pgSensor);
    EXPECT_TRUE(WaitStatus(pgSensor, "ok|1|", failedAt)) << Status(pgSensor) << "\n" << Log();
    kill(pid_, SIGINT);
    const int st = WaitExit();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::ifstream pid(sshd / "sshd.pid");
    long sshdPid = 0;
    if (pid >> sshdPid && sshdPid > 1) kill(static_cast<pid_t>(sshdPid), SIGTERM);
  }, &why);
  close(hostNamespace);
  if (!ran) NV_SKIP_OR_FAIL(why);
  EXPECT_EQ(std::string::npos, Log().find("collector is not built")) << Log();
  // The first SSH login pinned the server's key in the data home.
  EXPECT_TRUE(fs::exists(home / "ssh_known_hosts"));
}

}  // namespace
