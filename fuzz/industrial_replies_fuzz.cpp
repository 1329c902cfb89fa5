// Feeds arbitrary bytes to the industrial checks' readers: a Modbus/TCP
// answer checked for each function code and decoded as each type, MQTT
// packets framed one after another with the numbers of their payloads,
// and OPC UA messages read as chunk headers, response headers, NodeIds and
// DataValues, with the node texts of the settings. The first byte chooses
// the reader and the parameters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collectors/net/industrial/modbus_frame.h"
#include "collectors/net/industrial/mqtt_packet.h"
#include "collectors/net/industrial/opcua_coder.h"

namespace {

void Modbus(const std::vector<uint8_t>& answer, uint8_t choice) {
  static const char* kTypes[] = {"uint16", "int16", "uint32", "int32", "float32", "", "bad"};
  const int fc = 1 + (choice & 3);
  const int count = (choice >> 2) & 0x3F;
  std::vector<uint16_t> registers;
  std::string why;
  if (answer.size() >= 6) ModbusHeaderLength(answer.data());
  if (ModbusCheckResponse(answer, fc, count, &registers, &why)) {
    if (registers.size() != static_cast<size_t>(count)) __builtin_trap();
    if (fc <= 2)
      for (uint16_t r : registers)
        if (r > 1) __builtin_trap();
  } else if (why.empty()) {
    __builtin_trap();
  }
  for (const char* type : kTypes) {
    double value = 0;
    ModbusDecodeValue(registers, type, choice & 0x80 ? "swap" : "big", &value);
  }
}

void Mqtt(const std::vector<uint8_t>& stream) {
  // An exact-size copy, so a read past the bytes given is reported.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size() + 1]);
  if (!stream.empty()) std::memcpy(exact.get(), stream.data(), stream.size());
  size_t at = 0;
  auto readExact = [&](uint8_t* buffer, int length) {
    if (length < 0 || stream.size() - at < static_cast<size_t>(length)) return false;
    std::memcpy(buffer, exact.get() + at, static_cast<size_t>(length));
    at += static_cast<size_t>(length);
    return true;
  };
  uint8_t header = 0;
  std::vector<uint8_t> body;
  while (MqttReadPacketFrom(readExact, &header, &body)) {
    if (body.size() > kMqttMaxBody) __builtin_trap();
    std::string topic, payload;
    double value = 0;
    if (MqttSplitPublish(body, &topic, &payload)) FindFirstNumber(payload, &value);
    FindFirstNumber(std::string(body.begin(), body.end()), &value);
  }
}

void OpcUa(const std::vector<uint8_t>& message, uint8_t choice) {
  size_t pos = 0;
  uint32_t typeId = 0;
  std::string why;
  if (OpcParseChunkHeader(message, choice & 1, &pos, &typeId)) {
    if (pos > message.size()) __builtin_trap();
    if (OpcSkipResponseHeader(message, &pos, &why) && pos > message.size()) __builtin_trap();
  }
  // Every reader from a position the input picks.
  const size_t start = message.empty() ? 0 : (choice >> 1) % (message.size() + 1);
  size_t p = start;
  while (OpcSkipNodeId(message, &p))
    if (p > message.size()) __builtin_trap();
  p = start;
  double value = 0;
  uint32_t status = 0;
  if (OpcReadDataValueNumber(message, &p, &value, &status, &why) && p > message.size()) __builtin_trap();
  p = start;
  std::string text;
  if (OpcGetString(message, &p, &text) && text.size() > message.size()) __builtin_trap();
  OpcNodeId node;
  ParseOpcNodeIdText(std::string(message.begin(), message.end()), &node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::vector<uint8_t> rest(data + 2, data + size);
  switch (data[0] % 3) {
    case 0: Modbus(rest, data[1]); break;
    case 1: Mqtt(rest); break;
    default: OpcUa(rest, data[1]); break;
  }
  return 0;
}
