// "dns": the device as a DNS server: round trip, answer count, or whether
// the expected address came back.
#include <chrono>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/dns_message.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/udp_exchange.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"

namespace {

bool QueryAnswered(const uint8_t* data, int length, void* query) {
  return DnsReplyMatches(data, length, *static_cast<const std::vector<uint8_t>*>(query));
}

// Why a DNS answer is an error, by its response code.
std::string DnsRcodeText(const std::string& qname, const std::string& server, int rcode) {
  static const char* const kNames[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
  const std::string name = rcode >= 0 && rcode <= 5 ? kNames[rcode] : "rcode " + std::to_string(rcode);
  if (rcode == 3) return "No such name: " + server + " answered " + qname + " with NXDOMAIN";
  if (rcode == 5) return "Refused: " + server + " refused to answer " + qname + " (REFUSED)";
  return "Failed: " + server + " answered " + qname + " with " + name;
}

}  // namespace

int CollectDns(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out || job.method != "dns") return -1;
  if (job.address.empty()) return CollectFailed(ResolveFailureText(job.address));
  const int t = ContextTimeoutMs(context, kDnsTimeoutMs);
  const std::string qname = SettingGet(job.cfg, "qname", "");
  const std::string metric = SettingGet(job.cfg, "metric", "rtt");
  const std::string expect = SettingGet(job.cfg, "expect", "");
  const int port = SettingPort(job.cfg, "port", 53);
  if (qname.empty()) return CollectFailed(MissingSettingText("dns", "name to look up (qname)"));
  if (port < 1) return CollectFailed(MissingSettingText("dns", "port between 1 and 65535"));
  if (metric == "match" && expect.empty()) return CollectFailed(MissingSettingText("dns", "expected address (expect)"));
  const uint16_t qtype = SettingGet(job.cfg, "qtype", "a") == "aaaa" ? kDnsTypeAaaa : kDnsTypeA;
  std::vector<uint8_t> query;
  if (!DnsBuildQuery(qname, qtype, DnsRandomQueryId(), &query))
    return CollectFailed("Not asked: " + qname + " is not a name a DNS query can carry");
  std::string server;
  if (!ResolveHostBounded(job.address, 0, t, &server)) return CollectFailed(ResolveFailureText(job.address));

  std::vector<uint8_t> reply;
  const auto t0 = std::chrono::steady_clock::now();
  std::string why;
  if (!UdpExchange(server, port, query, t, 2048, QueryAnswered, &query, &reply, &why))
    return CollectFailed("DNS: " + why);
  const auto t1 = std::chrono::steady_clock::now();
  const uint8_t* msg = reply.data();
  const int rcode = DnsRcode(msg);
  const int answers = DnsAnswerCount(msg);
  nv_reading_t r = ReadingInit();
  if (metric == "match") {
    if (rcode != 0 && rcode != 3) return CollectFailed(DnsRcodeText(qname, job.address, rcode));
    std::vector<std::string> addrs;
    if (rcode == 0 && answers > 0)
      DnsParseAddressAnswers(msg, static_cast<int>(reply.size()), static_cast<uint16_t>(query[0] << 8 | query[1]), &addrs);
    r.value = 0.0;
    for (const std::string& a : addrs)
      if (a == expect) r.value = 1.0;
  } else {
    if (rcode != 0) return CollectFailed(DnsRcodeText(qname, job.address, rcode));
    if (answers <= 0) return CollectFailed("No such record: " + job.address + " answered " + qname + " with no address");
    r.value = metric == "answers"
                  ? answers
                  : DurationToMs(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
  }
  out->push_back(r);
  return 0;
}
