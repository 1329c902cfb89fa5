// The SNTP client request and the reading of a server's reply for the "ntp"
// collector. Not a clock discipline: one exchange, one figure.
#pragma once

#include <cstdint>
#include <string>

constexpr int kNtpPacketBytes = 48;

// The host's NTP time: seconds since 1900-01-01 with fractions.
double NtpHostTime();

// A version 4 client request carrying t1 as its transmit timestamp.
void NtpBuildRequest(double t1, uint8_t out[kNtpPacketBytes]);

struct ntp_reply_t {
  int mode = 0;
  int stratum = 0;
  uint32_t rootDispersion = 0;  // 16.16 seconds
  double receive = 0;            // T2
  double transmit = 0;           // T3
};

// A reply that counts: at least 48 bytes, mode 4 or 2, stratum 1 to 15, and
// its origin timestamp equal to the request's transmit timestamp.
bool NtpParseReply(const uint8_t* data, int length, const uint8_t request[kNtpPacketBytes], ntp_reply_t* out);

// The metric's value: "stratum", "root_dispersion" (ms), anything else the
// absolute offset in ms from t1 and t4.
double NtpMetricValue(const std::string& metric, const ntp_reply_t& reply, double t1, double t4);
