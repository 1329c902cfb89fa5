// Several SNMP exchanges in flight together on the calling thread: one
// unconnected UDP socket per address family, kept by the thread, sends the
// messages with sendmmsg and collects the datagrams with recvmmsg. A
// datagram goes to an exchange that asked its sender and whose check takes
// it (request-id or msgID), and one that is no answer is dropped and counted
// while the wait goes on; an ICMP port unreachable, read from the socket's
// error queue, to the exchange whose message it quotes. Each exchange keeps
// what SnmpExchange does for one: its addresses tried in order with one
// datagram each, its own time-out from its own send, the deadline, the
// thread's wait budget and stop check, and the same failure kinds. Not the
// messages (see snmp_get_flight.h).
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocols/snmp/ber.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_transport.h"

// The request-id of a v1/v2c message (*v3 false) or the msgID of an SNMPv3
// one (*v3 true), read from its header alone: a SEQUENCE, an INTEGER, then
// an OCTET STRING and a PDU whose first element is the request-id, or a
// SEQUENCE whose first element is the msgID. false when it does not read so.
bool SnmpAnswerId(const uint8_t* data, int32_t length, bool* v3, int32_t* id);

class CSnmpFlight {
 public:
  // At most this many exchanges wait for an answer at once, and at most
  // kPerAddress of them from one address; the others wait their turn.
  static constexpr int kInFlight = 64;
  static constexpr int kPerAddress = 16;

  // Called once per exchange when it ends: with its answer (length > 0; the
  // bytes last until the call returns), or without (length -1) with the
  // failure of its last address in why. why also holds a failure an earlier
  // address met before a later one answered (a noted failure the serial
  // exchange leaves on the thread as well), and the datagrams dropped while
  // it waited. done may Add further exchanges.
  using DoneFn = void (*)(void* owner, size_t exchange, const uint8_t* answer, int length,
                          const SnmpFailureRecord& why);

  CSnmpFlight(DoneFn done, void* owner) : done_(done), owner_(owner) {}
  CSnmpFlight(const CSnmpFlight&) = delete;
  CSnmpFlight& operator=(const CSnmpFlight&) = delete;

  // Queues one exchange of message with the addresses in order (kept by the
  // caller until the exchange has ended); it is sent
  // at the next step of Run. Its answer is the datagram from the address
  // asked whose SnmpAnswerId is (v3, id) and that check takes; one whose
  // header does not read, or that check finds unreadable or unauthentic, is
  // dropped and counted in the failure record of the exchanges it reached
  // (every one waiting at that address, or the one its id names), which
  // wait on; any other is an earlier request's and dropped.
  // timeoutMs bounds the wait of each address from its own send, deadline
  // (absolute MonotonicMs, 0 = none) all of them; capacity is the longest
  // answer read (a longer one reaches the check cut, as a receive into a
  // buffer of that size would). Its index.
  size_t Add(const std::vector<SnmpPeerAddress>* peers, BerBytes message, bool v3, int32_t id, int timeoutMs,
             int64_t deadline, int capacity, SnmpReplyCheck check, void* context);
  // Room for this many exchanges at once in the lists of the run, made now
  // rather than as they grow.
  void Reserve(size_t exchanges);
  // Runs until no exchange is queued or waiting.
  void Run();

 private:
  struct Exchange {
    const std::vector<SnmpPeerAddress>* peers = nullptr;
    BerBytes message;
    int timeoutMs = 0;
    int64_t deadline = 0;
    int capacity = 0;
    SnmpReplyCheck check = nullptr;
    void* context = nullptr;
    bool v3 = false;
    int32_t id = 0;
    size_t peer = 0;      // the address asked now
    int64_t endMs = 0;    // when its wait at that address ends
    bool cutByBudget = false;
    uint8_t state = 0;    // kQueued, kWaiting or kDone
    SnmpFailureRecord why;
  };
  static constexpr uint8_t kQueued = 0;
  static constexpr uint8_t kWaiting = 1;
  static constexpr uint8_t kDone = 2;

  // Sends what the limits let go; true when anything was sent.
  bool SendQueued();
  void SendBatch(int family, const std::vector<size_t>& batch);
  const SnmpPeerAddress& Asked(const Exchange& e) const { return (*e.peers)[e.peer]; }
  // Takes every datagram waiting on the family's socket; true when any.
  bool Drain(int family);
  void DrainErrors(int family);
  void TakeDatagram(const sockaddr_storage& from, const uint8_t* data, int length);
  void TakeError(const sockaddr_storage& to, const uint8_t* quoted, int length, SnmpFailureKind kind);
  void ExpireWaits(int64_t now);
  void StopAll();
  // The address failed: the next one is queued, or the exchange ends.
  void FailAddress(size_t index, SnmpFailureKind kind, int detail = 0);
  void Finish(size_t index, const uint8_t* answer, int length);
  void Unwait(size_t index);
  int WaitingAt(const SnmpPeerAddress& address) const;
  // true when it slept the coalescing time (else it waited for a datagram).
  bool Wait(int64_t now, bool coalesce);

  DoneFn done_;
  void* owner_;
  std::deque<Exchange> exchanges_;
  std::deque<size_t> queued_;    // to be sent, in turn
  std::vector<size_t> waiting_;  // waiting for an answer, oldest send first
  // Scratch of SendQueued and SendBatch, kept from call to call.
  std::vector<size_t> send_[2];
  std::deque<size_t> held_;
  std::vector<mmsghdr> headers_;
  std::vector<iovec> parts_;
};
