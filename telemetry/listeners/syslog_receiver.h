// CSyslogReceiver: the syslog listener on one UDP and one TCP port, each
// served by a thread of its own; every message becomes one event of kind 1
// for the sink given to Start. The TCP thread serves up to 64 connections at
// once in one poll loop, each with its own pending bytes and line framing,
// so an idle sender holds up no other; a connection idle for 10 minutes is
// closed, and a new sender finding every slot taken replaces the connection
// idle the longest (counted, logged once a run). Not the parser
// (syslog_parse.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "telemetry/telemetry_receiver.h"

class CSyslogReceiver : public ITelemetryReceiver {
 public:
  // Connections the TCP thread serves at once.
  static constexpr int kMaxTcpConnections = 64;
  // A TCP connection that sends nothing for this long is closed.
  static constexpr int kTcpIdleSeconds = 600;
  // A line (or UDP message) longer than this is discarded whole.
  static constexpr size_t kMaxLineBytes = 65536;

  // A port of 0 or less means that transport has no thread. An empty bind
  // address listens on every interface.
  CSyslogReceiver(int udpPort, int tcpPort, std::string bindAddress = std::string());
  ~CSyslogReceiver() override;
  CSyslogReceiver(const CSyslogReceiver&) = delete;
  CSyslogReceiver& operator=(const CSyslogReceiver&) = delete;

  const char* Name() const override { return "syslog"; }
  // -1 for a null sink; else 0 (also when already running). A socket that
  // cannot be made or bound is reported by its thread, not here.
  int Start(ITelemetrySink* sink) override;
  void Stop() override;

  int UdpPort() const { return udpPort_; }
  int TcpPort() const { return tcpPort_; }
  // Messages read (both transports) and TCP lines discarded as too long.
  int64_t Received() const { return received_.load(); }
  int64_t DiscardedLines() const { return discarded_.load(); }
  // TCP connections closed as idle, and those replaced by a new sender.
  int64_t IdleClosed() const { return idleClosed_.load(); }
  int64_t Replaced() const { return replaced_.load(); }
  // The idle limit in seconds, before Start (tests shorten it).
  void SetTcpIdleSeconds(int seconds) { idleSeconds_ = seconds; }

 private:
  // Bind (and for TCP listen on) the port before the thread starts, so that
  // once Start returns what is sent to the port waits for the listener; the
  // socket, or -1 once the failure is printed and noted.
  int OpenUdp();
  int OpenTcp();
  void UdpLoop();
  void TcpLoop();

  int udpPort_;
  int tcpPort_;
  std::string bind_;
  ITelemetrySink* sink_ = nullptr;
  std::atomic<int32_t> running_{0};
  std::thread udp_;
  std::thread tcp_;
  int udpSock_ = -1;  // taken over by the thread
  int tcpSock_ = -1;
  std::atomic<int64_t> received_{0};
  std::atomic<int64_t> discarded_{0};
  std::atomic<int64_t> idleClosed_{0};
  std::atomic<int64_t> replaced_{0};
  int idleSeconds_ = kTcpIdleSeconds;
};
