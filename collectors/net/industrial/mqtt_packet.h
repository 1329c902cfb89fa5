// MQTT 3.1.1 packets of the "mqtt" check: the variable-length remaining
// length, strings, CONNECT, SUBSCRIBE, PUBLISH and DISCONNECT, reading one
// packet whole from a ProbeConn, and the first number of a payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ProbeConn;

// The largest body a read accepts: a reading never needs more, and a
// broker's announced length beyond it fails the read before any body byte.
constexpr uint32_t kMqttMaxBody = 1u << 20;
// The longest string MQTT can carry (its two-byte length).
constexpr size_t kMqttMaxString = 65535;

std::vector<uint8_t> MqttEncodeRemainingLength(uint32_t value);
// A two-byte big-endian length and the bytes (the caller keeps text within
// kMqttMaxString).
void MqttAppendString(std::vector<uint8_t>* out, const std::string& text);
std::vector<uint8_t> MqttBuildPacket(uint8_t fixedHeader, const std::vector<uint8_t>& body);
// Clean session, keep-alive 60 s; the user when not empty, the password
// when it and the user are not empty.
std::vector<uint8_t> MqttBuildConnect(const std::string& clientId, const std::string& user,
                                      const std::string& password);
std::vector<uint8_t> MqttBuildSubscribe(const std::string& topic);
std::vector<uint8_t> MqttBuildPublish(const std::string& topic, const std::string& payload);

// Reads a remaining length from up to four bytes, next() giving each (false:
// no byte). false when a byte is missing.
template <typename Next>
bool MqttDecodeRemainingLength(Next next, uint32_t* value) {
  uint32_t total = 0;
  uint32_t multiplier = 1;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!next(&byte)) return false;
    total += (byte & 0x7Fu) * multiplier;
    multiplier *= 128;
    if (!(byte & 0x80)) break;
  }
  *value = total;
  return true;
}

// One whole packet through readExact(buffer, length) → bool: false when a
// read failed or the body is longer than kMqttMaxBody.
template <typename ReadExact>
bool MqttReadPacketFrom(ReadExact readExact, uint8_t* fixedHeader, std::vector<uint8_t>* body) {
  body->clear();
  if (!readExact(fixedHeader, 1)) return false;
  uint32_t length = 0;
  if (!MqttDecodeRemainingLength([&readExact](uint8_t* b) { return readExact(b, 1); }, &length)) return false;
  if (length > kMqttMaxBody) return false;
  if (length == 0) return true;
  body->resize(length);
  return readExact(body->data(), static_cast<int>(length));
}

// The same from the connection (mqtt_read.cpp).
bool MqttReadPacket(ProbeConn& conn, uint8_t* fixedHeader, std::vector<uint8_t>* body);

// The topic and payload of a PUBLISH body (QoS 0: no packet identifier);
// false when the body is shorter than 2 bytes or than its topic.
bool MqttSplitPublish(const std::vector<uint8_t>& body, std::string* topic, std::string* payload);

// The first number in text: at a digit, or at '+', '-' or '.' directly
// followed by one, as strtod reads it there.
bool FindFirstNumber(const std::string& text, double* value);
