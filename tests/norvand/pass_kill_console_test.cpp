// A kill -9 at several points of a pass in which 2,000 sensors turn at once,
// in a running norvand in a network namespace of the test's own, on SQLite
// and on MariaDB: half the sensors watch file A (stored in error, each with
// an open incident) and turn ok, half watch file B (stored ok) and turn to
// error. The pass is killed where it holds at a gate sensor after its
// writers wrote part of it, in a serial pass holding at the gate before
// anything was written, and (MariaDB) while a writer's transaction waits for
// a sensor row the test holds. While norvand is down the sensors turn back;
// after the restart's first pass every sensor in error has its open incident
// and no ok sensor has one, in the tables and as the console's tickets and
// device sensors show them. And a database an older build left disagreeing:
// the first cycle clears and raises what the stored statuses call for, with
// a note on each incident and a notification through a program channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "tests/norvand/console_poll_fixture.h"
#include "poll/pass/incident_reconcile.h"
#include "storage/dbu/dbu_outside_writes.h"
#include "tests/norvand/namespace_relay.h"
#include "web/access/accounts/api_token.h"

namespace pass_kill_test {

constexpr int kDevices = 10;
constexpr int kPerDevice = 200;
constexpr int kGateAt = 1100;  // the gate's row: four writer parts of 250 before it, and 100 more

enum class KillPoint {
  kGateAfterWrittenParts,  // pool pass: parts written beside the judging, the judging held at the gate
  kGateInSerialPass,       // serial pass: the judging held at the gate, nothing written yet
  kWriterHeldByARowLock,   // pool pass on MariaDB: a writer's transaction waits for a row the test holds
};

// How a kill point reads in a test's name and in its parameter.
const char* KillPointName(KillPoint p) {
  switch (p) {
    case KillPoint::kGateAfterWrittenParts: return "GateAfterWrittenParts";
    case KillPoint::kGateInSerialPass: return "GateInASerialPass";
    default: return "WriterHeldByARowLock";
  }
}
void PrintTo(KillPoint p, std::ostream* out) { *out << KillPointName(p); }
std::string KillPointTestName(const ::testing::TestParamInfo<KillPoint>& info) { return KillPointName(info.param); }

class PassKillConsoleTest : public nvtest::ConsolePollFixture {
 protected:
  // Config, sensor types, devices and sensors on db_ (already open, schema
  // laid down); the files as the first run finds them: A there, B missing.
  void Seed() {
    watch_ = dir_ / "watch";
    std::filesystem::create_directories(watch_);
    std::ofstream(watch_ / "a") << "present";
    const std::string gate = (watch_ / "gate.sh").string();
    std::ofstream(gate) << "#!/bin/sh\ntouch \"$1/reached\"\nwhile [ ! -e \"$1/open\" ]; do sleep 0.05; done\n"
                           "echo 1\n";
    QuietSelfDevice(db_.get());
    AddSensorType("nvt_watch_a", "file", "metric=size;path=" + (watch_ / "a").string());
    AddSensorType("nvt_watch_b", "file", "metric=size;path=" + (watch_ / "b").string());
    AddSensorType("nvt_gate", "script", "command=/bin/sh " + gate + " " + watch_.string());
    const int64_t pidA = Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='nvt_watch_a'");
    const int64_t pidB = Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='nvt_watch_b'");
    const int64_t pidGate = Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='nvt_gate'");
    // Rows in dpid order: a sensor of A, one of B, ..., the gate at its row.
    const auto insert = [&](int64_t did, int from, int to) {
      std::string values;
      for (int i = from; i < to; ++i) {
        const bool a = i % 2 == 0;
        values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(did) + ", " +
                  std::to_string(a ? pidA : pidB) + ", 60, '', '', 1, NULL, '" + (a ? "error" : "ok") + "')";
      }
      if (values.empty()) return;
      ASSERT_GE(db_->Update(("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, "
                             "collection_config_override, rate_state, enabled, last_polled_at, last_status) VALUES " +
                             values).c_str(), -1),
                1)
          << db_->LastErrorText();
    };
    for (int d = 0; d < kDevices; ++d) {
      const int64_t did = AddDevice("watched" + std::to_string(d), "127.0.0.1");
      dids_.push_back(did);
      const int first = d * kPerDevice, end = first + kPerDevice;
      if (kGateAt >= first && kGateAt < end) {
        insert(did, first, kGateAt);
        ASSERT_GE(db_->Update(("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, "
                               "collection_config_override, rate_state, enabled, last_polled_at, last_status) VALUES "
                               "(" + std::to_string(did) + ", " + std::to_string(pidGate) + ", 60, '', '', 1, NULL, "
                               "'ok')").c_str(), -1),
                  1)
            << db_->LastErrorText();
        insert(did, kGateAt, end);
      } else {
        insert(did, first, end);
      }
    }
    // Every sensor of A has the open incident its stored error raised.
    ASSERT_GE(db_->Update(("INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, "
                           "raised_at) SELECT did, dpid, 'error', 'active', '', 'error: the file was missing', " +
                           std::to_string(time(nullptr) - 600) + " FROM nrvn_s_device_parameter WHERE pid = " +
                           std::to_string(pidA)).c_str(), -1),
              kDevices * kPerDevice / 2)
        << db_->LastErrorText();
    inList_ = "(";
    for (size_t i = 0; i < dids_.size(); ++i) inList_ += (i ? "," : "") + std::to_string(dids_[i]);
    inList_ += ")";
    ASSERT_EQ(kDevices * kPerDevice + 1, Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did IN " +
                                                inList_));
    ASSERT_EQ(0, Disagreeing()) << "the stored rows agree before the first run";
    const std::string user =
        "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, "
        "is_ldap) VALUES ('reader', '', '', 'unused', 1, 1, 'junior', 0)";
    ASSERT_GE(db_->Update(user.c_str(), -1), 0) << db_->LastErrorText();
    int64_t atid = 0;
    ASSERT_EQ(0, CreateApiToken(db_.get(), "kill test", Scalar("SELECT uid FROM nrvn_s_user WHERE username='reader'"),
                                false, 0, time(nullptr), &token_, &atid));
  }

  static void EditConfig(CNVConfig& c, bool serial) {
    c.collecttimeout = 60000;  // the gate holds its row up to the cycle's wait
    if (serial) c.pollworkers = 1;
  }

  // Sensors of the test whose stored status and open incidents disagree (a
  // problem status without an open incident, or an open incident without
  // one), with a few of them named in *examples.
  int64_t Disagreeing(std::string* examples = nullptr) {
    const std::string where =
        " FROM nrvn_s_device_parameter dp WHERE dp.did IN " + inList_ +
        " AND (CASE WHEN COALESCE(dp.last_status,'') IN ('warning','error','critical','info') THEN 1 ELSE 0 END) <> "
        "(CASE WHEN EXISTS (SELECT 1 FROM nrvn_s_alert a WHERE a.dpid = dp.dpid AND a.state IN "
        "('active','acknowledged')) THEN 1 ELSE 0 END)";
    if (examples) {
      examples->clear();
      for (const std::string& r :
           dbtest::Rows(db_.get(), "SELECT dp.dpid, COALESCE(dp.last_status,''), COALESCE(dp.last_polled_at,0)" +
                                       where + " ORDER BY dp.dpid"))
        if (examples->size() < 400) *examples += r + "; ";
    }
    return Scalar("SELECT COUNT(*)" + where);
  }
  int64_t Written() {
    return Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did IN " + inList_ +
                  " AND COALESCE(last_polled_at,0) > 0");
  }

  // Waits (three minutes at most) until ready() holds while norvand runs,
  // asking every stepMs.
  bool WaitUntil(const std::function<bool()>& ready, int stepMs = 20) {
    for (int i = 0; i < 180000 / stepMs; ++i) {
      if (ready()) return true;
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      nvtest::SleepMs(stepMs);
    }
    return false;
  }

  // The first run: killed with SIGKILL at the point; *written gets the rows
  // the killed pass had written. holder: the MariaDB session that holds a
  // sensor row (kWriterHeldByARowLock), released after the kill.
  void RunAndKill(KillPoint point, CDBU* holder, int64_t* written) {
    Start({"-console"});
    const std::filesystem::path reached = watch_ / "reached";
    bool there = false;
    if (point == KillPoint::kWriterHeldByARowLock) {
      int64_t norvandSessions = 0;
      there = WaitUntil([&] {
        // A transaction other than the holder's waits for a lock.
        CDBU::SelectFirstInt64(holder,
                               "SELECT COUNT(*) FROM information_schema.INNODB_TRX t JOIN information_schema.PROCESSLIST "
                               "p ON p.ID = t.trx_mysql_thread_id WHERE t.trx_state = 'LOCK WAIT' AND p.DB = '" +
                                   database_ + "'",
                               &norvandSessions);
        return norvandSessions > 0;
      }, 200);  // the server refreshes that table only when it was not read for 100 ms
    } else {
      const int64_t least = point == KillPoint::kGateAfterWrittenParts ? 4 * 250 : 0;
      there = WaitUntil([&] { return std::filesystem::exists(reached) && Written() >= least; });
    }
    ASSERT_TRUE(there) << Log() << "\ntransactions: "
                       << (holder ? dbtest::Rows(holder,
                                                 "SELECT GROUP_CONCAT(CONCAT(t.trx_state, ' ', COALESCE(p.DB, '-'), "
                                                 "' ', COALESCE(p.INFO, '-')) SEPARATOR ' / ') FROM "
                                                 "information_schema.INNODB_TRX t LEFT JOIN "
                                                 "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id")[0]
                                  : std::string("(SQLite)"));
    ASSERT_GT(pid_, 0);
    kill(pid_, SIGKILL);
    WaitExit();
    if (holder) {
      ASSERT_EQ(0, holder->Update("ROLLBACK", -1)) << holder->LastErrorText();
    }
    EXPECT_EQ(std::string::npos, Log().find("[probe] poll: ")) << "killed inside its first pass";
    *written = Written();
  }

  // While norvand is down the sensors turn back; the second run's first
  // pass, then both tables and the console.
  void RestartAndCheck() {
    std::filesystem::remove(watch_ / "a");
    std::ofstream(watch_ / "b") << "present";
    std::ofstream(watch_ / "open") << "";
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[probe] poll: ")) << Log();
    std::string examples;
    EXPECT_EQ(0, Disagreeing(&examples)) << examples;
    EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM (SELECT dpid FROM nrvn_s_alert WHERE state IN ('active',"
                        "'acknowledged') AND did IN " + inList_ + " GROUP BY dpid HAVING COUNT(*) > 1) t"))
        << "one open incident per sensor at most";
    // What the console shows: the open tickets name exactly the sensors the
    // device pages show in a problem state.
    std::set<int64_t> ticketed, failing;
    const std::string tickets = Curl("-H 'Authorization: Bearer " + token_ + "' 'http://127.0.0.1:8080/api/tickets'");
    ASSERT_NE(std::string::npos, tickets.find("{\"ok\":true")) << tickets.substr(0, 400);
    const std::regex dpidField("\"dpid\":([0-9]+)");
    for (auto it = std::sregex_iterator(tickets.begin(), tickets.end(), dpidField); it != std::sregex_iterator(); ++it)
      ticketed.insert(std::stoll((*it)[1].str()));
    size_t shown = 0;
    for (int64_t did : dids_) {
      const std::string sensors = Curl("-H 'Authorization: Bearer " + token_ +
                                       "' 'http://127.0.0.1:8080/api/device/sensors?did=" + std::to_string(did) + "'");
      ASSERT_NE(std::string::npos, sensors.find("\"monitored_html\":")) << sensors.substr(0, 400);
      for (const auto& [dpid, chip] : StatusChips(sensors)) {
        ++shown;
        if (chip == "c-down" || chip == "c-warn") failing.insert(dpid);
      }
    }
    EXPECT_EQ(static_cast<size_t>(kDevices * kPerDevice + 1), shown) << "every sensor on its device's page";
    std::set<int64_t> ours;
    for (int64_t dpid : ticketed)
      if (Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE dpid=" + std::to_string(dpid) + " AND did IN " +
                 inList_) == 1)
        ours.insert(dpid);
    EXPECT_EQ(failing, ours) << failing.size() << " sensors shown failing, " << ours.size() << " with open tickets";
    EXPECT_EQ(static_cast<int64_t>(failing.size()),
              Scalar("SELECT COUNT(*) FROM nrvn_s_device_parameter WHERE did IN " + inList_ +
                     " AND last_status IN ('warning','error','critical','info')"));
    StopWithCtrlC();
  }

  // Each sensor row of a device's sensors tab with the class of its status
  // chip ("c-ok", "c-down", "c-warn", ...), from the answer's HTML.
  static std::vector<std::pair<int64_t, std::string>> StatusChips(const std::string& answer) {
    std::vector<std::pair<int64_t, std::string>> chips;
    const std::string row = "class=\\\"sensor-row\\\" data-dpid=\\\"";
    const std::string chip = "ms-chip ";
    for (size_t at = answer.find(row); at != std::string::npos; at = answer.find(row, at + 1)) {
      const size_t number = at + row.size();
      const size_t c = answer.find(chip, number);
      if (c == std::string::npos) break;
      const size_t end = answer.find('\\', c + chip.size());
      chips.emplace_back(std::stoll(answer.substr(number, answer.find('\\', number) - number)),
                         answer.substr(c + chip.size(), end - c - chip.size()));
    }
    return chips;
  }

  std::filesystem::path watch_;
  std::vector<int64_t> dids_;
  std::string inList_;
  std::string token_;
  std::string database_;  // MariaDB: the database's name
};

// On SQLite: the pool pass with its one writer, and the serial pass.
class PassKillSqlite : public PassKillConsoleTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(PassKillSqlite, AfterTheRestartsFirstPassEverySensorInErrorHasItsIncidentAndNoOkSensorHasOne) {
  const bool serial = GetParam() == KillPoint::kGateInSerialPass;
  WriteConfig([&](CNVConfig& c) { EditConfig(c, serial); });
  SeedDatabase();
  ASSERT_NO_FATAL_FAILURE(Seed());
  InNamespace([&] {
    int64_t written = -1;
    ASSERT_NO_FATAL_FAILURE(RunAndKill(GetParam(), nullptr, &written));
    if (serial) {
      EXPECT_EQ(0, written) << "a serial pass writes back at its end";
    } else {
      EXPECT_GE(written, 1000) << "the writer's parts before the gate";
    }
    EXPECT_LT(written, kDevices * kPerDevice) << "the rows after the gate were not judged";
    RestartAndCheck();
  });
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PassKillSqlite,
                         ::testing::Values(KillPoint::kGateAfterWrittenParts, KillPoint::kGateInSerialPass),
                         KillPointTestName);

// On MariaDB (the shared server, through a relay into the run's namespace):
// the pool pass with writers of their own, held at the gate, and held inside
// a writer's transaction by a row lock the test takes on a sensor of the
// third part.
class PassKillMariadb : public PassKillConsoleTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(PassKillMariadb, AfterTheRestartsFirstPassEverySensorInErrorHasItsIncidentAndNoOkSensorHasOne) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  dbtest::MysqlDb database(env, "pass_kill");
  ASSERT_TRUE(database.admin);
  db_ = database.Connect();
  ASSERT_TRUE(db_);
  ASSERT_NO_FATAL_FAILURE(nvtest::LayDownFirstStartTables(db_.get()));
  // The indexes and the marker of other programs' writes too, as an earlier
  // start left them: the start then changes no table the test's row lock
  // holds (a trigger made on the held table would wait for the lock).
  CreateAllIndexesIfNeeded(db_.get());
  std::string markWhy;
  ASSERT_EQ(0, DbuEnsureOutsideWriteMark(db_.get(), &markWhy)) << markWhy;
  ASSERT_EQ(0, AppStateSetText("disc_scopes", db_.get(), "127.0.0.1/32"));
  ASSERT_NO_FATAL_FAILURE(WriteRelayedMariadbConfig(env.user, env.password, database.name,
                                                    [](CNVConfig& c) { EditConfig(c, false); }));
  ASSERT_NO_FATAL_FAILURE(Seed());
  database_ = database.name;
  std::unique_ptr<CDBU> holder;
  if (GetParam() == KillPoint::kWriterHeldByARowLock) {
    holder = database.Connect();
    ASSERT_TRUE(holder);
    const int64_t held = Scalar("SELECT MIN(dpid) FROM nrvn_s_device_parameter WHERE did IN " + inList_) + 600;
    ASSERT_EQ(0, holder->Update("START TRANSACTION", -1));
    ASSERT_EQ(1u, dbtest::Rows(holder.get(), "SELECT dpid FROM nrvn_s_device_parameter WHERE dpid=" +
                                                 std::to_string(held) + " FOR UPDATE")
                      .size());
  }
  const int hostNamespace = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hostNamespace, 0);
  InNamespace([&] {
    CNamespaceRelay relay(hostNamespace, 3306, env.host, env.port);
    ASSERT_TRUE(relay.Ok());
    int64_t written = -1;
    ASSERT_NO_FATAL_FAILURE(RunAndKill(GetParam(), holder.get(), &written));
    EXPECT_LT(written, kDevices * kPerDevice) << "killed before the pass wrote every row";
    RestartAndCheck();
  });
  close(hostNamespace);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PassKillMariadb,
                         ::testing::Values(KillPoint::kGateAfterWrittenParts, KillPoint::kWriterHeldByARowLock),
                         KillPointTestName);

// A database as an older build may leave it: a sensor stored in error
// without an incident (its file is missing, so the pass keeps it in error)
// and one stored ok with an open incident (its file is there). The first
// cycle puts both right before its pass, notes why on each incident's
// timeline, and notifies them through a program channel as any other change.
class StartReconcileConsoleTest : public nvtest::ConsolePollFixture {};

TEST_F(StartReconcileConsoleTest, TheFirstCycleRaisesAndClearsWhatTheStoredStatusesCallForAndNotifiesThem) {
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());
  const std::filesystem::path watch = dir_ / "watch";
  std::filesystem::create_directories(watch);
  std::ofstream(watch / "there") << "present";
  const std::filesystem::path script = watch / "receive.sh";
  // Only this device's notifications are kept: the server's own incidents
  // (its monitor seen offline on a slow start) may reach the channel too.
  std::ofstream(script) << "#!/bin/sh\ncase \"$NV_SUBJECT\" in *198.51.100.20*) ;; *) cat >/dev/null; exit 0 ;; esac\n"
                           "printf '%s\\n' \"$NV_SUBJECT\" >> \"$1/subjects\"\ncat > /dev/null\n";
  chmod(script.c_str(), 0700);
  AddSensorType("nvt_missing", "file", "metric=size;path=" + (watch / "missing").string());
  AddSensorType("nvt_there", "file", "metric=size;path=" + (watch / "there").string());
  const int64_t did = AddDevice("fileserver", "198.51.100.20");  // its file sensors need no network
  const int64_t failing = AddSensor(did, "nvt_missing");
  const int64_t fine = AddSensor(did, "nvt_there");
  const std::string steps[] = {
      "UPDATE nrvn_s_device_parameter SET last_status='error' WHERE dpid=" + std::to_string(failing),
      "INSERT INTO nrvn_s_alert (did, dpid, severity, state, triggered_value, message, raised_at) VALUES (" +
          std::to_string(did) + ", " + std::to_string(fine) + ", 'error', 'active', '', 'error: the file was "
          "missing', " + std::to_string(time(nullptr) - 600) + ")",
      "INSERT INTO nrvn_s_notification_channel (ntype, ncname, nconfig, enabled, digest_min) VALUES ('exec', "
      "'receiver', 'timeout_s=10;path=" + script.string() + " " + watch.string() + "', 1, 0)",
      "INSERT INTO nrvn_s_notification_rule (ncid, min_severity, device_filter, enabled, src_mask) VALUES ((SELECT "
      "MAX(ncid) FROM nrvn_s_notification_channel), 'info', '', 1, 3)",
      "INSERT INTO nrvn_s_user (username, display_name, email, password_hash, is_active, created_at, tier, is_ldap) "
      "VALUES ('reader', '', '', 'unused', 1, 1, 'junior', 0)",
  };
  for (const std::string& sql : steps) ASSERT_GE(db_->Update(sql.c_str(), -1), 0) << sql << ": " << db_->LastErrorText();
  std::string token;
  int64_t atid = 0;
  ASSERT_EQ(0, CreateApiToken(db_.get(), "check", Scalar("SELECT uid FROM nrvn_s_user WHERE username='reader'"), false,
                              0, time(nullptr), &token, &atid));
  const auto subjects = [&] {
    std::ifstream in(watch / "subjects");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  InNamespace([&] {
    Start({"-console"});
    ASSERT_TRUE(WaitForLog("[probe] poll: ")) << Log();
    ASSERT_TRUE(WaitFor([&] { return std::string(subjects().size() >= 2 ? "both" : ""); }, "both")) << Log();
    const int64_t raised = Scalar("SELECT aid FROM nrvn_s_alert WHERE dpid=" + std::to_string(failing));
    const std::string ticket =
        Curl("-H 'Authorization: Bearer " + token + "' 'http://127.0.0.1:8080/api/ticket?aid=" +
             std::to_string(raised) + "'");
    EXPECT_NE(std::string::npos, ticket.find("\"author\":\"Norvane\",\"body\":\"" + ReconcileRaisedNote("error")))
        << ticket;
    EXPECT_NE(std::string::npos, ticket.find(std::string("\"message\":\"error: ") + kReconcileRaisedReason)) << ticket;
    StopWithCtrlC();
  });
  EXPECT_NE(std::string::npos, Log().find("[poll] start-up check of sensor incidents: 1 sensor(s) with status ok had "
                                          "open incidents, now cleared; 1 sensor(s) in a problem state had none, now "
                                          "raised\n"))
      << Log();
  EXPECT_EQ("error|error|active", dbtest::Rows(db_.get(), "SELECT d.last_status, a.severity, a.state FROM "
                                                          "nrvn_s_device_parameter d JOIN nrvn_s_alert a ON a.dpid = "
                                                          "d.dpid WHERE d.dpid=" + std::to_string(failing))
                                      .at(0));
  EXPECT_EQ("ok|error|cleared", dbtest::Rows(db_.get(), "SELECT d.last_status, a.severity, a.state FROM "
                                                        "nrvn_s_device_parameter d JOIN nrvn_s_alert a ON a.dpid = "
                                                        "d.dpid WHERE d.dpid=" + std::to_string(fine))
                                    .at(0));
  EXPECT_EQ(std::string("system|") + kReconcileClearedNote,
            dbtest::Rows(db_.get(), "SELECT c.kind, c.body FROM nrvn_s_alert_comment c JOIN nrvn_s_alert a ON a.aid = "
                                    "c.aid WHERE a.dpid=" + std::to_string(fine)).at(0));
  const std::vector<std::string> sent = subjects();
  ASSERT_EQ(2u, sent.size());
  int raisedMail = 0, clearedMail = 0;
  for (const std::string& s : sent) {
    raisedMail += s.rfind("[Norvane] RAISED error", 0) == 0 ? 1 : 0;
    clearedMail += s.rfind("[Norvane] CLEARED", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(1, raisedMail) << sent[0] << " / " << sent[1];
  EXPECT_EQ(1, clearedMail) << sent[0] << " / " << sent[1];
  EXPECT_EQ((std::vector<std::string>{"sent", "sent"}),
            dbtest::Rows(db_.get(), "SELECT l.nstatus FROM nrvn_s_notification_log l JOIN nrvn_s_alert a ON a.aid = "
                                    "l.aid WHERE a.did=" + std::to_string(did)));
}

}  // namespace pass_kill_test
