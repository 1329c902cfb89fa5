// CSnmpTrapReceiver: the SNMP notification listener on one UDP port. v1
// traps, v2c traps and v2c informs whose community is accepted become events
// of kind 2 for the sink given to Start; informs are answered first, with
// their own community. Besides the configured communities, those of the
// stored SNMP credentials are accepted when a source of them is set. A
// notification with another community gives no event and no answer; it is
// counted and the first of a run is logged. A datagram that is no
// notification is counted and printed at most once a minute, with the number
// held back. Not the decoding (trap_event.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/telemetry_receiver.h"

class CSnmpTrapReceiver : public ITelemetryReceiver {
 public:
  // communities: those accepted (ParseTrapCommunities). An empty bind
  // address listens on every interface.
  CSnmpTrapReceiver(int port, std::vector<std::string> communities, std::string bindAddress = std::string());
  ~CSnmpTrapReceiver() override;
  CSnmpTrapReceiver(const CSnmpTrapReceiver&) = delete;
  CSnmpTrapReceiver& operator=(const CSnmpTrapReceiver&) = delete;

  // The communities of the stored SNMP credentials, asked on the listener's
  // thread when a notification's community is not among the configured
  // ones, at most once every kStoredRefreshMs. Set before Start.
  using StoredCommunities = std::function<std::vector<std::string>()>;
  void SetStoredCommunities(StoredCommunities source) { stored_ = std::move(source); }
  static constexpr int64_t kStoredRefreshMs = 10000;

  const char* Name() const override { return "snmptrap"; }
  int Start(ITelemetrySink* sink) override;
  void Stop() override;

  int Port() const { return port_; }
  const std::vector<std::string>& Communities() const { return communities_; }
  // Notifications dropped for their community; datagrams not understood.
  int64_t Denied() const { return denied_.load(); }
  int64_t Unrecognized() const { return unrecognized_.load(); }

 private:
  // Binds the port before the thread starts (so that once Start returns a
  // notification sent to it waits for the listener); the socket, or -1 once
  // the failure is printed and noted.
  int Open();
  void Loop();

  int port_;
  std::vector<std::string> communities_;
  StoredCommunities stored_;
  std::string bind_;
  ITelemetrySink* sink_ = nullptr;
  std::atomic<int32_t> running_{0};
  std::thread thread_;
  int sock_ = -1;  // taken over by the thread
  std::atomic<int64_t> denied_{0};
  std::atomic<int64_t> unrecognized_{0};
};
