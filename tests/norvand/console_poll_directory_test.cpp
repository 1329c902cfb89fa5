// A console run polls an LDAP bind, a RADIUS login and a Redis INFO field on
// 127.0.0.1 against slapd, freeradius and redis-server on their standard
// ports in the run's own loopback-only namespace; each sensor is written
// back ok with its value after the first cycle, and none is left to the
// "not built" placeholder.
#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/stores/store_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using ConsolePollDirectoryTest = nvtest::ConsolePollFixture;

TEST_F(ConsolePollDirectoryTest, LdapRadiusAndRedisSensorsAreWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(slapd, "slapd");
  NV_NEED_PROGRAM(freeradius, "freeradius");
  NV_NEED_PROGRAM(redis, "redis-server");
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  AddSensorType("nvt_radius_login", "radius", "secret=nv-console-secret;user=probe;pass=probe-pw;expect=accept");
  const int64_t did = AddDevice("logins", "127.0.0.1");
  AddSensor(did, "ldap_bind_ms");
  AddSensor(did, "nvt_radius_login");
  AddSensor(did, "redis_clients");

  InNamespace([&] {
    CScratchDir ldapDir, radiusDir, redisDir;
    CPeerProcess ldap, radius, store;
    std::string why;
    ASSERT_TRUE(StartSlapd(&ldap, ldapDir.Path(), 389, 0, "", &why)) << why;
    ASSERT_TRUE(StartFreeradius(&radius, radiusDir.Path(), 1812, "nv-console-secret", {{"probe", "probe-pw"}}, &why))
        << why;
    ASSERT_TRUE(StartRedis(&store, redisDir.Path(), 6379, "", "", "", &why)) << why;
    // Each answers our own collectors before norvand starts.
    double v = 0;
    int t = 3000;
    ASSERT_TRUE(WaitUntil([&] { return RunNet(CollectLdap, &t, NetJob("ldap", "127.0.0.1", ""), &v) == 0; }, 10000))
        << ldap.Log();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return RunNet(CollectRadius, &t,
                        NetJob("radius", "127.0.0.1", "secret=nv-console-secret;user=probe;pass=probe-pw;expect=accept"),
                        &v) == 0;
        },
        10000))
        << radius.Log();
    ASSERT_TRUE(WaitUntil(
        [&] { return RunNet(CollectRedis, &t, NetJob("redis", "127.0.0.1", "field=connected_clients"), &v) == 0; },
        10000))
        << store.Log();
    RunCycles(1);
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 3 ok, 0 err")) << Log();
  for (const char* method : {"ldap", "radius", "redis"})
    EXPECT_EQ(std::string::npos, Log().find(std::string("The '") + method + "' collector is not built")) << Log();
  for (const char* code : {"ldap_bind_ms", "nvt_radius_login", "redis_clients"}) {
    const std::string row = Written(code);
    EXPECT_EQ(0u, row.find("ok|")) << code << ": " << row;
    EXPECT_EQ(row.size() - 2, row.rfind("|1")) << code << ": " << row;
  }
  EXPECT_EQ("ok|1|1", Written("redis_clients"));  // norvand's own connection
}

}  // namespace
