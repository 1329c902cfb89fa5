// CQosReflector: the UDP listener that sends QoS packets straight back to
// their sender, one of the service's telemetry receivers. It answers senders
// on 127.0.0.0/8 and on the configured peer list only, so that it cannot be
// used to bounce traffic at others. Not the collector (qos_collector.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry_receiver.h"

// Senders the reflector answers besides loopback: IPv4 addresses and CIDRs.
struct qos_peer_t {
  uint32_t net;   // host order
  uint32_t mask;  // host order
};
// The list of "a.b.c.d" and "a.b.c.d/n" entries separated by commas or
// blanks; entries that are neither are put in *bad (may be null).
std::vector<qos_peer_t> ParseQosPeers(const std::string& text, std::vector<std::string>* bad);
bool QosPeerAllowed(const std::vector<qos_peer_t>& peers, uint32_t addrHostOrder);

// The body of the echo thread: until *stop is set, receives one datagram
// (the socket's receive time-out bounds each wait) and echoes it byte for
// byte when it is a QoS packet from an allowed sender. The echoes sent.
int64_t QosEchoLoop(int socket, const std::atomic<int>* stop, const std::vector<qos_peer_t>& peers);

class CQosReflector : public ITelemetryReceiver {
 public:
  CQosReflector(int port, const std::string& peers);
  ~CQosReflector() override;
  CQosReflector(const CQosReflector&) = delete;
  CQosReflector& operator=(const CQosReflector&) = delete;

  const char* Name() const override { return "qos-reflector"; }
  // Binds all local addresses on the port; 0 started, -1 failed. Starting a
  // running reflector changes nothing and answers 0.
  int Start(ITelemetrySink* sink) override;
  void Stop() override;
  // The bound port (the one asked, or the system's pick for port 0).
  int BoundPort() const { return boundPort_; }

 private:
  int port_;
  std::vector<qos_peer_t> peers_;
  int socket_ = -1;
  int boundPort_ = 0;
  std::atomic<int> stop_{0};
  std::thread thread_;
};
