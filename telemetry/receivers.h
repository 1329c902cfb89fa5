// The telemetry receivers the service can listen with, made by kind. Until
// the receivers are built, each is a stand-in that names itself, says once
// that it is not built, and listens on nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "telemetry/telemetry_receiver.h"

class FlowStore;

std::unique_ptr<ITelemetryReceiver> MakeSyslogReceiver(uint32_t udpPort, uint32_t tcpPort);
std::unique_ptr<ITelemetryReceiver> MakeSnmpTrapReceiver(uint32_t port);
std::unique_ptr<ITelemetryReceiver> MakeWinEventReceiver(const std::string& channel, bool fromOldest,
                                                         const std::string& query);
std::unique_ptr<ITelemetryReceiver> MakeNetflowReceiver(uint32_t port, FlowStore* store, const std::string& bind);
std::unique_ptr<ITelemetryReceiver> MakeSflowReceiver(uint32_t port, FlowStore* store, const std::string& bind);
