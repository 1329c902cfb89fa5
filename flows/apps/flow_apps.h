// Flow application naming: the port lists of the operators' application
// rules, the check of a rule's name, the rules compiled into one immutable
// lookup table, and the classification of one flow by that table, then by
// the IANA service names of its ports, then by its IP protocol's name. Pure
// functions: no state, no lock; a compiled table is never changed, so any
// number of threads classify against it. Not the rule loader (the flows
// console's) nor the store that counts the result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The transports that carry ports, as bits of a service-name mask.
enum FlowAppPortBit : uint8_t {
  kFlowAppTcp = 1,
  kFlowAppUdp = 2,
  kFlowAppSctp = 4,
  kFlowAppDccp = 8,
};

// One port range of a rule; app is -1 while only parsed, the owning rule's
// index once compiled. An ip/N item is {N, 0, 0}.
struct FlowAppRange {
  uint8_t proto = 0;
  uint16_t low = 0;
  uint16_t high = 0;
  int32_t app = -1;
};

// One rule row as the loader reads it (kind 'app', probe 0).
struct FlowAppRuleRow {
  int64_t flid = 0;
  int64_t seq = 0;
  bool enabled = false;
  std::string name;
  std::string ports;
};

// The compiled rules: ranges sorted by protocol, then low port, never
// overlapping within one protocol; names and rule ids indexed by app.
struct nv_flowapp_table_t {
  std::vector<FlowAppRange> ranges;
  std::vector<std::string> names;
  std::vector<int64_t> ruleIds;
  int32_t notApplied = 0;
};

enum FlowAppClass : uint8_t {
  kFlowAppUncovered = 0,  // ports, but neither a rule nor a service name
  kFlowAppRule = 1,
  kFlowAppService = 2,
  kFlowAppProtocol = 3,  // no ports: the protocol's name
  kFlowAppRemainder = 4,  // the store's row of everything past its cut
};

struct FlowAppResult {
  std::string name;
  uint8_t proto = 0;
  uint8_t cls = kFlowAppUncovered;
  uint16_t port = 0;
};

// The bit of a transport with ports, 0 for any other protocol.
uint8_t FlowAppPortProtoBit(uint8_t proto);
// "tcp", "gre", ...; null for a protocol without a name here.
const char* IpProtocolName(uint8_t proto);

// The operator's item as messages quote it: printable bytes only, at most
// 40 of them, "..." when cut.
std::string FlowAppQuote(const std::string& item);
// 1 to maxDigits characters, all digits, value in [min, max].
bool ParseBoundedDecimal(const std::string& text, int maxDigits, int min, int max, int* out);

// Each output may be null; those given are cleared. true with the
// written-out list and the parsed ranges; false with the reason sentence.
bool FlowAppParsePortList(const std::string& text, std::string* written, std::vector<FlowAppRange>* ranges,
                          std::string* error);
// 1 with the trimmed name, 0 with the reason sentence.
int FlowAppCheckName(const std::string& name, std::string* trimmed, std::string* error);
// -1 without out; else the rules in force, with a new table in out. report
// (may be null) holds the line for the first rule left out, or stays empty.
int FlowAppCompileRules(const std::vector<FlowAppRuleRow>& rows, std::shared_ptr<nv_flowapp_table_t>* out,
                        std::string* report);
// The app index covering the port of the protocol, or -1.
int32_t FlowAppFindRange(const nv_flowapp_table_t* table, uint8_t proto, uint16_t port);
// The table may be null (no rules).
void FlowAppClassify(const nv_flowapp_table_t* table, uint8_t proto, uint16_t srcPort, uint16_t dstPort,
                     FlowAppResult* out);
