// The stop steps of the central road, in the order they run, each with the
// wait hint reported to the service manager. The work of each step belongs
// to the subsystem it stops; this list only fixes names, order and hints.
#pragma once

#include <cstddef>
#include <cstdint>

struct nv_stop_step_t {
  const char* name;
  uint32_t waitHintMs;
};

extern const nv_stop_step_t kCentralStopSteps[];
extern const size_t kCentralStopStepCount;

constexpr const char* kStopSequenceLine = "[service] Norvane stopping (probe, receivers, web interface shutting down)";
