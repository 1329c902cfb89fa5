// The "redis" collector against redis-server on loopback: INFO fields read
// whole across segments, AUTH with and without a user, refusals of a server
// without a password, of INFO without a login and of a user not allowed
// INFO, and fields that are missing or not numbers.
#include <gtest/gtest.h>

#include "collectors/net/stores/store_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

using Outcome = CollectOutcome;

Outcome Collect(int port, const std::string& cfg, int timeoutMs = 8000) {
  return CollectAtLoopbackPort(CollectRedis, "redis", port, cfg, timeoutMs);
}

// Two servers: one with passwords (default "main-pw", "watcher" allowed only
// INFO, AUTH and HELLO, "blind" allowed only AUTH) and one without.
class RedisCollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (FindProgram("redis-server").empty()) return;
    dir_ = new CScratchDir();
    open_ = new CScratchDir();
    server_ = new CPeerProcess();
    openServer_ = new CPeerProcess();
    port_ = FreeLoopbackPort();
    ready_ = StartRedis(server_, dir_->Path(), port_, "main-pw", "watcher", "watch-pw", &why_,
                        "user blind on >blind-pw -@all +auth +hello\n");
    openPort_ = FreeLoopbackPort();
    ready_ = ready_ && StartRedis(openServer_, open_->Path(), openPort_, "", "", "", &why_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete openServer_;
    delete dir_;
    delete open_;
    server_ = openServer_ = nullptr;
    dir_ = open_ = nullptr;
  }
  void SetUp() override {
    NV_NEED_PROGRAM(redis, "redis-server");
    ASSERT_TRUE(ready_) << why_;
  }
  static inline CScratchDir* dir_ = nullptr;
  static inline CScratchDir* open_ = nullptr;
  static inline CPeerProcess* server_ = nullptr;
  static inline CPeerProcess* openServer_ = nullptr;
  static inline int port_ = 0;
  static inline int openPort_ = 0;
  static inline bool ready_ = false;
  static inline std::string why_;
};

TEST_F(RedisCollectorTest, FieldsReadWithAndWithoutAUser) {
  struct Case {
    std::string cfg;
    bool positive;
  };
  const Case cases[] = {
      {"field=used_memory;pass=main-pw", true},
      {"field=used_memory;user=watcher;pass=watch-pw", true},
      {"field=connected_clients;user=watcher;pass=watch-pw", true},
      {"field=uptime_in_seconds;pass=main-pw", false},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(port_, c.cfg);
    EXPECT_EQ(0, o.rc) << c.cfg << ": " << o.note;
    EXPECT_EQ("", o.note);
    if (c.positive) {
      EXPECT_GT(o.value, 0) << c.cfg;
    }
  }
  // The server without a password answers INFO without a login.
  EXPECT_EQ(0, Collect(openPort_, "field=connected_clients").rc);
}

TEST_F(RedisCollectorTest, RefusalsAndMissingFieldsGiveMinusOneWithTheirReason) {
  struct Case {
    int* port;
    std::string cfg;
    const char* note;
  };
  const Case cases[] = {
      {&port_, "field=used_memory", "refused INFO: NOAUTH"},
      {&port_, "field=used_memory;pass=wrong-pw", "refused the login: WRONGPASS"},
      {&port_, "field=used_memory;user=watcher;pass=main-pw", "refused the login: WRONGPASS"},
      {&openPort_, "field=used_memory;pass=any-pw", "refused the login"},
      {&port_, "field=used_memory;user=blind;pass=blind-pw", "refused INFO: NOPERM"},
      {&port_, "field=used_memory_human;pass=main-pw", "no numeric field used_memory_human"},
      {&port_, "field=redis_version;pass=main-pw", "no numeric field redis_version"},
      {&port_, "field=no_such_field;pass=main-pw", "no numeric field no_such_field"},
      {&port_, "pass=main-pw", "No INFO field is set."},
  };
  for (const Case& c : cases) {
    const Outcome o = Collect(*c.port, c.cfg);
    EXPECT_EQ(-1, o.rc) << c.cfg;
    EXPECT_NE(std::string::npos, o.note.find(c.note)) << c.cfg << ": " << o.note;
    EXPECT_EQ(std::string::npos, o.note.find("-pw")) << o.note;
  }
  const Outcome closed = Collect(FreeLoopbackPort(), "field=used_memory");
  EXPECT_EQ(-1, closed.rc);
  EXPECT_NE(std::string::npos, closed.note.find("refused the connection; nothing listens on that port"))
      << closed.note;
}

// The default INFO report (nearly 5,000 bytes) is far larger than one
// 2048-byte read; cluster_enabled stands on its last lines.
TEST_F(RedisCollectorTest, TheWholeReportIsReadBeforeTheFieldIsLookedFor) {
  const Outcome o = Collect(port_, "field=cluster_enabled;pass=main-pw");
  EXPECT_EQ(0, o.rc) << o.note;
  EXPECT_EQ(0, o.value);
  const Outcome cpu = Collect(port_, "field=used_cpu_sys;pass=main-pw");
  EXPECT_EQ(0, cpu.rc) << cpu.note;
  EXPECT_GE(cpu.value, 0);
}

}  // namespace
