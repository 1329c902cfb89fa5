// The UDP socket work the datagram discovery methods share: one IPv4 socket,
// sends to a literal address, and receiving on the caller's thread in 50-ms
// slices until a deadline. Not a protocol: each method reads its own answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// An IPv4 UDP socket (multicast TTL ttl when above 0), or -1.
int DiscUdpSocket(int multicastTtl);
// Sends to ipv4:port; false when the text is not an IPv4 literal or the send
// fell short.
bool DiscUdpSendTo(int sock, const std::string& ipv4, int port, const void* bytes, size_t length);
// Receives datagrams of at most size bytes (longer ones are skipped) until
// timeoutMs has passed, calling seen(bytes, length, sender address text) for
// each; nothing when timeoutMs is 0 or less.
void DiscUdpReceiveFor(int sock, int timeoutMs, uint8_t* buf, size_t size,
                       const std::function<void(const uint8_t*, size_t, const std::string&)>& seen);
// True when the text is a dotted IPv4 literal in canonical form.
bool IsIPv4Literal(const std::string& text);
