// "sip": one OPTIONS request over UDP or TCP and the time until the response
// to it arrives.
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/sip_message.h"
#include "collectors/net/udp_exchange.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

constexpr int kMaxResponse = 2047;

struct sip_wait_t {
  const std::string* callId;
  const std::string* branch;
};

bool IsOurResponse(const uint8_t* data, int length, void* value) {
  const sip_wait_t* w = static_cast<const sip_wait_t*>(value);
  const std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  return length > 7 && text.compare(0, 8, "SIP/2.0 ") == 0 && SipResponseBelongs(text, *w->callId, *w->branch);
}

// Reads until the header block has ended, the buffer is full, the peer
// closed or the deadline passed.
std::string TcpResponse(int sock, int64_t deadline) {
  std::string text;
  char buf[kMaxResponse];
  while (text.size() < kMaxResponse && !SipHeadersComplete(text)) {
    const int64_t left = deadline - static_cast<int64_t>(MonotonicMs());
    if (left <= 0) break;
    const int n = RecvTimeout(sock, buf, static_cast<int>(kMaxResponse - text.size()), static_cast<int>(left), deadline);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

int CollectSip(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "sip") return -1;
  const bool tcp = SettingGet(job.cfg, "transport", "udp") == "tcp";
  const int port = SettingPort(job.cfg, "port", 5060);
  const std::string expect = SettingGet(job.cfg, "expect", "2xx");
  const std::string ruri = SettingGet(job.cfg, "ruri", "sip:" + job.address);
  const int timeout = ContextTimeoutMs(context, kSipTimeoutMs);
  if (port < 1 || port > 65535) return CollectFailed(MissingSettingText("sip", "port between 1 and 65535"));
  std::string ip;
  if (!ResolveDeviceAddress(job.address, std::max(ClampToCollectDeadline(timeout), 2000), &ip))
    return CollectFailed(ResolveFailureText(job.address));

  const std::string tag = SipToken("t");
  const std::string branch = "z9hG4bK" + SipToken("");
  const std::string callId = SipToken("nvc-");
  const std::string request =
      BuildSipOptions(ruri, job.address, "0.0.0.0", port, callId, branch, tag, tcp ? "TCP" : "UDP");
  const uint64_t t0 = MonotonicMs();
  const int t = ClampToCollectDeadline(timeout);
  std::string response;
  std::string why;
  if (tcp) {
    const int sock = TcpConnectTimeout(ip.c_str(), port, t);
    if (sock == kNoSocket) return CollectFailed("SIP: " + ConnectFailureText(ip, port, t, errno));
    SetRecvTimeout(sock, t);
    SetSendTimeout(sock, t);
    if (::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      response = TcpResponse(sock, static_cast<int64_t>(t0) + t);
      sip_wait_t w{&callId, &branch};
      if (!IsOurResponse(reinterpret_cast<const uint8_t*>(response.data()), static_cast<int>(response.size()), &w)) {
        why = response.empty() ? "No answer from " + ip + " (TCP port " + std::to_string(port) + ") to OPTIONS within " +
                                     std::to_string(t) + " ms"
                                : "Unreadable answer: " + ip + " sent something that is not the answer to OPTIONS";
        response.clear();
      }
    } else {
      why = "Not asked: OPTIONS could not be sent to " + ip + " (TCP port " + std::to_string(port) + ")";
    }
    CloseSocket(sock);
  } else {
    sip_wait_t w{&callId, &branch};
    std::vector<uint8_t> reply;
    if (UdpExchange(ip, port, std::vector<uint8_t>(request.begin(), request.end()), t, kMaxResponse, IsOurResponse,
                    &w, &reply, &why))
      response.assign(reply.begin(), reply.end());
  }
  const int status = SipStatusCode(response);
  if (status < 100 || status > 699)
    return CollectFailed("SIP: " + (why.empty() ? "the answer of " + ip + " carries no status code" : why));
  if (expect == "2xx" && (status < 200 || status > 299))
    return CollectFailed("SIP: " + ip + " answered OPTIONS with status " + std::to_string(status) +
                         ", not the 2xx expected");
  nv_reading_t r = ReadingInit();
  r.value = static_cast<double>(MonotonicMs() - t0);
  out->push_back(r);
  return 0;
}
