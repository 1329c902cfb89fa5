// The probe link's frame: "N", "V", 0x01, 0x00, a 32-bit big-endian payload
// length (at most 16 MiB) and the payload, one encoded envelope. The header
// writer and the splitter that finds the first frame in received bytes; pure
// functions, no socket and no TLS.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kProbeFrameHeaderBytes = 8;
inline constexpr uint32_t kProbeFrameMaxPayload = 16777216;

// Writes the 8 header bytes for a payload of length bytes.
void ProbeFrameHeader(uint32_t length, uint8_t out[kProbeFrameHeaderBytes]);

enum ProbeFrameScan {
  kProbeFrameBad = -1,   // wrong magic or a length above 16 MiB: drop the link
  kProbeFrameNeedMore = 0,
  kProbeFrameWhole = 1,  // the payload is at bytes + 8, *length bytes long
};

// Looks at the first frame of bytes[0..size). *length is the announced
// payload length once a good header is there (0 before).
ProbeFrameScan ProbeFrameSplit(const uint8_t* bytes, size_t size, uint32_t* length);
