// The small layer over POSIX sockets that collectors, discovery, the probe
// link and the bounded resolver share: option setters, a TCP connect with a
// time-out, a readiness wait, a receive with a time-out, an interruptible
// sleep, a port probe and the machine's own IPv4 addresses (whether a host
// is this machine: local_host.h). Every wait here
// uses poll (descriptors above 1024 work) and honours the thread's wait
// budget. Not a connection pool and not a name resolver: addresses are IPv4
// literals in dotted text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kNoSocket = -1;

// Once per process: ignores SIGPIPE (sends also pass MSG_NOSIGNAL). Never fails.
void SocketsInitOnce();
void CloseSocket(int sock);

// ms of 0 or less sets no time-out.
void SetRecvTimeout(int sock, int ms);
void SetSendTimeout(int sock, int ms);
// Asks for the receive buffer size; the size the system reports, or 0.
int SetRecvBuffer(int sock, int bytes);

// A connected blocking socket to an IPv4 or IPv6 literal, or -1 with errno
// saying why (ETIMEDOUT when no answer came in time, ECONNREFUSED,
// EHOSTUNREACH ...; EINVAL for a text that is no address). ms of 0 or less
// means 1000.
int TcpConnectTimeout(const char* address, int port, int ms);

// wanted: 1 read, 2 write, 3 both (0 = read). deadline: absolute
// MonotonicMs() time, 0 = none. 1 ready (bits in *ready: 1 readable,
// 2 writable), 0 timed out, -1 stopped, -2 bad socket or poll error.
int SocketWait(int sock, int wanted, int ms, int64_t deadline, int* ready);

// What recv returns once readable; -1 when it did not become readable.
int RecvTimeout(int sock, void* buf, int size, int ms, int64_t deadline);

// True after the full time, false when the budget's stop check fired.
bool SleepInterruptible(int ms);

// 1 open, 0 refused, -1 no answer in time, -2 error or bad input. Sends nothing.
int TcpPortProbe(const char* ipv4, int port, int ms);

// The machine's IPv4 addresses on interfaces that are up, without 127.*,
// sorted byte-wise and without duplicates; the count.
int LocalIPv4Addresses(std::vector<std::string>& out);
// The same on interfaces other than loopback ones: the addresses other hosts
// reach this machine at (an address put on lo stands for no interface of
// the machine's own).
int InterfaceIPv4Addresses(std::vector<std::string>& out);
