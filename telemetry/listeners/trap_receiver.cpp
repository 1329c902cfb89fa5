// The SNMP notification listener's thread.
#include "telemetry/listeners/trap_receiver.h"

#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/host/monotonic_clock.h"
#include "service/config/sealed_value.h"
#include "service/log/log.h"
#include "service/log/repeat_limit.h"
#include "service/net/socket_helpers.h"
#include "telemetry/listeners/listener_socket.h"
#include "telemetry/listeners/trap_event.h"

CSnmpTrapReceiver::CSnmpTrapReceiver(int port, std::vector<std::string> communities, std::string bindAddress)
    : port_(port), communities_(std::move(communities)), bind_(std::move(bindAddress)) {}

CSnmpTrapReceiver::~CSnmpTrapReceiver() { Stop(); }

int CSnmpTrapReceiver::Start(ITelemetrySink* sink) {
  if (sink == nullptr) return -1;
  int32_t expected = 0;
  if (!running_.compare_exchange_strong(expected, 1)) return 0;
  sink_ = sink;
  SocketsInitOnce();
  if ((sock_ = Open()) >= 0)
    thread_ = std::thread(RunListenerThread, "[snmptrap] listener",
                          [](void* self) { static_cast<CSnmpTrapReceiver*>(self)->Loop(); }, this);
  return 0;
}

void CSnmpTrapReceiver::Stop() {
  if (running_.exchange(0) == 0) return;
  if (thread_.joinable()) thread_.join();
}

int CSnmpTrapReceiver::Open() {
  std::string failure;
  CListenerFd owner(BindListenerSocket(SOCK_DGRAM, bind_, port_, &failure));
  const int sock = owner.Get();
  if (sock < 0) {
    if (failure == "bind failed")
      printf("[snmptrap] bind :%d failed\n", port_);
    else
      printf("[snmptrap] socket failed\n");
    fflush(stdout);
    NoteListener("snmptrap", "snmptrap", port_, false, failure);
    return -1;
  }
  NoteListener("snmptrap", "snmptrap", port_, true, "");
  SetRecvTimeout(sock, 500);
  AskUdpReceiveBuffer(sock, "[snmptrap]");
  return owner.Release();
}

void CSnmpTrapReceiver::Loop() {
  const CListenerFd owner(sock_);
  const int sock = owner.Get();
  std::unique_ptr<uint8_t[]> buf(new uint8_t[65536]);
  bool deniedLogged = false;
  // The line reaches the journal, which the journal listener reads back:
  // once a minute, with how many were not printed.
  CRepeatLimit unrecognizedLine(60);
  bool quiet = true;
  std::vector<std::string> stored;
  uint64_t storedAt = 0;
  bool storedRead = false;
  while (running_.load()) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(sock, buf.get(), 65535, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) {
      if (!quiet) sink_->Control(kTelemetryControlFlush);
      quiet = true;
      continue;
    }
    quiet = false;
    const std::string sender = SenderText(from);
    TelemetryEvent event;
    BerBytes response;
    TrapDecision d = DecodeTrapDatagram(buf.get(), static_cast<int32_t>(n), sender,
                                        static_cast<int64_t>(time(nullptr)), communities_, &event, &response);
    if (d == TrapDecision::kCommunityDenied && stored_) {
      const uint64_t now = MonotonicMs();
      if (!storedRead || now - storedAt >= static_cast<uint64_t>(kStoredRefreshMs)) {
        for (std::string& c : stored) WipeString(&c);
        stored = stored_();
        storedAt = now;
        storedRead = true;
      }
      if (!stored.empty())
        d = DecodeTrapDatagram(buf.get(), static_cast<int32_t>(n), sender, static_cast<int64_t>(time(nullptr)),
                               stored, &event, &response);
    }
    if (d == TrapDecision::kCommunityDenied) {
      denied_.fetch_add(1);
      if (!deniedLogged) {
        LogPrintf("[snmptrap] notification from %s dropped: its community is not accepted (trapcommunities, stored SNMP credentials)\n",
                  sender.c_str());
        deniedLogged = true;
      }
      continue;
    }
    if (d == TrapDecision::kUnrecognized) {
      unrecognized_.fetch_add(1);
      int64_t heldBack = 0;
      if (!unrecognizedLine.Due(static_cast<int64_t>(time(nullptr)), &heldBack)) continue;
      if (heldBack > 0)
        printf("[snmptrap] %d bytes from %s: unrecognized PDU, decode skipped (%lld more in the last minute)\n",
               static_cast<int>(n), sender.c_str(), static_cast<long long>(heldBack));
      else
        printf("[snmptrap] %d bytes from %s: unrecognized PDU, decode skipped\n", static_cast<int>(n), sender.c_str());
      fflush(stdout);
      continue;
    }
    if (!response.empty())
      sendto(sock, response.data(), response.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), len);
    sink_->Consume(event);
  }
  for (std::string& c : stored) WipeString(&c);
}
