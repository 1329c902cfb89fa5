// QoS packet format and train figures.
#include "collectors/net/qos_packet.h"

#include <algorithm>
#include <cstring>

bool ParseQosPacket(const unsigned char* data, int length, uint16_t* sequence, uint64_t* sendTime) {
  if (!data || length < kQosMinBytes) return false;
  if (std::memcmp(data, "NVQo", 4) != 0 || data[4] != 0 || data[5] != 1) return false;
  if (sequence) *sequence = static_cast<uint16_t>(data[6] << 8 | data[7]);
  if (sendTime) {
    uint64_t t = 0;
    for (int i = 8; i < 16; ++i) t = t << 8 | data[i];
    *sendTime = t;
  }
  return true;
}

std::vector<unsigned char> BuildQosPacket(uint16_t sequence, uint64_t sendTime, int size) {
  std::vector<unsigned char> p(static_cast<size_t>(std::clamp(size, kQosMinBytes, kQosMaxBytes)), 0);
  std::memcpy(p.data(), "NVQo", 4);
  p[5] = 1;
  p[6] = static_cast<unsigned char>(sequence >> 8);
  p[7] = static_cast<unsigned char>(sequence);
  for (int i = 15; i >= 8; --i) {
    p[static_cast<size_t>(i)] = static_cast<unsigned char>(sendTime);
    sendTime >>= 8;
  }
  return p;
}

void QosStats(const std::vector<uint64_t>& roundTripsUs, const std::vector<uint16_t>& sequences, int sent,
              QosFigures* out) {
  if (!out) return;
  *out = QosFigures{};
  if (sent <= 0) return;
  const size_t n = roundTripsUs.size();
  out->loss_pct = std::max(0.0, static_cast<double>(static_cast<int64_t>(sent) - static_cast<int64_t>(n)) * 100.0 / sent);
  if (n == 0) return;
  uint64_t sum = 0, max = 0;
  for (uint64_t v : roundTripsUs) {
    sum += v;
    max = std::max(max, v);
  }
  out->rtt_avg_ms = static_cast<double>(sum / n) / 1000.0;
  out->rtt_max_ms = static_cast<double>(max) / 1000.0;
  if (n >= 2) {
    double j = 0;
    for (size_t i = 1; i < n; ++i) {
      const double a = static_cast<double>(roundTripsUs[i]), b = static_cast<double>(roundTripsUs[i - 1]);
      j += a > b ? a - b : b - a;
    }
    out->jitter_ms = j / static_cast<double>(n - 1) / 1000.0;
  }
  int highest = -1, late = 0;
  for (uint16_t s : sequences) {
    if (s < highest) ++late;
    highest = std::max<int>(highest, s);
  }
  out->reorder_pct = late * 100.0 / sent;
}
