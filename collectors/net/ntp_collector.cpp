// "ntp": one SNTP exchange with the device: its clock offset from ours, its
// stratum or its root dispersion.
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/ntp_packet.h"
#include "collectors/net/udp_exchange.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"

namespace {

struct ntp_wait_t {
  const uint8_t* request;
  ntp_reply_t reply;
};

bool ReplyCounts(const uint8_t* data, int length, void* value) {
  ntp_wait_t* w = static_cast<ntp_wait_t*>(value);
  return NtpParseReply(data, length, w->request, &w->reply);
}

}  // namespace

int CollectNtp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "ntp") return -1;
  if (job.address.empty()) return CollectFailed(ResolveFailureText(job.address));
  const std::string metric = SettingGet(job.cfg, "metric", "offset");
  const int port = SettingPort(job.cfg, "port", 123);
  if (port < 1) return CollectFailed(MissingSettingText("ntp", "port between 1 and 65535"));
  const int t = ContextTimeoutMs(context, kNtpTimeoutMs);
  std::string server;
  if (!ResolveHostBounded(job.address, 0, t, &server)) return CollectFailed(ResolveFailureText(job.address));
  uint8_t request[kNtpPacketBytes];
  const double t1 = NtpHostTime();
  NtpBuildRequest(t1, request);
  ntp_wait_t wait{request, {}};
  std::vector<uint8_t> reply;
  std::string why;
  if (!UdpExchange(server, port, std::vector<uint8_t>(request, request + kNtpPacketBytes), t, 128, ReplyCounts,
                   &wait, &reply, &why))
    return CollectFailed("NTP: " + why);
  const double t4 = NtpHostTime();
  nv_reading_t r = ReadingInit();
  r.value = NtpMetricValue(metric, wait.reply, t1, t4);
  out->push_back(r);
  return 0;
}
