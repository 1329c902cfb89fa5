// CFlowListener: what the NetFlow/IPFIX and sFlow listeners share: one UDP
// socket on a port, a thread that asks the flow gate about each datagram's
// sender, hands analysed datagrams to the listener's decoder and their
// records to the flow store, notes the senders the gate does not know, and
// flushes the store when idle; the listener state the store keeps of the
// outcome. Not the decoders (netflow_decode.h, sflow_decode.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/flow_record.h"
#include "telemetry/telemetry_receiver.h"

class FlowStore;

// "bind failed on <address>: " and the reason: "not an address of this host"
// for EADDRNOTAVAIL, else the system's text without trailing blanks, line
// ends and periods, or "error <n>".
std::string BindFailureText(const std::string& address, int error);

class CFlowListener : public ITelemetryReceiver {
 public:
  static constexpr int kReceiveBufferBytes = 4194304;
  // Asked beyond the system's ceiling (net.core.rmem_max) where the process
  // may (CAP_NET_ADMIN), so a minute's write or a table's growth does not
  // overflow the queue at a few million records a second.
  static constexpr int kForcedReceiveBufferBytes = 33554432;
  static constexpr int kReceiveWaitMs = 500;
  // The listener thread's priority above the others (nice -10), where the
  // process may raise it (CAP_SYS_NICE).
  static constexpr int kPrioritySteps = 10;
  // The longest wait for a batch to gather after the queue was emptied.
  static constexpr double kBatchPauseSeconds = 0.008;
  static constexpr int64_t kIdleFlushSeconds = 10;

  ~CFlowListener() override;
  CFlowListener(const CFlowListener&) = delete;
  CFlowListener& operator=(const CFlowListener&) = delete;

  // Set before Start. An empty bind address listens on every interface.
  void SetFlowStore(FlowStore* store) { store_ = store; }
  void SetBindAddress(const std::string& address) { bind_ = address; }
  int Port() const { return port_; }
  const std::string& BindAddress() const { return bind_; }

  // The sink is not used: records go to the flow store. -1 without one.
  int Start(ITelemetrySink* sink) override;
  // Joins the thread and writes the minute in progress too.
  void Stop() override;

 protected:
  explicit CFlowListener(int port) : port_(port) {}
  // The protocol word: "netflow" or "sflow".
  virtual const char* Word() const = 0;
  // The datagram's records into records (cleared by the caller); the
  // decoder's result.
  virtual int Decode(const uint8_t* buf, size_t len, const std::string& sender, int64_t now,
                     std::vector<FlowRecord>* records, uint32_t samplingOverride) = 0;
  // What the listener keeps of a datagram the flow gate does not analyse
  // (a NetFlow v9 / IPFIX sender's templates); nothing by default.
  virtual void Learn(const uint8_t* buf, size_t len, const std::string& sender) {}
  // Called by Decode: the datagram held a data set whose template had not come.
  void NoteWithoutTemplate() { withoutTemplate_ = true; }

 private:
  // Binds the port before the thread starts (so that once Start returns a
  // datagram sent to it waits for the listener and the state is noted); the
  // socket, or -1 once the failure is printed and noted.
  int Open();
  void ListenLoop();
  void FlushIfDue(int64_t* lastFlush);
  // After a batch of got datagrams (queued: their buffers' bytes) that
  // emptied the queue, waits a moment for the next one to gather.
  void PauseForBatch(int got, double queued, std::chrono::steady_clock::time_point* lastReceive);
  static constexpr unsigned kBatch = 64;  // datagrams a receive call takes

  int port_;
  FlowStore* store_ = nullptr;
  std::string bind_;
  std::atomic<int32_t> running_{0};
  std::thread thread_;
  int sock_ = -1;       // taken over by the thread
  int granted_ = 0;     // the socket's receive buffer, as the kernel counts it
  bool timed_ = false;  // the socket has its receive time-out
  bool withoutTemplate_ = false;  // set by the Decode in progress
};

// Points a NetFlow or sFlow receiver at the flow store it writes to (before
// its Start); the central's receivers and a probe's alike.
void SetReceiverFlowStore(CFlowListener* receiver, FlowStore* store);
