// Fuzzes a probe's application of the plan the central pushes: plans
// decoded from arbitrary bytes, and plans built of arbitrary spec texts,
// addresses, intervals, scopes and flags, each applied twice over the
// previous plan. Every applied sensor must carry a code, a method and an
// interval of at least 30 s.
//
// Input: a mode byte, an interval byte and a flags byte; then parts of
// [u16 little-endian length][bytes]. Mode odd: the rest is one encoded
// config_push_t. Mode even: part 0 is the device address, part 1 a scope,
// each further part one sensor's spec text.
#include <pb_decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "probes/agent/flows/probe_flow_collector.h"
#include "probes/agent/plan_sink.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/link/probe_link.pb.h"

// The plan's flow settings go to the probe's flow collector, which this
// target does not build: its sink has none, and they change nothing here.
void ApplyPlanFlow(CProbeFlowCollector*, const plan_flow_t*, bool, CProbeShipper*) {}

namespace {

std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at + 2 <= size && parts.size() < 12) {
    size_t n = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    if (n > size - at) n = size - at;
    parts.emplace_back(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  return parts;
}

void Check(SAgentCfgSink* sink, int64_t applied, uint64_t version) {
  if (applied != static_cast<int64_t>(version)) abort();
  for (const agent_sensor_t& s : sink->sensors)
    if (s.job.code.empty() || s.job.method.empty() || s.interval < 30 || s.nextDue != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  CProbeShipper shipper(nullptr, 1);  // notes go nowhere
  SAgentCfgSink sink(&shipper);
  const uint8_t mode = data[0], interval = data[1], flags = data[2];
  if (mode & 1) {
    config_push_t push = config_push_t_init_zero;
    pb_istream_t in = pb_istream_from_buffer(data + 3, size - 3);
    if (pb_decode(&in, config_push_t_fields, &push)) {
      for (int round = 0; round < 2; ++round) {
        push.paused = round == 1 ? !push.paused : push.paused;
        Check(&sink, sink.Apply(push), push.version);
      }
    }
    pb_release(config_push_t_fields, &push);
    return 0;
  }
  std::vector<std::string> parts = Parts(data + 3, size - 3);
  if (parts.size() < 2) return 0;
  std::vector<plan_sensor_t> sensors;
  for (size_t i = 2; i < parts.size(); ++i) {
    plan_sensor_t s = plan_sensor_t_init_zero;
    s.interval_s = interval * 7u;
    s.spec = (flags & 4) && i == 2 ? nullptr : parts[i].data();
    sensors.push_back(s);
  }
  plan_device_t device = plan_device_t_init_zero;
  device.guid = (flags & 8) ? nullptr : const_cast<char*>("device-guid");
  device.address = parts[0].data();
  device.sensors = sensors.data();
  device.sensors_count = static_cast<pb_size_t>(sensors.size());
  plan_scope_t scope = plan_scope_t_init_zero;
  scope.value = (flags & 16) ? nullptr : parts[1].data();
  config_push_t push = config_push_t_init_zero;
  push.version = flags;
  push.devices = &device;
  push.devices_count = 1;
  push.scopes = &scope;
  push.scopes_count = 1;
  for (int round = 0; round < 2; ++round) {
    push.paused = ((flags >> round) & 1) != 0;
    Check(&sink, sink.Apply(push), push.version);
    if (sink.sensors.size() > sensors.size() || sink.scopes.size() > 1) abort();
  }
  if (sink.ApplyPush(nullptr) != -1) abort();
  return 0;
}
