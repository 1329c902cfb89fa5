// The telemetry receivers not built yet, made by kind: each is a stand-in
// that names itself, says once that it is not built, and listens on nothing.
// The event listeners are in telemetry/listeners/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "telemetry/telemetry_receiver.h"

class FlowStore;

std::unique_ptr<ITelemetryReceiver> MakeNetflowReceiver(uint32_t port, FlowStore* store, const std::string& bind);
std::unique_ptr<ITelemetryReceiver> MakeSflowReceiver(uint32_t port, FlowStore* store, const std::string& bind);
