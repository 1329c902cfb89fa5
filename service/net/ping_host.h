// Echo helpers shared by the ICMP collector, the reach check and the
// discovery sweep: an IPv4 name look-up bounded in time, a series of echoes
// to one host with its statistics, and a sweep of many addresses over one
// socket. Not the ICMP socket itself (platform/net/icmp_echo.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PingStats {
  int sent = 0;
  int received = 0;
  double rtt_min = 0;  // ms over the answered echoes; left as set when none was
  double rtt_avg = 0;
  double rtt_max = 0;
  double loss_pct = 0;  // 0 when sent is below 1
};

// A dotted IPv4 text is converted directly; a name is looked up (IPv4 only)
// within ms. 1 with *addr in network order, 0 otherwise.
int ResolveIPv4(const std::string& text, int ms, uint32_t* addr);

void PingStatsCompute(int sent, const std::vector<double>& rttMs, PingStats* out);

// attempts below 1 mean 3, waitMs below 1 means 1000, payload bytes are held
// to 2..1400 (byte i is 0x40 | (i & 0x3F)). The echoes go one after another,
// each waited for up to waitMs; a reply counts for its own echo only. The
// name look-up waits at most waitMs. 0 when the series ran, -1 when the host
// did not resolve or no ICMP socket could be opened (*out untouched), 1 with
// no host or no output. reason (may be null) says why for -1.
int PingHost(const std::string& host, int attempts, int waitMs, int payloadBytes, PingStats* out,
             std::string* reason);

// One echo to every address (network order) over one socket, sent as fast as
// the socket takes them, replies read meanwhile; then waits waitMs for the
// rest. alive[i] is 1 when addrs[i] answered. 0, or -1 with a reason when no
// ICMP socket could be opened. At most 65536 addresses per call.
int PingSweep(const std::vector<uint32_t>& addrs, int waitMs, std::vector<uint8_t>* alive, std::string* reason);
