// A console run polls a MongoDB serverStatus field on 127.0.0.1 against
// the scripted MongoDB server on the standard port in the run's own
// loopback-only namespace; the sensor is written back ok with its value
// after the first cycle, and the method is not left to the "not built"
// placeholder.
#include "collectors/net/stores/store_collectors.h"
#include "tests/collectors/net/collector_job.h"
#include "tests/collectors/net/stores/mongo_peer.h"
#include "tests/norvand/console_poll_fixture.h"

namespace {

using ConsolePollMongodbTest = nvtest::ConsolePollFixture;

TEST_F(ConsolePollMongodbTest, ConnectionsSensorIsWrittenBackAfterTheFirstCycle) {
  NV_NEED_PROGRAM(python, "python3");
  WriteConfig([](CNVConfig&) {});
  SeedDatabase();
  QuietSelfDevice(db_.get());  // the cycle lines count this test's sensors only
  const int64_t did = AddDevice("store", "127.0.0.1");
  AddSensor(did, "mongo_connections");

  InNamespace([&] {
    CScratchDir dir;
    CPeerProcess peer;
    std::string why;
    ASSERT_TRUE(mongotest::StartMongoPeer(&peer, dir.Path(), 27017, {}, &why)) << why;
    // It answers our own collector before norvand starts.
    double v = 0;
    int t = 3000;
    ASSERT_TRUE(WaitUntil(
        [&] { return RunNet(CollectMongodb, &t, NetJob("mongodb", "127.0.0.1", "field=connections.current"), &v) == 0; },
        10000))
        << peer.Log();
    RunCycles(1);
    EXPECT_LE(2, mongotest::Commands(peer, "serverStatus")) << peer.Log();  // ours, then norvand's
  });

  EXPECT_NE(std::string::npos, Log().find(" due, 1 ok, 0 err")) << Log();
  EXPECT_EQ(std::string::npos, Log().find("The 'mongodb' collector is not built")) << Log();
  const std::string row = Written("mongo_connections");
  // ok, the peer's live connections at the time (norvand's own at least),
  // polled.
  ASSERT_EQ(0u, row.find("ok|")) << row;
  ASSERT_EQ(row.size() - 2, row.rfind("|1")) << row;
  EXPECT_GE(std::stod(row.substr(3, row.size() - 5)), 1) << row;
}

}  // namespace
