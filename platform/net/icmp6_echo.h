// ICMPv6 echo to link-local multicast groups over a raw ICMPv6 socket: a
// request to a group on one interface, hop limit 1, and the echo replies
// that carry this socket's identifier. Not a sweep of unicast addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files/owned_fd.h"

class CIcmp6Echo {
 public:
  // 0 open, -1 with a reason (a raw socket needs root or CAP_NET_RAW).
  int Open(uint16_t identifier, std::string* reason);
  bool IsOpen() const { return fd_.Valid(); }
  // Sends one echo request to the group ("ff02::1") on the interface. 0, or
  // -1 when it was not sent.
  int SendToGroup(const char* group, int ifindex, uint16_t sequence);
  // Waits up to ms for the next echo reply with this socket's identifier;
  // replies to others and other messages do not lengthen the wait (with ms
  // 0, at most 4,096 of them are taken). 1 with the sender's address text
  // (no scope suffix), 0 when none came, -1 on a socket error.
  int Receive(int ms, std::string* source);

 private:
  COwnedFd fd_;
  uint16_t identifier_ = 0;
};

// True when the ICMPv6 message (as a raw socket delivers it, without the IP
// header) is an echo reply of at least 8 bytes with this identifier.
bool Icmp6EchoReplyMatches(const uint8_t* data, size_t size, uint16_t identifier);
