// A datagram sender that races a real SNMP agent from the agent's own
// address and port, for tests inside a network namespace of their own: a
// raw UDP socket sees every request that reaches the agent's port on
// loopback and at once sends the requester a datagram of the test's choosing
// with the address the request went to and the agent's port as its source
// (so it races agents on any loopback address) -- junk, the request
// turned into an answer cut short, or an SNMPv3 request's own message with
// its MAC spoiled -- so that it arrives before the agent's answer: the test
// makes the agent wait for the file `mark`, which the sender makes after each
// datagram it sent, before it answers. Needs CAP_NET_RAW.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace snmptest {

class CSnmpRacingSender {
 public:
  // kJunk: bytes that are no SNMP message, for every request. kCutAnswer:
  // a v1/v2c request's message as a Response (its request-id kept), its
  // last bytes cut off. kWrongMac: an authenticated SNMPv3 request's message
  // with one byte of its MAC changed (the engine discovery is let be).
  enum Kind { kJunk, kCutAnswer, kWrongMac };
  CSnmpRacingSender(int agentPort, Kind kind, std::string mark);
  ~CSnmpRacingSender();
  CSnmpRacingSender(const CSnmpRacingSender&) = delete;
  CSnmpRacingSender& operator=(const CSnmpRacingSender&) = delete;

  bool ok = false;  // the raw socket is open (why says otherwise)
  std::string why;
  int Sent() const { return sent_.load(); }

 private:
  void Run();
  int fd_ = -1;    // reads the datagrams reaching loopback
  int send_ = -1;  // sends with headers of its own
  int agentPort_;
  Kind kind_;
  std::string mark_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace snmptest
