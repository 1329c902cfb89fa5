// "icmp": a few echoes to the device, reported as loss or round-trip time.
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/net_collectors.h"
#include "service/net/net_failure_text.h"
#include "service/net/ping_host.h"

int CollectIcmp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "icmp") return -1;
  if (job.address.empty()) return CollectFailed(ResolveFailureText(job.address));
  const nv_icmp_collector_ctx_t def;
  const nv_icmp_collector_ctx_t& c = context ? *static_cast<const nv_icmp_collector_ctx_t*>(context) : def;
  const int count = c.count > 0 ? c.count : 3;
  const int timeout = c.timeoutMs > 0 ? c.timeoutMs : 1000;
  PingStats stats;
  std::string why;
  if (PingHost(job.address, count, timeout, c.payloadBytes, &stats, &why) != 0)
    return CollectFailed(why.empty() ? "Not asked: no echo could be sent to " + job.address : why);
  const std::string metric = SettingGet(job.cfg, "metric", "rtt_avg");
  nv_reading_t r = ReadingInit();
  if (metric == "loss") {
    r.value = stats.loss_pct;
  } else if (stats.received == 0) {
    return CollectFailed("No answer from " + job.address + ": none of " + std::to_string(count) +
                         " ICMP echo request(s) was answered within " + std::to_string(timeout) + " ms each");
  } else if (metric == "rtt_min") {
    r.value = stats.rtt_min;
  } else if (metric == "rtt_max") {
    r.value = stats.rtt_max;
  } else {
    r.value = stats.rtt_avg;
  }
  out->push_back(r);
  return 0;
}
