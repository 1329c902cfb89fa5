// "domain": how a domain is set up for mail authentication and DNSSEC, asked
// of a recursive resolver: one SPF record, an enforcing DMARC policy, signed
// DNSKEY data, or a TXT record holding a text.
#include <arpa/inet.h>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/dns_message.h"
#include "collectors/net/net_collectors.h"
#include "collectors/net/udp_exchange.h"
#include "service/net/net_failure_text.h"

namespace {

// A public recursive resolver that answers TXT and DNSKEY over UDP.
constexpr const char* kDefaultResolver = "9.9.9.9";

bool QueryAnswered(const uint8_t* data, int length, void* query) {
  return DnsReplyMatches(data, length, *static_cast<const std::vector<uint8_t>*>(query));
}

}  // namespace

int CollectDomain(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "domain") return -1;
  const std::string check = SettingGet(job.cfg, "check", "spf");
  const std::string domain = SettingGet(job.cfg, "domain", job.address);
  const std::string server = SettingGet(job.cfg, "server", kDefaultResolver);
  const int port = SettingPort(job.cfg, "port", 53);
  const std::string contains = SettingGet(job.cfg, "contains", "");
  if (domain.empty()) return CollectFailed(MissingSettingText("domain", "domain name"));
  if (port < 1) return CollectFailed(MissingSettingText("domain", "port between 1 and 65535"));
  in_addr literal{};
  if (inet_pton(AF_INET, server.c_str(), &literal) != 1)
    return CollectFailed("Not asked: the resolver " + server + " is not a numeric IPv4 address");

  const uint16_t id = DnsRandomQueryId();
  std::vector<uint8_t> query;
  const bool built = check == "dmarc"    ? DnsBuildQuery("_dmarc." + domain, kDnsTypeTxt, id, &query)
                     : check == "dnssec" ? DnsBuildQuery(domain, kDnsTypeDnskey, id, &query)
                                         : DnsBuildQuery(domain, kDnsTypeTxt, id, &query);
  if (!built) return CollectFailed("Not asked: " + domain + " is not a name a DNS query can carry");
  const int t = ClampToCollectDeadline(ContextTimeoutMs(context, kDomainTimeoutMs));
  std::vector<uint8_t> reply;
  std::string why;
  if (!UdpExchange(server, port, query, t, 4096, QueryAnswered, &query, &reply, &why))
    return CollectFailed("DNS: " + why);
  const int length = static_cast<int>(reply.size());

  nv_reading_t r = ReadingInit();
  if (check == "dnssec") {
    r.value = DnsSecAnswersPresent(reply.data(), length, id) ? 1.0 : 0.0;
  } else {
    std::vector<std::string> txt;
    if (!DnsParseTxtAnswers(reply.data(), length, id, &txt))
      return CollectFailed("Unreadable answer: the TXT records of " + domain + " from " + server + " could not be read");
    if (check == "spf") {
      int spf = 0;
      for (const std::string& s : txt)
        if (s.compare(0, 6, "v=spf1") == 0) ++spf;
      r.value = spf == 1 ? 1.0 : 0.0;
    } else if (check == "dmarc") {
      r.value = DmarcPolicyEnforced(txt) ? 1.0 : 0.0;
    } else if (check == "txt_present") {
      r.value = 0.0;
      if (!contains.empty())
        for (const std::string& s : txt)
          if (s.find(contains) != std::string::npos) r.value = 1.0;
    } else {
      return CollectFailed("Not asked: the domain check '" + check + "' is not one of spf, dmarc, dnssec, txt_present");
    }
  }
  out->push_back(r);
  return 0;
}
