// "nbns": one NetBIOS node-status query to UDP port 137 of every IPv4
// target, and the workstation name and adapter MAC of every target that
// answers within the time-out. Answers count only from a target's address,
// from port 137, with the query's transaction ID. Also the reader of one
// node-status answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/engine/discovery_method.h"

inline constexpr uint16_t kNbnsTransactionId = 0x4242;
inline constexpr int kNbnsRequestBytes = 50;

class CNbnsMethod : public IDiscoveryMethod {
 public:
  explicit CNbnsMethod(int timeoutMs) : timeoutMs_(timeoutMs) {}
  const char* Name() const override { return "nbns"; }
  // The records appended; 0 without targets or without a socket.
  int Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) override;

 private:
  int timeoutMs_;
};

// The 50-byte node-status request (wildcard name, NBSTAT, IN).
void NbnsNodeStatusRequest(uint8_t out[kNbnsRequestBytes]);

// Reads one answer datagram. False when it gives no record (it lists no
// names); true with the workstation name (the first unique name of suffix
// 0x00, trailing blanks removed; may be empty) and the unit ID as a MAC
// text (empty when absent or all zero). A datagram too short or cut to
// read the names gives true with both empty.
bool NbnsAnswerRead(const uint8_t* data, size_t size, std::string* name, std::string* mac);
