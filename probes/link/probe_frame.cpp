// Frame header writer and splitter (see probe_frame.h).
#include "probes/link/probe_frame.h"

void ProbeFrameHeader(uint32_t length, uint8_t out[kProbeFrameHeaderBytes]) {
  out[0] = 0x4E;
  out[1] = 0x56;
  out[2] = 0x01;
  out[3] = 0x00;
  out[4] = static_cast<uint8_t>(length >> 24);
  out[5] = static_cast<uint8_t>(length >> 16);
  out[6] = static_cast<uint8_t>(length >> 8);
  out[7] = static_cast<uint8_t>(length);
}

ProbeFrameScan ProbeFrameSplit(const uint8_t* bytes, size_t size, uint32_t* length) {
  *length = 0;
  if (size < kProbeFrameHeaderBytes) return kProbeFrameNeedMore;
  // Byte 3 is written as 0 but not examined: a later version may use it.
  if (bytes[0] != 0x4E || bytes[1] != 0x56 || bytes[2] != 0x01) return kProbeFrameBad;
  uint32_t n = (static_cast<uint32_t>(bytes[4]) << 24) | (static_cast<uint32_t>(bytes[5]) << 16) |
               (static_cast<uint32_t>(bytes[6]) << 8) | static_cast<uint32_t>(bytes[7]);
  if (n > kProbeFrameMaxPayload) return kProbeFrameBad;
  *length = n;
  return size - kProbeFrameHeaderBytes >= n ? kProbeFrameWhole : kProbeFrameNeedMore;
}
