// "qos": a train of small UDP packets to a reflector and the loss, round
// trips, jitter or reordering of their echoes.
#include <netinet/in.h>
#include <arpa/inet.h>
#include <algorithm>
#include <sys/socket.h>

#include "collectors/net/net_collectors.h"
#include "collectors/net/qos_packet.h"
#include "collectors/net/udp_exchange.h"
#include "platform/host/monotonic_clock.h"
#include "platform/files/owned_fd.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"

namespace {

double Pick(const QosFigures& f, const std::string& metric) {
  if (metric == "loss_pct") return f.loss_pct;
  if (metric == "rtt_avg_ms") return f.rtt_avg_ms;
  if (metric == "rtt_max_ms") return f.rtt_max_ms;
  if (metric == "reorder_pct") return f.reorder_pct;
  return f.jitter_ms;
}

}  // namespace

int CollectQos(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "qos") return -1;
  const std::string metric = SettingGet(job.cfg, "metric", "jitter_ms");
  const int port = SettingPort(job.cfg, "port", 5088);
  const int count = std::clamp(SettingGetInt(job.cfg, "count", 20), 2, 200);
  const int gap = SettingGetInt(job.cfg, "gap_ms", 20);
  const int size = SettingGetInt(job.cfg, "size", 64);
  const int timeout = ContextTimeoutMs(context, kQosTimeoutMs);
  if (port < 1 || port > 65535) return CollectFailed(MissingSettingText("qos", "port between 1 and 65535"));
  const int t = ClampToCollectDeadline(timeout);
  std::string ip;
  if (!ResolveHostBounded(job.address, 2, std::max(t, 2000), &ip)) return CollectFailed(ResolveFailureText(job.address));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1)
    return CollectFailed("Not asked: " + ip + " is not an IPv4 address, which the QoS reflector needs");
  SocketsInitOnce();
  // Connected: only the reflector's datagrams reach the socket.
  COwnedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid() || connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return CollectFailed("Not asked: no socket to the QoS reflector at " + ip + " (UDP port " + std::to_string(port) +
                         ")");
  const int wait = gap >= 1 && gap <= 200 ? gap : 20;
  SetRecvTimeout(fd.Get(), wait);
  const int64_t windowEnd = UdpWaitEnd(static_cast<int64_t>(MonotonicMs()) + ClampToCollectDeadline(timeout) +
                                       static_cast<int64_t>(gap) * count);

  std::vector<uint64_t> rtts;
  std::vector<uint16_t> seqs;
  int sent = 0;
  unsigned char buf[1500];
  if (static_cast<int64_t>(MonotonicMs()) < windowEnd) {
    while (static_cast<int>(rtts.size()) < count) {
      if (WaitStopRequested(nullptr)) break;
      if (sent < count) {
        const std::vector<unsigned char> p =
            BuildQosPacket(static_cast<uint16_t>(sent), MonotonicMs() * 1000, size);
        send(fd.Get(), p.data(), p.size(), MSG_NOSIGNAL);
        ++sent;
      }
      const int n = RecvTimeout(fd.Get(), buf, sizeof buf, wait, 0);
      uint16_t seq = 0;
      uint64_t sentAt = 0;
      if (n > 0 && ParseQosPacket(buf, n, &seq, &sentAt)) {
        const uint64_t now = MonotonicMs() * 1000;
        if (now >= sentAt) {
          rtts.push_back(now - sentAt);
          seqs.push_back(seq);
        }
      }
      if (static_cast<int64_t>(MonotonicMs()) >= windowEnd) break;
    }
  }
  fd.Close();
  if (rtts.empty())
    return CollectFailed("No answer from the QoS reflector at " + ip + " (UDP port " + std::to_string(port) + "): none of " +
                         std::to_string(sent) + " probe packet(s) came back within " + std::to_string(t) + " ms");
  QosFigures f;
  QosStats(rtts, seqs, sent, &f);
  nv_reading_t r = ReadingInit();
  r.value = Pick(f, metric);
  out->push_back(r);
  return 0;
}
