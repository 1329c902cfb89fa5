// Push sensors: the payload reader, the token lookup against a real SQLite
// product database, and the collector over the central's result store.
#include "collectors/net/service/push_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "collect/remote/remote_results_store.h"
#include "collectors/net/service_collectors.h"
#include "tests/collectors/net/service/service_collector_support.h"

namespace {

using svctest::Job;
using svctest::Now;

struct Want {
  std::string instance, label;
  double value;
};

TEST(ParsePushPayload, ReadsObjectsListsAndSettingsText) {
  const std::pair<std::string, std::vector<Want>> cases[] = {
      {"{\"value\": 12.5}", {{"", "", 12.5}}},
      {" \n\t{\"value\":-3e2,\"instance\":\"disk \\\"C\\\"\",\"label\":\"\"}", {{"disk \"C\"", "disk \"C\"", -300}}},
      {"[{\"value\":1,\"instance\":\"a\"},{\"instance\":\"b\"},{\"value\":2,\"instance\":\"c\",\"label\":\"C\"}]",
       {{"a", "a", 1}, {"c", "C", 2}}},
      {"[{\"value\":1}, {\"value\":", {{"", "", 1}}},
      {"{\"a\":{\"x\":1}} \"value\": 4", {{"", "", 4}}},  // one object: keys anywhere
      {"value=3;instance=disk1", {{"disk1", "disk1", 3}}},
      {"instance=x\nlabel=X\nvalue=7kg", {{"x", "X", 7}}},
      {"{\"value\":\"12\"}", {}},
      {"value=abc", {}},
      {"value=", {}},
      {"   \r\n", {}},
      {"", {}},
      {"[", {}},
      {"{\"value\"", {}},
      {"{\"value\":   ", {}},
  };
  for (const auto& [body, want] : cases) {
    std::vector<nv_reading_t> out{nv_reading_t{"stale", "stale", 9}};
    EXPECT_EQ(!want.empty(), ParsePushPayload(body, &out)) << body;
    ASSERT_EQ(want.size(), out.size()) << body;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(want[i].instance, out[i].instance) << body;
      EXPECT_EQ(want[i].label, out[i].label) << body;
      EXPECT_DOUBLE_EQ(want[i].value, out[i].value) << body;
    }
  }
  EXPECT_FALSE(ParsePushPayload("{\"value\":1}", nullptr));
}

class PushSensorTest : public ::testing::Test {
 protected:
  PushSensorTest() : pdb_("push") { did_ = pdb_.AddDevice("pusher"); }
  int64_t Sensor(const std::string& token, int enabled = 1, int64_t did = 0) {
    return pdb_.AddSensor(did ? did : did_, "push_heartbeat", "{\"token\":\"" + token + "\",\"stale_s\":\"120\"}", "",
                          "ok", enabled);
  }
  svctest::ProductDb pdb_;
  int64_t did_ = 0;
};

TEST_F(PushSensorTest, ATokenFindsExactlyOneEnabledSensor) {
  const std::string token = "k3Y-0123456789abcdef";
  Sensor(token);
  Sensor("disabled-0123456789", 0);
  const int64_t other = pdb_.AddDevice("other");
  Sensor("shared-token-0123456", 1);
  Sensor("shared-token-0123456", 1, other);
  Sensor("short-token");

  int64_t did = 0;
  std::string code;
  int stale = 0;
  ASSERT_TRUE(FindPushSensorByToken(token, pdb_.get(), &did, &code, &stale));
  EXPECT_EQ(did_, did);
  EXPECT_EQ("push_heartbeat", code);
  EXPECT_EQ(120, stale);
  EXPECT_TRUE(FindPushSensorByToken(token, pdb_.get(), nullptr, nullptr, nullptr));

  did = -5;
  for (const std::string& t : {std::string("K3Y-0123456789abcdef"), token + "x", token.substr(0, 19),
                               std::string("disabled-0123456789"), std::string("shared-token-0123456"),
                               std::string("short-token"), std::string(""), std::string("' OR '1'='1' --")}) {
    EXPECT_FALSE(FindPushSensorByToken(t, pdb_.get(), &did, &code, &stale)) << t;
    EXPECT_EQ(-5, did) << t;
  }
  EXPECT_FALSE(FindPushSensorByToken(token, nullptr, &did, &code, &stale));
  // A type's settings text holds the token when the sensor has no override.
  pdb_.Exec("UPDATE nrvn_s_parameter_def SET collection_config = 'require=1;token=type-wide-token-0001;stale_s=7' "
            "WHERE code = 'push_heartbeat'");
  pdb_.AddSensor(other, "push_heartbeat");
  ASSERT_TRUE(FindPushSensorByToken("type-wide-token-0001", pdb_.get(), &did, &code, &stale));
  EXPECT_EQ(other, did);
  EXPECT_EQ(7, stale);
}

TEST_F(PushSensorTest, PushedValuesAreOfferedAtTheNextPollUntilTheyAreStale) {
  RemoteResultsStore store;
  RemoteResultsStore* slot = &store;
  const std::string token = "push-token-abcdefgh";
  Sensor(token);
  int64_t did = 0;
  std::string code;
  ASSERT_TRUE(FindPushSensorByToken(token, pdb_.get(), &did, &code, nullptr));

  // The push API's road: read the body, file every reading at one time.
  const int64_t now = Now();
  auto push = [&](const std::string& body, int64_t at) {
    std::vector<nv_reading_t> readings;
    ASSERT_TRUE(ParsePushPayload(body, &readings)) << body;
    for (const nv_reading_t& r : readings) store.StoreReading(0, did, code, r.instance, r.label, at, -1, r.value);
  };
  std::vector<nv_reading_t> out;
  CollectJob job = Job("push", "require=1", did);
  job.code = code;
  EXPECT_EQ(-1, CollectPush(&slot, job, &out)) << "nothing pushed, a value required";
  job.cfg = "require=0";
  EXPECT_EQ(0, CollectPush(&slot, job, &out));
  EXPECT_TRUE(out.empty());

  push("{\"value\": 1, \"instance\": \"up\"}", now - 10);
  push("value=42;instance=queue;label=Queue", now - 5);
  ASSERT_EQ(0, CollectPush(&slot, job, &out));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ("up", out[0].instance);
  EXPECT_EQ(1, out[0].value);
  EXPECT_EQ("Queue", out[1].label);
  EXPECT_EQ(42, out[1].value);

  // A later push of an instance replaces it; one older than 900 s is gone.
  push("{\"value\": 0, \"instance\": \"up\"}", now - 2);
  push("value=7;instance=queue", now - 901);
  ASSERT_EQ(0, CollectPush(&slot, job, &out));
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(0, out[0].value);
  EXPECT_EQ(42, out[1].value) << "an earlier time does not replace a current value";

  CollectJob old = Job("push", "require=1", did);
  old.code = "other_code";
  store.StoreReading(0, did, old.code, "", "", now - 901, -1, 5);
  EXPECT_EQ(-1, CollectPush(&slot, old, &out)) << "older than 900 s, a value required";
  old.cfg = "";
  EXPECT_EQ(0, CollectPush(&slot, old, &out));
  EXPECT_TRUE(out.empty());

  RemoteResultsStore* none = nullptr;
  EXPECT_EQ(0, CollectPush(&none, job, &out)) << "no store: no value, no failure";
  EXPECT_EQ(0, CollectPush(nullptr, job, &out));
  EXPECT_EQ(-1, CollectPush(&slot, Job("self", ""), &out));
  EXPECT_EQ(-1, CollectPush(&slot, job, nullptr));
}

// Two push sensors of one type on one device, each with a token of its
// own (the second's values held under the key of its own series): what is
// pushed with a token is offered to that sensor's poll only.
TEST_F(PushSensorTest, EachPushSensorOfOneTypeOnADeviceIsOfferedItsOwnValues) {
  RemoteResultsStore store;
  RemoteResultsStore* slot = &store;
  const int64_t first = Sensor("first-token-abcdefgh");
  const int64_t second = Sensor("second-token-abcdefg");
  ASSERT_LT(first, second);
  const int64_t now = Now();
  for (const auto& [token, value] :
       {std::make_pair("first-token-abcdefgh", 1.0), std::make_pair("second-token-abcdefg", 2.0)}) {
    int64_t did = 0;
    std::string key;
    ASSERT_TRUE(FindPushSensorByToken(token, pdb_.get(), &did, &key, nullptr)) << token;
    store.StoreReading(0, did, key, "", "", now - 5, -1, value);
  }
  // The jobs as the poll pass makes them: the second's series is named by
  // its id.
  for (const auto& [seriesDpid, value] : {std::make_pair(int64_t{0}, 1.0), std::make_pair(second, 2.0)}) {
    CollectJob job = Job("push", "require=1", did_);
    job.code = "push_heartbeat";
    job.series_dpid = seriesDpid;
    std::vector<nv_reading_t> out;
    ASSERT_EQ(0, CollectPush(&slot, job, &out)) << seriesDpid;
    ASSERT_EQ(1u, out.size()) << seriesDpid;
    EXPECT_EQ(value, out[0].value) << seriesDpid;
  }
}

}  // namespace
