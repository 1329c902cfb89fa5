// Echo series and sweeps over the one ICMP layer.
#include "service/net/ping_host.h"

#include <algorithm>
#include <arpa/inet.h>

#include "platform/net/icmp_echo.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/resolve_host.h"
#include "service/net/wait_budget.h"

namespace {

std::vector<uint8_t> EchoPayload(int size) {
  std::vector<uint8_t> p(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(0x40 | (i & 0x3F));
  return p;
}

}  // namespace

int ResolveIPv4(const std::string& text, int ms, uint32_t* addr) {
  if (!addr || text.empty()) return 0;
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    *addr = a.s_addr;
    return 1;
  }
  std::string numeric;
  if (!ResolveHostBounded(text, 2, ms, &numeric)) return 0;
  if (inet_pton(AF_INET, numeric.c_str(), &a) != 1) return 0;
  *addr = a.s_addr;
  return 1;
}

void PingStatsCompute(int sent, const std::vector<double>& rttMs, PingStats* out) {
  if (!out) return;
  out->sent = sent;
  out->received = static_cast<int>(rttMs.size());
  if (!rttMs.empty()) {
    double sum = 0;
    for (double v : rttMs) sum += v;
    out->rtt_min = *std::min_element(rttMs.begin(), rttMs.end());
    out->rtt_max = *std::max_element(rttMs.begin(), rttMs.end());
    out->rtt_avg = sum / static_cast<double>(rttMs.size());
  }
  out->loss_pct = sent >= 1 ? static_cast<double>(sent - out->received) * 100.0 / sent : 0.0;
}

int PingHost(const std::string& host, int attempts, int waitMs, int payloadBytes, PingStats* out,
             std::string* reason) {
  if (host.empty() || !out) return 1;
  if (attempts <= 0) attempts = 3;
  payloadBytes = std::clamp(payloadBytes, 2, 1400);
  if (waitMs <= 0) waitMs = 1000;
  uint32_t addr = 0;
  if (ResolveIPv4(host, waitMs, &addr) != 1) {
    if (reason) *reason = "the host name did not resolve";
    return -1;
  }
  CIcmpEcho echo;
  if (echo.Open(reason) != 0) return -1;
  const std::vector<uint8_t> payload = EchoPayload(payloadBytes);
  std::vector<double> times;
  for (int i = 0; i < attempts; ++i) {
    if (WaitStopRequested(nullptr)) break;
    const uint16_t seq = static_cast<uint16_t>(i);
    if (echo.Send(addr, seq, payload.data(), payloadBytes) != 0) continue;
    const int64_t end = static_cast<int64_t>(MonotonicMs()) + waitMs;
    for (;;) {
      const int64_t left = end - static_cast<int64_t>(MonotonicMs());
      if (left <= 0) break;
      CIcmpEcho::reply_t r{};
      const int got = echo.Receive(static_cast<int>(left), &r);
      if (got != 1) break;
      if (r.sequence == seq) {
        times.push_back(static_cast<double>(r.rttUs / 1000));
        break;
      }
    }
  }
  PingStatsCompute(attempts, times, out);
  return 0;
}

int PingSweep(const std::vector<uint32_t>& addrs, int waitMs, std::vector<uint8_t>* alive, std::string* reason) {
  if (!alive) return -1;
  alive->assign(addrs.size(), 0);
  if (addrs.size() > 65536) {
    if (reason) *reason = "more than 65536 addresses in one sweep";
    return -1;
  }
  CIcmpEcho echo;
  if (echo.Open(reason) != 0) return -1;
  echo.SetReceiveBuffer(8 << 20);
  const std::vector<uint8_t> payload = EchoPayload(8);
  auto take = [&](int ms) {
    CIcmpEcho::reply_t r{};
    int got = 0;
    while ((got = echo.Receive(ms, &r)) == 1) {
      (*alive)[r.sequence] = 1;
      ms = 0;
    }
    return got;
  };
  for (size_t i = 0; i < addrs.size(); ++i) {
    echo.Send(addrs[i], static_cast<uint16_t>(i), payload.data(), static_cast<int>(payload.size()));
    if ((i & 63) == 63) take(0);
  }
  const int64_t end = static_cast<int64_t>(MonotonicMs()) + std::max(waitMs, 0);
  while (echo.Pending() > 0) {
    const int64_t left = end - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) break;
    if (take(static_cast<int>(left)) < 0) break;
  }
  return 0;
}
