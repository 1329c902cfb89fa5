// A console run polls "http" sensors against nginx in its own loopback-only
// namespace: the status code of a page and a number scanned from the
// server's status text are written back after the first cycle.
#include <fstream>

#include "collectors/net/net_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using ConsolePollHttpTest = nvtest::ConsolePollFixture;

TEST_F(ConsolePollHttpTest, HttpSensorsAgainstNginxAreWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(nginx, "nginx");
  WriteConfig();
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  const int64_t did = AddDevice("web", "127.0.0.1");
  AddSensor(did, "http_status");
  AddSensor(did, "nginx_active_conns");

  InNamespace([&] {
    CScratchDir dir;
    std::ofstream(dir.Path() + "/nginx.conf")
        << "worker_processes 1;\npid " << dir.Path() << "/nginx.pid;\nerror_log stderr;\n"
        << "events { worker_connections 64; }\nhttp {\n access_log off;\n server {\n  listen 127.0.0.1:80;\n"
        << "  location = / { return 200 'fixture page'; }\n  location = /nginx_status { stub_status; }\n }\n}\n";
    CPeerProcess web;
    ASSERT_TRUE(web.Start({nginx, "-p", dir.Path(), "-c", dir.Path() + "/nginx.conf", "-e", "stderr", "-g",
                           "daemon off;"},
                          dir.Path() + "/nginx.log"));
    int t = 300;
    double v = 0;
    ASSERT_TRUE(WaitUntil(
        [&] { return RunNet(CollectTcp, &t, NetJob("tcp", "127.0.0.1", "port=80;metric=connect"), &v) == 0; }, 5000))
        << web.Log();
    RunCycles(1);
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 2 ok, 0 err")) << Log();
  EXPECT_EQ("ok|200|1", Written("http_status"));
  // nginx counts the sensor's own connection, and the other sensor's when
  // the two http sensors (each its own key) run at the same time.
  const std::string conns = Written("nginx_active_conns");
  EXPECT_TRUE(conns == "ok|1|1" || conns == "ok|2|1") << conns;
}

}  // namespace
