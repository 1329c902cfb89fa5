// Shared pieces of the start-up collectors' tests: a SQLite product database
// with schema and catalog, an event store in a temp folder, and the job of
// one sensor.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "inventory/inventory_start.h"
#include "storage/dbu/dbu.h"
#include "storage/schema.h"
#include "telemetry/event_store.h"
#include "tests/storage/db_test_peer.h"

namespace svctest {

inline int64_t Now() { return static_cast<int64_t>(time(nullptr)); }

inline CollectJob Job(const std::string& method, const std::string& cfg, int64_t did = 0,
                      const std::string& address = "") {
  CollectJob job;
  job.method = method;
  job.cfg = cfg;
  job.did = did;
  job.address = address;
  return job;
}

// The product database with schema and catalog on a fresh SQLite file.
struct ProductDb {
  explicit ProductDb(const std::string& tag) : db(tag) {
    EXPECT_EQ(0, CreateAllTablesIfNeeded(db.get())) << db->LastErrorText();
    UpgradeExistingTables(db.get());
    SeedDeviceTypes(db.get());
    SeedCatalog(db.get());
  }
  void Exec(const std::string& sql) { ASSERT_GE(db->Update(sql.c_str(), -1), 0) << sql << ": " << db->LastErrorText(); }
  int64_t Insert(const std::string& sql) {
    int64_t id = 0;
    EXPECT_EQ(1, db->Insert(sql.c_str(), -1, &id)) << sql << ": " << db->LastErrorText();
    return id;
  }
  int64_t Scalar(const std::string& sql) {
    int64_t v = -1;
    CDBU::SelectFirstInt64(db.get(), sql, &v);
    return v;
  }
  int64_t AddDevice(const std::string& name, const std::string& address = "") {
    return Insert("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, is_custom, "
                  "parent_device_id) VALUES ('g-" + name + "', '" + name + "', '" + address + "', 'up', 1, 0, 0)");
  }
  // A sensor of the catalog type code on the device, with its own settings
  // text (empty: the type's), last value and status.
  int64_t AddSensor(int64_t did, const std::string& code, const std::string& settings = "",
                    const std::string& lastValue = "", const std::string& status = "ok", int enabled = 1) {
    const int64_t pid = Scalar("SELECT pid FROM nrvn_s_parameter_def WHERE code='" + code + "'");
    EXPECT_GT(pid, 0) << code;
    return Insert("INSERT INTO nrvn_s_device_parameter (did, pid, poll_interval, collection_config_override, "
                  "rate_state, enabled, last_value, last_status) VALUES (" + std::to_string(did) + ", " +
                  std::to_string(pid) + ", 60, '" + settings + "', '', " + std::to_string(enabled) + ", " +
                  (lastValue.empty() ? std::string("NULL") : "'" + lastValue + "'") + ", '" + status + "')");
  }
  CDBU* get() { return db.get(); }
  dbtest::SqliteDb db;
};

inline TelemetryEvent Event(int kind, int64_t ts, const std::string& source, int64_t did, int severity,
                            const std::string& message = "m", const std::string& msgid = "") {
  TelemetryEvent e;
  e.kind = kind;
  e.ts_unix = ts;
  e.source_ip = source;
  e.did = did;
  e.severity = severity;
  e.message = message;
  e.msgid = msgid;
  return e;
}

}  // namespace svctest
