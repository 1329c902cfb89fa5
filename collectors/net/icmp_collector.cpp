// "icmp": a few echoes to the device, reported as loss or round-trip time.
#include "collectors/net/net_collectors.h"
#include "poll/collect/collect_job.h"
#include "poll/collect/nv_reading.h"
#include "poll/collect/settings/settings_text.h"
#include "service/net/ping_host.h"

int CollectIcmp(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "icmp" || job.address.empty()) return -1;
  const nv_icmp_collector_ctx_t def;
  const nv_icmp_collector_ctx_t& c = context ? *static_cast<const nv_icmp_collector_ctx_t*>(context) : def;
  const int count = c.count > 0 ? c.count : 3;
  const int timeout = c.timeoutMs > 0 ? c.timeoutMs : 1000;
  PingStats stats;
  if (PingHost(job.address, count, timeout, c.payloadBytes, &stats, nullptr) != 0) return -1;
  const std::string metric = SettingGet(job.cfg, "metric", "rtt_avg");
  nv_reading_t r = ReadingInit();
  if (metric == "loss") {
    r.value = stats.loss_pct;
  } else if (stats.received == 0) {
    return -1;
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
