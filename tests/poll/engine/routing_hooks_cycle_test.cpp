// The hooks the start-up installs beside a routing dispatch, seen from one
// poll cycle: the refresh gets the cycle's devices and time before any job
// is collected, the place resolver decides where reach is recorded from, and
// each probe the routing reports as not asking is logged and raised as
// "probe.not_asking" on its probe-health device. On SQLite and MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/devices/builtin_devices.h"
#include "poll/engine/local_probe.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

using enginetest::DialectTest;
using enginetest::RecordingSink;

constexpr int64_t kNow = 1700000010;

struct Hooks {
  int collected = 0;
  int refreshes = 0;
  int collected_at_refresh = -1;
  std::vector<int64_t> dids;
  int64_t now = 0;
  int places = 0;
  int asked = 0;
};

int Collect(void* context, const CollectJob&, std::vector<nv_reading_t>* out) {
  ++static_cast<Hooks*>(context)->collected;
  out->push_back(nv_reading_t{"", "", 1});
  return 0;
}

void Refresh(void* context, const std::vector<int64_t>& dids, int64_t now) {
  auto* h = static_cast<Hooks*>(context);
  ++h->refreshes;
  h->collected_at_refresh = h->collected;
  h->dids = dids;
  h->now = now;
}

int64_t Place(void* context, int64_t) {
  ++static_cast<Hooks*>(context)->places;
  return 0;
}

void NotAsking(void* context, std::vector<ProbeNotAsking>* out, int64_t, bool) {
  auto* h = static_cast<Hooks*>(context);
  if (h->asked++ > 0) return;
  ProbeNotAsking e;
  e.pbid = 5;
  e.name = "edge";
  e.count = 30;
  out->push_back(e);
}

std::string Text(const ProbeNotAsking& e) { return "probe " + e.name + " skips " + std::to_string(e.count); }

class RoutingHooks : public DialectTest {};

TEST_P(RoutingHooks, TheCycleCallsTheRoutingsHooks) {
  Hooks hooks;
  const int64_t did = Db().AddDevice("lab-host", "127.0.0.1");
  Db().AddSensor(did, Db().AddType("fake", "fake_value", "Fake value"), 60);
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (5, 'edge-guid', 'edge', 0, "
           "'online')");
  const int64_t health = Db().AddDevice("edge health", "", ProbeHealthDeviceGuid("edge-guid"));
  RecordingSink sink;
  CLocalProbe& p = Probe();
  p.Registry().RegisterCollector("fake", Collect, &hooks, 0);
  p.SetCollectDispatch(Collect, &hooks);
  p.SetEventSink(&sink);
  p.SetRoutingRefresh(Refresh, &hooks);
  p.SetPlaceResolver(Place, &hooks);
  p.SetNotAskingReport(NotAsking, Text, &hooks);
  testing::internal::CaptureStdout();
  p.RunCycle(kNow, kNow, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, hooks.refreshes);
  EXPECT_EQ(0, hooks.collected_at_refresh) << "the refresh comes before the collection";
  EXPECT_EQ(std::vector<int64_t>{did}, hooks.dids);
  EXPECT_EQ(kNow, hooks.now);
  EXPECT_EQ(1, hooks.collected);
  EXPECT_GE(hooks.places, 1);
  EXPECT_NE(std::string::npos, out.find("[probe] probe edge skips 30\n")) << out;
  std::vector<TelemetryEvent> events;
  for (const TelemetryEvent& e : sink.Take())
    if (e.msgid == "probe.not_asking") events.push_back(e);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(health, events[0].did);
  EXPECT_EQ("probe edge skips 30", events[0].message);
  EXPECT_EQ("edge", events[0].host);
}

NV_ENGINE_DIALECTS(RoutingHooks);

}  // namespace
