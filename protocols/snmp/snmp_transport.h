// The UDP carrier of the SNMP engine: host resolution into address lists,
// the calling thread's kept sessions (one connected socket per target
// address, answers matched to the request sent), one connected datagram
// exchange per address bounded by the receive time-out, the collection
// deadline and the stop flag, the per-thread 65,535-byte receive buffer and
// the process-wide request-id counters. Not message encoding (see
// snmp_message.h, snmp_v3.h).
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/snmp/ber.h"

// An owned getaddrinfo list.
class CSnmpAddressList {
 public:
  CSnmpAddressList() = default;
  ~CSnmpAddressList();
  CSnmpAddressList(const CSnmpAddressList&) = delete;
  CSnmpAddressList& operator=(const CSnmpAddressList&) = delete;
  const addrinfo* First() const { return list_; }
  void Reset(addrinfo* list);

 private:
  addrinfo* list_ = nullptr;
};

// 0 with a non-empty list, 1 on failure.
int SnmpResolveHost(const std::string& host, int port, int timeoutMs, CSnmpAddressList* out);

// One address of a target.
struct SnmpPeerAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};
// The addresses of host:port in order: a numeric IPv4 or IPv6 address
// without a look-up (*numeric set, when given), a name through
// SnmpResolveHost. false with the failure noted.
bool SnmpResolvePeers(const std::string& host, int port, int timeoutMs, std::vector<SnmpPeerAddress>* out,
                      bool* numeric = nullptr);

// Sends the message to one address on a socket connected to it and receives
// one datagram of at most capacity bytes, waiting at most timeoutMs (and not
// past deadline, absolute MonotonicMs, 0 = none; the thread's wait budget
// shortens it further and its stop check ends it). The received length, or
// -1 when nothing arrived.
int SnmpExchangeOnce(const addrinfo* address, const BerBytes& message, int timeoutMs, int64_t deadline, uint8_t* buf,
                     int capacity);

// How a received datagram stands to the request sent: its answer, an
// earlier request's late answer (dropped, the wait goes on), bytes that do
// not decode as its answer, or an SNMPv3 message with its msgID that fails
// the authentication or decryption check (both dropped and counted, the
// wait goes on: RFC 3414 3.2 has a manager discard such a message).
enum class SnmpReplyVerdict { kAnswer, kStale, kUnreadable, kUnauthentic };
using SnmpReplyCheck = SnmpReplyVerdict (*)(const uint8_t* data, int length, void* context);

// Sends the message over the calling thread's session with host:port, to
// each of its addresses in turn, and returns the length of the first
// datagram check takes as the answer (in SnmpThreadRecvBuffer(), at most
// capacity bytes), or -1 with the failure noted (and the datagrams dropped
// on the way counted in it). Each address waits at most
// timeoutMs (not past deadline, as SnmpExchangeOnce). A session resolves
// its host once (a numeric address without a look-up) and keeps one
// connected socket per address; it ends, closing them, when its target has
// not been asked for 60 s, when the thread keeps more targets than
// kSnmpThreadSessions (the least recently asked goes), at
// SnmpCloseThreadSessions and at the thread's end. A host name is resolved
// again after 60 s.
int SnmpExchange(const std::string& host, int port, const BerBytes& message, int timeoutMs, int64_t deadline,
                 int capacity, SnmpReplyCheck check, void* context);
constexpr int kSnmpThreadSessions = 32;
// Ends the calling thread's sessions; the number of sockets still open in
// them before (for tests).
int SnmpCloseThreadSessions();

// The calling thread's receive buffer of kSnmpRecvBufferSize bytes.
constexpr int kSnmpRecvBufferSize = 65535;
uint8_t* SnmpThreadRecvBuffer();

// Process-wide request-id counters; each starts at a random value and the
// returned value is the incremented one.
enum class SnmpCounter { kGet, kWalk, kBulk, kV3 };
int32_t SnmpNextRequestId(SnmpCounter which);
// The next privacy salt value.
uint64_t SnmpNextSalt();
