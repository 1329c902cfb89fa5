// "tcp": whether a port accepts connections, how fast, or whether it greets
// with an expected banner.
#include <cerrno>
#include <chrono>
#include <sys/socket.h>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

int CollectTcp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "tcp") return -1;
  const int t = ContextTimeoutMs(context, kTcpTimeoutMs);
  const int port = SettingPort(job.cfg, "port", 0);
  if (job.address.empty()) return CollectFailed(ResolveFailureText(job.address));
  if (port < 1 || port > 65535) return CollectFailed(MissingSettingText("tcp", "port between 1 and 65535"));
  std::string ip;
  if (!ResolveDeviceAddress(job.address, t, &ip) || ip.empty()) return CollectFailed(ResolveFailureText(job.address));
  const std::string metric = SettingGet(job.cfg, "metric", "connect");
  const std::string send = SettingGet(job.cfg, "send", "");
  const std::string expect = SettingGet(job.cfg, "expect", "");

  const auto t0 = std::chrono::steady_clock::now();
  const int sock = TcpConnectTimeout(ip.c_str(), port, t);
  const int connectErr = errno;
  const auto t1 = std::chrono::steady_clock::now();
  const bool connected = sock != kNoSocket;
  bool bannerOk = false;
  if (connected && metric == "banner") {
    SetRecvTimeout(sock, t);
    SetSendTimeout(sock, t);
    if (!send.empty()) {
      const std::string line = send + "\r\n";
      ::send(sock, line.data(), line.size(), MSG_NOSIGNAL);
    }
    char buf[512];
    const int n = RecvTimeout(sock, buf, 511, t, 0);
    if (n > 0) bannerOk = expect.empty() || std::string(buf, static_cast<size_t>(n)).find(expect) != std::string::npos;
  }
  if (connected) CloseSocket(sock);

  // A port that cannot be reached is the sensor's failure for every metric:
  // a reading of 0 would be judged by thresholds a "reachable" row does not
  // have and show the port as fine.
  if (!connected) {
    return CollectFailed(ConnectFailureText(ip, port, t, connectErr));
  }
  nv_reading_t r = ReadingInit();
  if (metric == "banner") {
    r.value = bannerOk ? 1.0 : 0.0;
  } else if (metric == "latency") {
    r.value = DurationToMs(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  } else {
    r.value = 1.0;
  }
  out->push_back(r);
  return 0;
}
