// What the local probe's tests share: a database holder of either dialect
// (a fresh SQLite file, or a MariaDB database of this test program) with the
// product schema and a small catalog of their own, row helpers, a sink that
// records the events it is handed, and a probe built over the holder with a
// private time-series folder.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "poll/engine/local_probe.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/telemetry_receiver.h"
#include "tests/service/test_dirs.h"
#include "tests/poll/pass/pass_test_db.h"
#include "tests/storage/db_test_peer.h"

namespace enginetest {

// Hands every event to a list; answers rc (0 taken, -21 not written).
class RecordingSink : public ITelemetrySink {
 public:
  int Consume(const TelemetryEvent& event) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(event);
    return rc;
  }
  std::vector<TelemetryEvent> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<TelemetryEvent> out;
    out.swap(events);
    return out;
  }
  std::mutex mu;
  std::vector<TelemetryEvent> events;
  int rc = 0;
};

class EngineDb {
 public:
  EngineDb(int dialect, const std::string& tag) : dir_(nvtest::TempDir("engine")) {
    holder_ = std::make_unique<CDBUHolder>(dialect);
    CDBU* db = holder_->Get();
    if (dialect == CDBU::kSqlite) {
      if (db->ConnectToDBServer((dir_ / "engine.db").c_str()) != 0) return;
    } else {
      dbtest::MysqlEnv env;
      if (!dbtest::GetMysqlEnv(&env)) return;
      mysql_ = std::make_unique<dbtest::MysqlDb>(env, tag);
      db->SetPort(env.port);
      db->SetCredentials(env.user.c_str(), env.password.c_str());
      db->SetDatabaseName(mysql_->name.c_str());
      db->SetUtf8Mode(1);
      if (db->ConnectToDBServer(env.host.c_str()) != 0) return;
    }
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db)) << db->LastErrorText();
    ready_ = true;
  }
  ~EngineDb() {
    holder_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool Ready() const { return ready_; }
  CDBUHolder* Holder() { return holder_.get(); }
  CDBU* Db() { return holder_->Get(); }
  const std::filesystem::path& Dir() const { return dir_; }

  void Run(const std::string& sql) { EXPECT_GE(Db()->Update(sql.c_str(), -1), 0) << sql << ": " << Db()->LastErrorText(); }
  int64_t Insert(const std::string& sql) {
    int64_t id = 0;
    EXPECT_GE(Db()->Insert(sql.c_str(), -1, &id), 0) << sql << ": " << Db()->LastErrorText();
    return id;
  }
  int64_t Scalar(const std::string& sql) {
    int64_t v = -1;
    CDBU::SelectFirstInt64(Db(), sql, &v);
    return v;
  }
  std::string Text(const std::string& sql) {
    std::string v;
    CDBU::SelectFirstText(Db(), sql, &v);
    return v;
  }
  // A collection method and one sensor type of it.
  int64_t AddType(const std::string& method, const std::string& code, const std::string& name) {
    int64_t mid = Scalar("SELECT COALESCE(MAX(mid),0) FROM nrvn_s_collection_method WHERE code='" + method + "'");
    if (mid <= 0)
      mid = Insert("INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, credential_type, "
                   "config_schema, created_at) VALUES ('" + method + "', '" + method + "', 0, 'config', '', '', 0)");
    return Insert("INSERT INTO nrvn_s_parameter_def (code, pname, pdesc, mid, value_type, unit, is_builtin, "
                  "default_poll_interval, collection_config, created_by, category, subcategory) VALUES ('" + code +
                  "', '" + name + "', '', " + std::to_string(mid) + ", 'gauge', '', 0, 60, '', 0, '', '')");
  }
  int64_t AddDevice(const std::string& name, const std::string& address, const std::string& guid = "") {
    static int serial = 0;
    const std::string g = guid.empty() ? "00000000-0000-0000-0000-" + std::to_string(100000000000 + ++serial) : guid;
    return Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                  "parent_device_id, tree_sequence) VALUES ('" + g + "', '" + name + "', '" + address +
                  "', 'up', 1, 0, 0, 10)");
  }
  int64_t AddSensor(int64_t did, int64_t pid, int interval, const std::string& status = "ok") {
    return Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                  "rate_state, enabled, last_polled_at, last_status) VALUES (" + std::to_string(did) + ", " +
                  std::to_string(pid) + ", " + std::to_string(interval) + ", '', '', 1, NULL, '" + status + "')");
  }
  int64_t AddSelfDevice() { return AddDevice("This server", "127.0.0.1", kSelfDeviceGuid); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<CDBUHolder> holder_;
  std::unique_ptr<dbtest::MysqlDb> mysql_;
  bool ready_ = false;
};

// A test on SQLite and on MariaDB (skipped without MariaDB, except in CI).
class DialectTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == CDBU::kMysql) {
      dbtest::MysqlEnv env;
      NV_REQUIRE_MYSQL(env);
    }
    std::string tag;
    for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
      tag += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    db_ = std::make_unique<EngineDb>(GetParam(), tag);
    ASSERT_TRUE(db_->Ready()) << db_->Db()->LastErrorText();
  }
  void TearDown() override {
    probe_.reset();
    db_.reset();
  }
  // The probe over the test database, its time-series store in the test's
  // folder, tick 30 and one worker (collections on the pass's thread).
  CLocalProbe& Probe(const char* community = "public") {
    if (!probe_) {
      probe_ = std::make_unique<CLocalProbe>(db_->Holder(), 1, community, "", "", "", "");
      probe_->SetTsdbFolder((db_->Dir() / "tsdb").string());
      probe_->SetTick(30);
      probe_->SetPollWorkers(1);
    }
    return *probe_;
  }
  EngineDb& Db() { return *db_; }

  std::unique_ptr<EngineDb> db_;
  std::unique_ptr<CLocalProbe> probe_;
};

using passtest::DialectName;

#define NV_ENGINE_DIALECTS(suite) \
  INSTANTIATE_TEST_SUITE_P(Dialects, suite, ::testing::Values(CDBU::kSqlite, CDBU::kMysql), enginetest::DialectName)

}  // namespace enginetest
