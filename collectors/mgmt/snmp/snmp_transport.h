// The UDP carrier of the SNMP engine: host resolution into address lists,
// one connected datagram exchange per address bounded by the receive
// time-out, the collection deadline and the stop flag, the per-thread
// 65,535-byte receive buffer and the process-wide request-id counters. Not
// message encoding (see snmp_message.h, snmp_v3.h).
#pragma once

#include <netdb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collectors/mgmt/snmp/ber.h"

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

// Sends the message to one address on a socket connected to it and receives
// one datagram of at most capacity bytes, waiting at most timeoutMs (and not
// past deadline, absolute MonotonicMs, 0 = none; the thread's wait budget
// shortens it further and its stop check ends it). The received length, or
// -1 when nothing arrived.
int SnmpExchangeOnce(const addrinfo* address, const BerBytes& message, int timeoutMs, int64_t deadline, uint8_t* buf,
                     int capacity);

// The calling thread's receive buffer of kSnmpRecvBufferSize bytes.
constexpr int kSnmpRecvBufferSize = 65535;
uint8_t* SnmpThreadRecvBuffer();

// Process-wide request-id counters; each starts at a random value and the
// returned value is the incremented one.
enum class SnmpCounter { kGet, kWalk, kBulk, kV3 };
int32_t SnmpNextRequestId(SnmpCounter which);
// The next privacy salt value.
uint64_t SnmpNextSalt();
