// "dns": the device as a DNS server: round trip, answer count, or whether
// the expected address came back.
#include <chrono>

#include "collectors/net/dns_message.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/udp_exchange.h"
#include "poll/collect/collect_job.h"
#include "poll/collect/nv_reading.h"
#include "poll/collect/settings/settings_text.h"
#include "service/net/resolve_host.h"

namespace {

bool QueryAnswered(const uint8_t* data, int length, void* query) {
  return DnsReplyMatches(data, length, *static_cast<const std::vector<uint8_t>*>(query));
}

}  // namespace

int CollectDns(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "dns" || job.address.empty()) return -1;
  const int t = ContextTimeoutMs(context, kDnsTimeoutMs);
  const std::string qname = SettingGet(job.cfg, "qname", "");
  const std::string metric = SettingGet(job.cfg, "metric", "rtt");
  const std::string expect = SettingGet(job.cfg, "expect", "");
  const int port = SettingGetInt(job.cfg, "port", 53);
  if (qname.empty() || (metric == "match" && expect.empty())) return -1;
  const uint16_t qtype = SettingGet(job.cfg, "qtype", "a") == "aaaa" ? kDnsTypeAaaa : kDnsTypeA;
  std::vector<uint8_t> query;
  if (!DnsBuildQuery(qname, qtype, DnsRandomQueryId(), &query)) return -1;
  std::string server;
  if (!ResolveHostBounded(job.address, 0, t, &server)) return -1;

  std::vector<uint8_t> reply;
  const auto t0 = std::chrono::steady_clock::now();
  if (!UdpExchange(server, port, query, t, 2048, QueryAnswered, &query, &reply)) return -1;
  const auto t1 = std::chrono::steady_clock::now();
  const uint8_t* msg = reply.data();
  const int rcode = DnsRcode(msg);
  const int answers = DnsAnswerCount(msg);
  nv_reading_t r = ReadingInit();
  if (metric == "match") {
    if (rcode != 0 && rcode != 3) return -1;
    std::vector<std::string> addrs;
    if (rcode == 0 && answers > 0)
      DnsParseAddressAnswers(msg, static_cast<int>(reply.size()), static_cast<uint16_t>(query[0] << 8 | query[1]), &addrs);
    r.value = 0.0;
    for (const std::string& a : addrs)
      if (a == expect) r.value = 1.0;
  } else {
    if (rcode != 0 || answers <= 0) return -1;
    r.value = metric == "answers"
                  ? answers
                  : DurationToMs(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
  out->push_back(r);
  return 0;
}
