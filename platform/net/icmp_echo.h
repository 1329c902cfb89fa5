// CIcmpEcho: one ICMP echo socket for IPv4 with many echoes in flight. It is
// a datagram ("ping") socket when net.ipv4.ping_group_range admits one of the
// process's groups, else a raw socket (root or CAP_NET_RAW). Replies are
// matched by source, identifier and sequence; only echo replies count, and
// each sequence is answered once. Not a name resolver and not a statistics
// keeper: callers send to IPv4 addresses and count what comes back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files/owned_fd.h"

class CIcmpEcho {
 public:
  CIcmpEcho();
  CIcmpEcho(const CIcmpEcho&) = delete;
  CIcmpEcho& operator=(const CIcmpEcho&) = delete;

  // 0 open, -1 with a reason when neither socket kind can be opened.
  int Open(std::string* reason);
  bool IsOpen() const { return fd_.Valid(); }
  bool Raw() const { return raw_; }
  // Larger receive buffer for sweeps; the size the system reports, or 0.
  int SetReceiveBuffer(int bytes);

  // Sends one echo request with this sequence to addr (network order) with
  // the payload bytes. The sequence is then waited for from addr only; a
  // sequence sent again replaces its earlier target. 0, or -1 when the send
  // failed (nothing is then waited for).
  int Send(uint32_t addr, uint16_t sequence, const uint8_t* payload, int size);

  struct reply_t {
    uint32_t source;     // network order
    uint16_t sequence;
    int64_t rttUs;       // microseconds since the matching send
  };
  // Waits up to ms (0 = only what is already queued) for the next matching
  // echo reply. 1 with *reply filled, 0 when the wait ended without one,
  // -1 on a socket error. The wait's end is looked at after every datagram,
  // so a stream of other hosts' replies cannot hold it past ms.
  int Receive(int ms, reply_t* reply);

  // Sequences sent and not yet answered.
  int Pending() const { return static_cast<int>(inFlight_.size()); }

 private:
  bool Match(uint32_t source, uint16_t identifier, uint16_t sequence, int type, reply_t* reply);

  COwnedFd fd_;
  bool raw_ = false;
  uint16_t identifier_ = 0;
  struct asked_t {
    uint32_t target;  // the address asked, network order
    int64_t sentUs;   // send time
  };
  // By sequence, only what is waited for: sized to the echoes in flight.
  std::unordered_map<uint16_t, asked_t> inFlight_;
  std::vector<uint8_t> packet_;
};

// True when the range text of net.ipv4.ping_group_range ("low high") admits
// one of the groups.
bool PingGroupRangeAdmits(const std::string& rangeText, const std::vector<uint32_t>& groups);
