// One request datagram and its reply over a UDP socket connected to the
// address and port asked, so that datagrams from anyone else never reach the
// caller. Datagrams the caller's check refuses are dropped and the wait goes
// on until the deadline. Not a retry loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Says whether a received datagram is the reply.
using UdpReplyCheck = bool (*)(const uint8_t* data, int length, void* value);

// address: a numeric IPv4 or IPv6 text. Waits at most ms (the thread's wait
// budget honoured) from the send; maxBytes bounds one datagram. True with the
// accepted datagram in *reply; false when no socket, a short send, or no
// accepted reply in time (a port-unreachable answer ends the wait early),
// with the operator's sentence of why in *why (when given); *waitedOut (when
// given) tells the wait that ran to its end without the reply from the
// other failures.
bool UdpExchange(const std::string& address, int port, const std::vector<uint8_t>& request, int ms, int maxBytes,
                 UdpReplyCheck check, void* value, std::vector<uint8_t>* reply, std::string* why = nullptr,
                 bool* waitedOut = nullptr);

// The nearest of ownEnd (a MonotonicMs() instant), the thread's wait-budget
// deadline and its collection deadline: where a receive loop must end, since
// past the budget's deadline every wait returns at once.
int64_t UdpWaitEnd(int64_t ownEnd);
