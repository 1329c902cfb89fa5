// The nftables ruleset reader over any bytes: parsing `nft -j list ruleset`
// text, judging ports in it (jumps, loops, named sets) and building the
// accept command for each input chain never crash, and a built command
// parses as JSON again.
#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/firewall/nft_firewall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FirewallRuleset rs;
  std::string why;
  if (!ParseFirewallRuleset(reinterpret_cast<const char*>(data), size, &rs, &why)) {
    if (why.empty()) abort();
    return 0;
  }
  for (uint32_t port : {22u, 514u, 8443u, 65535u}) {
    for (int protocol : {6, 17}) {
      const FirewallPortJudgement j = JudgeFirewallPort(rs, port, protocol);
      if ((j.allowed & ~j.enabled) != 0) abort();
      for (const auto& [chain, before] : j.insertAt) {
        if (chain >= rs.chains.size()) abort();
        const std::string cmd =
            FirewallAcceptCommand(rs.chains[chain], before, protocol, port, "Norvane Monitor - fuzz");
        if (cmd.empty()) continue;  // a name that is not UTF-8 is refused
        json_error_t err;
        json_t* back = json_loads(cmd.c_str(), 0, &err);
        if (!back) abort();
        json_decref(back);
      }
    }
  }
  return 0;
}
