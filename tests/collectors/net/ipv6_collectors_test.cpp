// A device known by the IPv6 loopback, or by a name whose only address is
// an AAAA record, is checked over IPv6 by the TCP, Redis, RADIUS and Modbus
// checks: redis-server, freeradius and pymodbus listen on ::1 only, inside a
// network namespace of the test's own; the name's look-up is the
// resolver's test seam. A refusal there says so.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "collectors/net/directory/directory_collectors.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/stores/store_collectors.h"
#include "service/net/resolve_host.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/peer_fixtures.h"
#include "tests/service/netns_fixture.h"
#include "tests/service/source_tree.h"

namespace {

constexpr char kOnlyAaaa[] = "v6only.norvane.test";

// The look-up of a name that has an AAAA record and no A record.
bool OnlyAaaaLookup(const std::string& host, int family, std::string* address) {
  if (host != kOnlyAaaa || family == AF_INET) return false;
  *address = "::1";
  return true;
}

using Collector = int (*)(void*, const CollectJob&, std::vector<nv_reading_t>*);

TEST(Ipv6Collectors, ADeviceOnTheIpv6LoopbackOrWithOnlyAnAaaaRecordIsChecked) {
  NV_NEED_PROGRAM(redis, "redis-server");
  NV_NEED_PROGRAM(radius, "freeradius");
  if (system("/usr/bin/python3 -c 'import pymodbus.server' >/dev/null 2>&1") != 0)
    NV_SKIP_OR_FAIL("python3-pymodbus is not installed");
  std::string why;
  const bool ran = RunInPrivateNetns(
      "",
      [&] {
        CScratchDir redisDir, radiusDir, modbusDir;
        CPeerProcess redisServer, radiusServer, modbusServer;
        const int redisPort = 6379, radiusPort = 1812, modbusPort = 502, closed = 6380;
        std::string started;
        ASSERT_TRUE(StartRedis(&redisServer, redisDir.Path(), redisPort, "r-pw", "", "", &started, "", "::1"))
            << started;
        ASSERT_TRUE(StartFreeradius(&radiusServer, radiusDir.Path(), radiusPort, "nv-secret",
                                    {{"probe", "probe-pw"}}, &started, "::1"))
            << started;
        const std::string script = nvtest::SourceFile("tests/collectors/net/industrial/modbus_peer.py");
        ASSERT_TRUE(modbusServer.Start({"/usr/bin/python3", script, std::to_string(modbusPort), "::1"},
                                       modbusDir.Path() + "/modbus.log"));
        // Ready once it takes a check.
        ASSERT_TRUE(WaitUntil(
            [&] { return CollectWithNote(CollectModbus, NetJob("modbus", "::1", "addr=104"), 1000).rc == 0; },
            30000))
            << modbusServer.Log();
        ResolveSetTestHooks(OnlyAaaaLookup, nullptr);
        const struct {
          const char* method;
          Collector fn;
          std::string cfg;
          double value;  // < 0: any
        } checks[] = {
            {"tcp", CollectTcp, "metric=connect;port=" + std::to_string(redisPort), 1},
            {"redis", CollectRedis, "field=connected_clients;pass=r-pw;port=" + std::to_string(redisPort), -1},
            {"radius", CollectRadius,
             "secret=nv-secret;user=probe;pass=probe-pw;expect=accept;port=" + std::to_string(radiusPort), -1},
            {"modbus", CollectModbus, "addr=104;port=" + std::to_string(modbusPort), 65535},
        };
        for (const char* address : {"::1", kOnlyAaaa}) {
          for (const auto& c : checks) {
            const CollectOutcome o = CollectWithNote(c.fn, NetJob(c.method, address, c.cfg), 5000);
            EXPECT_EQ(0, o.rc) << c.method << " of " << address << ": " << o.note;
            if (c.value >= 0) {
              EXPECT_EQ(c.value, o.value) << c.method << " of " << address;
            }
          }
        }
        const CollectOutcome refused = CollectWithNote(
            CollectRedis, NetJob("redis", "::1", "field=uptime_in_seconds;port=" + std::to_string(closed)), 5000);
        EXPECT_EQ("Refused: ::1 (TCP port " + std::to_string(closed) +
                      ") refused the connection; nothing listens on that port",
                  refused.note);
        ResolveSetTestHooks(nullptr, nullptr);
      },
      &why);
  ResolveSetTestHooks(nullptr, nullptr);
  if (!ran) NV_SKIP_OR_FAIL(why);
}

}  // namespace
