// A Redis sensor type defined with a password: the database holds the
// password sealed and nowhere in plain text, and the collector logs in with
// it read back from the stored row.
#include <gtest/gtest.h>

#include <cstdio>

#include "collect/settings/settings_text.h"
#include "collectors/net/stores/store_collectors.h"
#include "inventory/catalog/sensor_definitions.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"
#include "storage/schema.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/storage/db_test_peer.h"

namespace {

// What a command printed on its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(SealedSensorPassword, StoredSealedAndCollectedWithThePlainPassword) {
  NV_NEED_PROGRAM(redis, "redis-server");
  NV_NEED_PROGRAM(sqlite3, "sqlite3");
  const std::string password = "redis-plain-pw-4711";
  uint8_t key[kCredentialKeyBytes];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(200 - i);
  CredentialKeySet(key);
  CScratchDir dir;
  CPeerProcess server;
  const int port = FreeLoopbackPort();
  std::string why;
  ASSERT_TRUE(StartRedis(&server, dir.Path(), port, password, "", "", &why)) << why;
  int64_t pid = 0;
  std::string path;
  {
    dbtest::SqliteDb db("sealedpw");
    path = db.path;
    ASSERT_EQ(0, CreateAllTablesIfNeeded(db.get())) << db->LastErrorText();
    ASSERT_EQ(1, db->Insert("INSERT INTO nrvn_s_collection_method (code, mname, is_builtin, detail_kind, created_at) "
                            "VALUES ('redis', 'Redis', 1, 'config', 1)",
                            -1, nullptr));
    SensorDefinitionDraft d;
    d.code = "redis_used_memory_sealed";
    d.name = "Used memory";
    d.method = "redis";
    d.valueType = "gauge";
    d.settings = "field=used_memory;pass=" + password + ";port=" + std::to_string(port);
    testing::internal::CaptureStdout();
    const int rc = CreateSensorDefinition(db.get(), d, 1, &pid);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(0, rc) << printed;
    EXPECT_EQ(std::string::npos, printed.find(password));
    db.db.reset();  // closed: the file is what sqlite3 reads

    const std::string stored =
        Output(sqlite3 + " " + path + " \"SELECT collection_config FROM nrvn_s_parameter_def WHERE pid=" +
               std::to_string(pid) + "\"");
    const std::string sealed = SettingGet(stored, "pass", "");
    std::string bytes;
    ASSERT_TRUE(SealedBase64Decode(sealed, &bytes)) << stored;
    EXPECT_EQ(0u, bytes.rfind("NVE1", 0)) << stored;
    EXPECT_EQ("used_memory", SettingGet(stored, "field", ""));
    EXPECT_EQ("0", Output("grep -c " + password + " " + path + "; true"));
    EXPECT_EQ("0", Output("grep -c " + password + " " + path + "-wal 2>/dev/null || echo 0"));

    double value = 0;
    int timeout = 8000;
    EXPECT_EQ(0, RunNet(CollectRedis, &timeout, NetJob("redis", "127.0.0.1", stored), &value)) << server.Log();
    EXPECT_GT(value, 0);
    // The same row without the key cannot log in.
    CredentialKeyWipe();
    EXPECT_EQ(-1, RunNet(CollectRedis, &timeout, NetJob("redis", "127.0.0.1", stored), &value));
  }
}

}  // namespace
