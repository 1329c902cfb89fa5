// The QoS test packet shared by the "qos" collector and the reflector, and
// the figures computed from a train's echoes. Not the sockets.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kQosMinBytes = 16;
constexpr int kQosMaxBytes = 1400;

// "NVQo", 0, version 1, then sequence and send time; the rest is not read.
bool ParseQosPacket(const unsigned char* data, int length, uint16_t* sequence, uint64_t* sendTime);
// A packet of size bytes (held to 16..1400).
std::vector<unsigned char> BuildQosPacket(uint16_t sequence, uint64_t sendTime, int size);

struct QosFigures {
  double jitter_ms = 0;
  double loss_pct = 100;
  double rtt_avg_ms = 0;
  double rtt_max_ms = 0;
  double reorder_pct = 0;
};

// Over the round trips (µs) and sequence numbers in arrival order.
void QosStats(const std::vector<uint64_t>& roundTripsUs, const std::vector<uint16_t>& sequences, int sent,
              QosFigures* out);
