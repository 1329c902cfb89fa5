// MQTT 3.1.1 packet building and framing, and number finding in payloads.
#include "collectors/net/industrial/mqtt_packet.h"

#include <cctype>
#include <cstdlib>

std::vector<uint8_t> MqttEncodeRemainingLength(uint32_t value) {
  std::vector<uint8_t> out;
  do {
    uint8_t byte = value % 128;
    value /= 128;
    if (value > 0) byte |= 0x80;
    out.push_back(byte);
  } while (value > 0);
  return out;
}

void MqttAppendString(std::vector<uint8_t>* out, const std::string& text) {
  out->push_back(static_cast<uint8_t>((text.size() >> 8) & 0xFF));
  out->push_back(static_cast<uint8_t>(text.size() & 0xFF));
  out->insert(out->end(), text.begin(), text.end());
}

std::vector<uint8_t> MqttBuildPacket(uint8_t fixedHeader, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out = {fixedHeader};
  const std::vector<uint8_t> length = MqttEncodeRemainingLength(static_cast<uint32_t>(body.size()));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> MqttBuildConnect(const std::string& clientId, const std::string& user,
                                      const std::string& password) {
  const bool withUser = !user.empty();
  const bool withPassword = withUser && !password.empty();
  std::vector<uint8_t> body;
  MqttAppendString(&body, "MQTT");
  body.push_back(4);
  body.push_back(withPassword ? 0xC2 : withUser ? 0x82 : 0x02);
  body.push_back(0x00);
  body.push_back(0x3C);
  MqttAppendString(&body, clientId);
  if (withUser) MqttAppendString(&body, user);
  if (withPassword) MqttAppendString(&body, password);
  std::vector<uint8_t> packet = MqttBuildPacket(0x10, body);
  std::fill(body.begin(), body.end(), 0);
  return packet;
}

std::vector<uint8_t> MqttBuildSubscribe(const std::string& topic) {
  std::vector<uint8_t> body = {0x00, 0x01};
  MqttAppendString(&body, topic);
  body.push_back(0x00);
  return MqttBuildPacket(0x82, body);
}

std::vector<uint8_t> MqttBuildPublish(const std::string& topic, const std::string& payload) {
  std::vector<uint8_t> body;
  MqttAppendString(&body, topic);
  body.insert(body.end(), payload.begin(), payload.end());
  return MqttBuildPacket(0x30, body);
}

bool MqttSplitPublish(const std::vector<uint8_t>& body, std::string* topic, std::string* payload) {
  if (body.size() < 2) return false;
  const size_t length = (static_cast<size_t>(body[0]) << 8) | body[1];
  if (body.size() < 2 + length) return false;
  topic->assign(body.begin() + 2, body.begin() + 2 + static_cast<long>(length));
  payload->assign(body.begin() + 2 + static_cast<long>(length), body.end());
  return true;
}

bool FindFirstNumber(const std::string& text, double* value) {
  // strtod needs a terminated text; a payload may hold NUL bytes.
  const std::string s(text.c_str(), text.size());
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool digit = std::isdigit(c) != 0;
    const bool sign =
        (c == '+' || c == '-' || c == '.') && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1]));
    if (!digit && !sign) continue;
    char* end = nullptr;
    const double v = std::strtod(s.c_str() + i, &end);
    if (end > s.c_str() + i) {
      *value = v;
      return true;
    }
  }
  return false;
}
