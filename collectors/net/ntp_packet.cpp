// SNTP request building and reply reading.
#include "collectors/net/ntp_packet.h"

#include <cmath>
#include <cstring>
#include <time.h>

namespace {

constexpr double kUnixToNtp = 2208988800.0;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

double Timestamp(const uint8_t* p) { return Be32(p) + Be32(p + 4) / 4294967296.0; }

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

double NtpHostTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100-nanosecond units, as the reading is defined.
  const int64_t units = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  return static_cast<double>(units) / 10000000.0 + kUnixToNtp;
}

void NtpBuildRequest(double t1, uint8_t out[kNtpPacketBytes]) {
  std::memset(out, 0, kNtpPacketBytes);
  out[0] = 0x23;
  const double whole = std::floor(t1);
  PutBe32(out + 40, static_cast<uint32_t>(static_cast<uint64_t>(whole)));
  PutBe32(out + 44, static_cast<uint32_t>((t1 - whole) * 4294967296.0));
}

bool NtpParseReply(const uint8_t* data, int length, const uint8_t request[kNtpPacketBytes], ntp_reply_t* out) {
  if (!data || length < kNtpPacketBytes || !out) return false;
  const int mode = data[0] & 0x07;
  const int stratum = data[1];
  if (mode != 4 && mode != 2) return false;
  if (stratum < 1 || stratum > 15) return false;
  if (std::memcmp(data + 24, request + 40, 8) != 0) return false;
  out->mode = mode;
  out->stratum = stratum;
  out->rootDispersion = Be32(data + 8);
  out->receive = Timestamp(data + 32);
  out->transmit = Timestamp(data + 40);
  return true;
}

double NtpMetricValue(const std::string& metric, const ntp_reply_t& reply, double t1, double t4) {
  if (metric == "stratum") return reply.stratum;
  if (metric == "root_dispersion") return reply.rootDispersion / 65536.0 * 1000.0;
  return std::fabs(((reply.receive - t1) + (reply.transmit - t4)) / 2.0) * 1000.0;
}
