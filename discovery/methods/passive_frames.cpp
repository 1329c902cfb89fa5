// LLDP and CDP announcement parsers. Every length is checked against the
// captured bytes before it is read.
#include "discovery/methods/passive_frames.h"

#include <cstdio>

namespace {

constexpr uint8_t kCdpDestination[6] = {0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc};

void MacText(const uint8_t* six, std::string* out) {
  char text[18];
  FormatMacAddress(six, text);
  *out = text;
}

void Ipv4Text(const uint8_t* four, std::string* out) {
  char text[16];
  FormatIpv4Text(four, text);
  *out = text;
}

void StartRecord(const char* protocol, const std::string& interfaceName, disc_host_t* out) {
  out->method = protocol;
  out->neighbour_flag = 1;
  out->neighbour_texts[0] = interfaceName;
  out->neighbour_texts[3] = protocol;
}

}  // namespace

void FormatMacAddress(const uint8_t* six, char* out) {
  snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", six[0], six[1], six[2], six[3], six[4], six[5]);
}

void FormatIpv4Text(const uint8_t* four, char* out) {
  snprintf(out, 16, "%u.%u.%u.%u", four[0], four[1], four[2], four[3]);
}

std::string TrimmedText(const uint8_t* data, long count) {
  if (!data || count <= 0) return std::string();
  while (count > 0 && (data[count - 1] == 0 || data[count - 1] == ' ')) --count;
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
}

uint32_t LldpCapabilityBits(uint8_t low) {
  uint32_t bits = 0;
  if (low & 0x02) bits |= kCapRepeater;
  if (low & 0x04) bits |= kCapBridge;
  if (low & 0x08) bits |= kCapAccessPoint;
  if (low & 0x10) bits |= kCapRouter;
  if (low & 0x20) bits |= kCapTelephone;
  if (low & 0x80) bits |= kCapStation;
  return bits;
}

uint32_t CdpCapabilityBits(uint8_t low) {
  uint32_t bits = 0;
  if (low & 0x40) bits |= kCapRepeater;
  if (low & 0x0e) bits |= kCapBridge;
  if (low & 0x01) bits |= kCapRouter;
  if (low & 0x80) bits |= kCapTelephone;
  if (low & 0x10) bits |= kCapStation;
  return bits;
}

int ParseLldpFrame(const uint8_t* data, size_t length, const std::string& interfaceName, disc_host_t* out) {
  if (!data || !out || length <= 1) return 1;
  StartRecord("lldp", interfaceName, out);
  bool identity = false;
  size_t pos = 0;
  while (pos + 2 <= length) {
    const unsigned header = (static_cast<unsigned>(data[pos]) << 8) | data[pos + 1];
    const unsigned type = header >> 9;
    const size_t len = header & 0x1ff;
    if (type == 0) break;
    const uint8_t* value = data + pos + 2;
    if (len > length - pos - 2) return 1;
    switch (type) {
      case 1: {  // Chassis ID
        identity = true;
        if (len < 2) break;
        const uint8_t subtype = value[0];
        if (subtype == 4 && len >= 7) {
          MacText(value + 1, &out->mac);
          out->neighbour_texts[1] = out->mac;
        } else if (subtype == 5) {
          if (len >= 6 && value[1] == 1) {
            Ipv4Text(value + 2, &out->address);
            out->neighbour_texts[1] = out->address;
          }
        } else {
          out->neighbour_texts[1] = TrimmedText(value + 1, static_cast<long>(len) - 1);
        }
        break;
      }
      case 2:  // Port ID
        if (len >= 2) {
          if (value[0] == 3 && len >= 7)
            MacText(value + 1, &out->neighbour_texts[2]);
          else
            out->neighbour_texts[2] = TrimmedText(value + 1, static_cast<long>(len) - 1);
        }
        break;
      case 5:  // System Name
        out->sys_name = TrimmedText(value, static_cast<long>(len));
        break;
      case 7:  // System Capabilities
        if (len >= 2) out->capabilities |= LldpCapabilityBits(value[1]);
        break;
      case 8:  // Management Address
        if (len >= 6 && value[0] == 5 && value[1] == 1) Ipv4Text(value + 2, &out->address);
        break;
      default:
        break;
    }
    pos += 2 + len;
  }
  return identity ? 0 : 1;
}

int ParseCdpFrame(const uint8_t* data, size_t length, const std::string& interfaceName, disc_host_t* out) {
  if (!data || !out || length <= 3) return 1;
  StartRecord("cdp", interfaceName, out);
  if (length <= 7) return 1;
  bool identity = false;
  size_t pos = 4;
  while (pos + 4 <= length) {
    const unsigned type = (static_cast<unsigned>(data[pos]) << 8) | data[pos + 1];
    const size_t len = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (len <= 3 || len > length - pos) break;
    const uint8_t* value = data + pos + 4;
    const size_t vlen = len - 4;
    switch (type) {
      case 1:  // Device ID
        out->sys_name = TrimmedText(value, static_cast<long>(vlen));
        out->neighbour_texts[1] = out->sys_name;
        identity = true;
        break;
      case 2:  // Addresses: count (4), then protocol type, length p, protocol, address length (2), address
        if (vlen >= 6) {
          const size_t p = value[5];
          if (vlen >= p + 8) {
            const size_t alen = (static_cast<size_t>(value[6 + p]) << 8) | value[7 + p];
            if (alen == 4 && vlen >= p + 12) Ipv4Text(value + 8 + p, &out->address);
          }
        }
        break;
      case 3:  // Port ID
        out->neighbour_texts[2] = TrimmedText(value, static_cast<long>(vlen));
        break;
      case 4:  // Capabilities
        if (vlen >= 4) out->capabilities |= CdpCapabilityBits(value[3]);
        break;
      case 6:  // Platform
        out->model = TrimmedText(value, static_cast<long>(vlen));
        break;
      default:
        break;
    }
    pos += len;
  }
  return identity ? 0 : 1;
}

int ParsePassiveFrame(const uint8_t* frame, size_t length, const std::string& interfaceName, disc_host_t* out) {
  if (!frame || length < 14) return 1;
  const unsigned typeLength = (static_cast<unsigned>(frame[12]) << 8) | frame[13];
  if (typeLength == 0x88cc) return ParseLldpFrame(frame + 14, length - 14, interfaceName, out);
  bool cdpDestination = true;
  for (int i = 0; i < 6; ++i) cdpDestination = cdpDestination && frame[i] == kCdpDestination[i];
  if (typeLength <= 1500 && cdpDestination && length >= 22 && frame[20] == 0x20 && frame[21] == 0x00)
    return ParseCdpFrame(frame + 22, length - 22, interfaceName, out);
  return -1;
}
