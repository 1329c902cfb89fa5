// Modbus/TCP read request, answer checks and register decoding.
#include "collectors/net/industrial/modbus_frame.h"

#include <sys/socket.h>

#include <cstring>
#include <string>

#include "service/net/socket_helpers.h"

namespace {

std::string Outside(const char* key, int value, const char* range) {
  return std::string("The setting ") + key + "=" + std::to_string(value) + " lies outside " + range +
         "; nothing was sent.";
}

}  // namespace

bool ModbusReadFits(int unit, int fc, int addr, int count, std::string* why) {
  const bool bits = fc == 1 || fc == 2;
  if (unit < 0 || unit > 255) {
    *why = Outside("unit", unit, "0 to 255");
  } else if (fc < 1 || fc > 4) {
    *why = "The setting fc=" + std::to_string(fc) + " is not a read function (1 to 4); nothing was sent.";
  } else if (addr < 0 || addr > 65535) {
    *why = Outside("addr", addr, "0 to 65535");
  } else if (count < 1 || count > (bits ? 2000 : 125)) {
    *why = Outside("count", count, bits ? "1 to 2000 for coils and inputs" : "1 to 125 for registers");
  } else if (addr + count > 65536) {
    *why = "The setting count=" + std::to_string(count) + " reads past address 65535 from addr=" +
           std::to_string(addr) + "; nothing was sent.";
  } else {
    return true;
  }
  return false;
}

std::vector<uint8_t> ModbusBuildRequest(int unit, int fc, int addr, int count) {
  std::string why;
  if (!ModbusReadFits(unit, fc, addr, count, &why)) return {};
  return {0x00,
          0x01,
          0x00,
          0x00,
          0x00,
          0x06,
          static_cast<uint8_t>(unit & 0xFF),
          static_cast<uint8_t>(fc & 0xFF),
          static_cast<uint8_t>((addr >> 8) & 0xFF),
          static_cast<uint8_t>(addr & 0xFF),
          static_cast<uint8_t>((count >> 8) & 0xFF),
          static_cast<uint8_t>(count & 0xFF)};
}

int ModbusHeaderLength(const uint8_t* header) { return (header[4] << 8) | header[5]; }

bool ModbusCheckResponse(const std::vector<uint8_t>& response, int fc, int count, std::vector<uint16_t>* registers,
                         std::string* why) {
  registers->clear();
  const size_t size = response.size();
  if (size < 9) {
    *why = "The Modbus answer is shorter than 9 bytes.";
    return false;
  }
  const int length = ModbusHeaderLength(response.data());
  if (length < kModbusMinLength || size < static_cast<size_t>(length) + 6) {
    *why = "The Modbus answer is shorter than its header says.";
    return false;
  }
  const int function = response[7];
  if (function == (fc | 0x80)) {
    *why = "The device answered with Modbus exception code " + std::to_string(response[8]) + ".";
    return false;
  }
  if (function != fc) {
    *why = "The device answered with function code " + std::to_string(function) + " instead of " +
           std::to_string(fc) + ".";
    return false;
  }
  const size_t byteCount = response[8];
  if (size < byteCount + 9) {
    *why = "The Modbus answer's byte count " + std::to_string(byteCount) + " runs past its end.";
    return false;
  }
  const uint8_t* data = response.data() + 9;
  if (fc == 1 || fc == 2) {
    if (count == 0 || byteCount * 8 < static_cast<size_t>(count)) {
      *why = "The Modbus answer holds fewer than the " + std::to_string(count) + " bits asked for.";
      return false;
    }
    for (int i = 0; i < count; ++i) registers->push_back((data[i / 8] >> (i % 8)) & 1);
    return true;
  }
  if (count == 0 || byteCount != 2 * static_cast<size_t>(count)) {
    *why = "The Modbus answer holds " + std::to_string(byteCount) + " data bytes, not two for each of the " +
           std::to_string(count) + " registers asked for.";
    return false;
  }
  for (int i = 0; i < count; ++i) registers->push_back(static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]));
  return true;
}

bool ModbusDecodeValue(const std::vector<uint16_t>& registers, const std::string& type, const std::string& wordOrder,
                       double* value) {
  if (registers.empty()) return false;
  if (type == "int16") {
    *value = static_cast<int16_t>(registers[0]);
    return true;
  }
  if (type == "uint16" || type.empty()) {
    *value = registers[0];
    return true;
  }
  if (type != "uint32" && type != "int32" && type != "float32") return false;
  if (registers.size() < 2) return false;
  const uint32_t word = wordOrder == "swap" ? (static_cast<uint32_t>(registers[1]) << 16) | registers[0]
                                            : (static_cast<uint32_t>(registers[0]) << 16) | registers[1];
  if (type == "uint32") {
    *value = word;
  } else if (type == "int32") {
    *value = static_cast<int32_t>(word);
  } else {
    float f = 0;
    std::memcpy(&f, &word, sizeof f);
    *value = f;
  }
  return true;
}

bool RecvExact(int socket, uint8_t* buffer, int length, int ms) {
  int have = 0;
  while (have < length) {
    int ready = 0;
    if (SocketWait(socket, 1, ms, 0, &ready) != 1) return false;
    const ssize_t n = recv(socket, buffer + have, static_cast<size_t>(length - have), 0);
    if (n <= 0) return false;
    have += static_cast<int>(n);
  }
  return true;
}
