// The industrial checks as the registry calls them: "modbus" (one coil,
// input or register value of a Modbus/TCP device, decoded by type and word
// order), "mqtt" (the first number of the next message on a topic, or the
// milliseconds a broker takes to deliver a message of our own back) and
// "opcua" (one numeric node value over opc.tcp, or the Hello round trip).
// Each returns 0 after appending one reading (empty instance and label),
// else -1 with a note saying why. The context points to the method's
// time-out in ms (null: the built-in value). Not the protocol code
// (modbus_frame.h, mqtt_packet.h, opcua_coder.h).
#pragma once

#include <vector>

#include "collect/collector_registry.h"

constexpr int kModbusTimeoutMs = 5000;
constexpr int kMqttTimeoutMs = 8000;
constexpr int kOpcUaTimeoutMs = 5000;

int CollectModbus(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectMqtt(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
int CollectOpcUa(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
