// The ICMP and ICMPv6 sweeps.
#include "discovery/methods/echo_methods.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "platform/net/icmp6_echo.h"
#include "platform/net/icmp_echo.h"
#include "platform/net/interface_list.h"
#include "service/net/ping_host.h"

namespace {

int64_t (*g_sweepClock)() = nullptr;

int64_t NowUs() {
  if (g_sweepClock) return g_sweepClock();
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Eight bytes of fixed text in every echo.
const uint8_t kMarker[8] = {'N', 'V', 'D', 'S', 'C', 'O', 'V', 'R'};

}  // namespace

void SetIcmpSweepClock(int64_t (*clock)()) { g_sweepClock = clock; }

int CIcmpMethod::DeadlineMs(int timeoutMs) { return std::max(timeoutMs > 0 ? timeoutMs : 1000, 4000); }

int CIcmpMethod::EchoWaitMs(int timeoutMs) { return std::min(timeoutMs > 0 ? timeoutMs : 1000, 300); }

int CIcmpMethod::Discover(const std::vector<std::string>& targets, std::vector<disc_host_t>* out) {
  incomplete_ = 0;
  if (!out) return 1;
  if (targets.empty()) return 0;
  const int waitMs = EchoWaitMs(timeoutMs_);
  std::vector<uint32_t> addrs(targets.size(), 0);
  for (size_t i = 0; i < targets.size(); ++i)
    if (ResolveIPv4(targets[i], waitMs, &addrs[i]) != 1) addrs[i] = 0;
  CIcmpEcho echo;
  if (echo.Open(nullptr) != 0) return 0;
  echo.SetReceiveBuffer(1 << 20);

  const int64_t start = NowUs();
  const int64_t deadline = start + static_cast<int64_t>(DeadlineMs(timeoutMs_)) * 1000;
  const int64_t waitUs = static_cast<int64_t>(waitMs) * 1000;
  // Echoes out, oldest first: the target index and its send time.
  struct Out {
    size_t index;
    int64_t sentUs;
  };
  std::deque<Out> outstanding;
  std::vector<uint8_t> waiting(targets.size(), 0);
  std::vector<size_t> bySequence(65536, 0);
  std::set<std::string> responders;
  size_t next = 0;
  uint16_t sequence = 0;
  int live = 0;
  const auto take = [&](const CIcmpEcho::reply_t& reply) {
    const size_t i = bySequence[reply.sequence];
    if (waiting[i] && addrs[i] == reply.source) {
      waiting[i] = 0;
      --live;
      responders.insert(targets[i]);
    }
  };
  for (;;) {
    // The replies already in the socket count before any echo's wait is
    // judged over: a sweep held off the CPU past the wait finds them there.
    for (CIcmpEcho::reply_t reply{}; live > 0 && echo.Receive(0, &reply) == 1; reply = {}) take(reply);
    int64_t now = NowUs();
    while (!outstanding.empty() && outstanding.front().sentUs + waitUs <= now) {
      const size_t i = outstanding.front().index;
      if (waiting[i]) {
        waiting[i] = 0;
        --live;
      }
      outstanding.pop_front();
    }
    while (live < kIcmpEchoesOut && next < targets.size() && now < deadline) {
      const size_t i = next++;
      if (addrs[i] == 0) continue;
      if (echo.Send(addrs[i], sequence, kMarker, sizeof kMarker) == 0) {
        bySequence[sequence] = i;
        waiting[i] = 1;
        ++live;
        now = NowUs();
        outstanding.push_back({i, now});
      }
      ++sequence;
    }
    if (live == 0 && (next >= targets.size() || now >= deadline)) break;
    int64_t untilUs = outstanding.empty() ? 0 : outstanding.front().sentUs + waitUs - now;
    if (live < kIcmpEchoesOut && next < targets.size() && now < deadline) untilUs = 0;
    CIcmpEcho::reply_t reply{};
    const int r = echo.Receive(static_cast<int>((std::max<int64_t>(untilUs, 0) + 999) / 1000), &reply);
    if (r < 0) break;
    if (r == 1) take(reply);
  }
  for (size_t i = next; i < targets.size() && !incomplete_; ++i)
    if (addrs[i] != 0) incomplete_ = 1;
  for (const std::string& t : responders) {
    disc_host_t h;
    h.address = t;
    h.method = "icmp";
    out->push_back(std::move(h));
  }
  return static_cast<int>(responders.size());
}

int CIcmp6Method::ListenMs(int timeoutMs) { return std::min(timeoutMs > 0 ? timeoutMs : 1500, 5000); }

int CIcmp6Method::Discover(const std::vector<std::string>&, std::vector<disc_host_t>* out) {
  if (!out) return 1;
  const uint16_t identifier = static_cast<uint16_t>(NowUs() / 1000);
  CIcmp6Echo echo;
  if (echo.Open(identifier, nullptr) != 0) return 0;
  std::vector<nv_interface_address_t> addresses;
  std::vector<int> indexes;
  if (ListInterfaceAddresses(&addresses, nullptr) == 0)
    for (const nv_interface_address_t& a : addresses)
      if (a.family == AF_INET6 && a.link.up && a.link.running && !a.link.loopback && a.link.index != 0 &&
          std::find(indexes.begin(), indexes.end(), a.link.index) == indexes.end())
        indexes.push_back(a.link.index);
  uint16_t sequence = 0;
  for (int index : indexes)
    for (const char* group : {"ff02::1", "ff02::2"}) echo.SendToGroup(group, index, sequence++);
  std::set<std::string> answers;
  const int64_t end = NowUs() + static_cast<int64_t>(ListenMs(timeoutMs_)) * 1000;
  for (int64_t left = end - NowUs(); left > 0; left = end - NowUs()) {
    std::string source;
    const int r = echo.Receive(static_cast<int>((left + 999) / 1000), &source);
    if (r < 0) break;
    if (r == 1) answers.insert(source);
  }
  for (const std::string& a : answers) {
    disc_host_t h;
    h.address = a;
    h.method = "icmp6";
    out->push_back(std::move(h));
  }
  return static_cast<int>(answers.size());
}
