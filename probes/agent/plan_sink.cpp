// Applying a pushed plan.
#include "probes/agent/plan_sink.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "collect/settings/poll_interval.h"
#include "discovery/engine/discovery_scope.h"
#include "probes/agent/flows/probe_flow_collector.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/link/plan_spec.h"
#include "service/log/log.h"

int64_t SAgentCfgSink::Apply(const config_push_t& plan) { return ApplyPush(&plan); }

int64_t SAgentCfgSink::ApplyPush(const config_push_t* plan) {
  if (!plan) return -1;
  std::lock_guard<std::mutex> lock(mutex);
  sensors.clear();
  scopes.clear();
  int failed = 0;
  for (pb_size_t d = 0; plan->devices && d < plan->devices_count; ++d) {
    const plan_device_t& device = plan->devices[d];
    if (!device.guid) continue;
    for (pb_size_t s = 0; device.sensors && s < device.sensors_count; ++s) {
      const plan_sensor_t& sensor = device.sensors[s];
      if (!sensor.spec) continue;
      agent_sensor_t entry;
      if (PlanSpecRead(sensor.spec, &entry.job) != 0) {
        ++failed;
        continue;
      }
      if (entry.job.address.empty() && device.address) entry.job.address = device.address;
      entry.deviceGuid = device.guid;
      entry.interval = EffectivePollInterval(sensor.interval_s, 60);
      // Handed back with each of its outcomes; one no sensor can have is a
      // sensor the plan does not describe.
      if (sensor.series_id > static_cast<uint64_t>(INT64_MAX)) {
        ++failed;
        continue;
      }
      entry.job.series_dpid = static_cast<int64_t>(sensor.series_id);
      entry.nextDue = 0;
      sensors.push_back(std::move(entry));
    }
  }
  for (pb_size_t i = 0; plan->scopes && i < plan->scopes_count; ++i) {
    const char* value = plan->scopes[i].value;
    if (!value) continue;
    // A scope the discovery cannot expand would be swept as nothing.
    if (!IsDiscoveryScope(value)) {
      std::string shown(value, strnlen(value, 128));
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
      LogPrintf("[agent] config v%lld: scope \"%s\" skipped: not a network range (a.b.c.d/n) the discovery can "
                "sweep\n",
                static_cast<long long>(plan->version), shown.c_str());
      continue;
    }
    scopes.push_back(value);
  }
  if (plan->paused != paused) {
    paused = plan->paused;
    ShipProbeNote(shipper, 0,
                  paused ? "probe paused by central (collection idle; health beats continue)" : "probe resumed by central");
    LogPrintf("[agent] %s\n", paused ? "PAUSED by central" : "resumed by central");
  }
  ApplyPlanFlow(flows, plan->flow, paused, shipper);
  appliedVersion = plan->version;
  LogPrintf("[agent] config v%lld applied: %d sensor(s), %d scope(s)%s\n", static_cast<long long>(plan->version),
            static_cast<int>(sensors.size()), static_cast<int>(scopes.size()),
            failed > 0 ? " (some specs failed to parse)" : "");
  char note[160];
  snprintf(note, sizeof note, "config v%lld applied: %d sensor(s), %d pushed scope(s)",
           static_cast<long long>(plan->version), static_cast<int>(sensors.size()), static_cast<int>(scopes.size()));
  ShipProbeNote(shipper, 0, note);
  return static_cast<int64_t>(plan->version);
}

bool SAgentCfgSink::Paused() {
  std::lock_guard<std::mutex> lock(mutex);
  return paused || held;
}

void SAgentCfgSink::SetHeld(bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  held = on;
}

bool SAgentCfgSink::Held() {
  std::lock_guard<std::mutex> lock(mutex);
  return held;
}

uint64_t SAgentCfgSink::AppliedVersion() {
  std::lock_guard<std::mutex> lock(mutex);
  return appliedVersion;
}

std::vector<std::string> SAgentCfgSink::Scopes() {
  std::lock_guard<std::mutex> lock(mutex);
  return scopes;
}
