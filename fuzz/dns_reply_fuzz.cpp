// Feeds arbitrary bytes to the DNS reply checks and parsers of the "dns" and
// "domain" collectors: they must never read outside the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collectors/net/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A message of its own allocation so that any overread is caught.
  std::vector<uint8_t> msg(data, data + size);
  const int length = static_cast<int>(msg.size());
  const uint8_t* m = msg.empty() ? nullptr : msg.data();
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  std::vector<std::string> out;
  DnsParseAddressAnswers(m, length, id, &out);
  out.clear();
  if (DnsParseTxtAnswers(m, length, id, &out)) DmarcPolicyEnforced(out);
  DnsSecAnswersPresent(m, length, id);
  std::vector<uint8_t> query;
  if (DnsBuildQuery("example.org", kDnsTypeTxt, id, &query)) DnsReplyMatches(m, length, query);
  for (int start = 0; start < length && start < 64; ++start) {
    int p = start;
    DnsSkipName(m, length, &p);
    p = start;
    DnsSkipNameLoose(m, length, &p);
  }
  return 0;
}
