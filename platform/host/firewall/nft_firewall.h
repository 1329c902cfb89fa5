// The firewall layer: the running nftables ruleset read through libnftables
// as JSON (parsed with jansson), the rules of the input chains judged for
// one listening port, and one accept rule inserted for a port. Commands are
// JSON this layer builds from numbers, fixed words and its own comment;
// table and chain names read from the ruleset go back only as JSON strings.
// Every call works in the calling thread's network namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Family bits: an ip chain sees IPv4, an ip6 chain IPv6, an inet chain both.
constexpr uint32_t kFirewallIPv4 = 1;
constexpr uint32_t kFirewallIPv6 = 2;

enum FirewallRuleVerdict : int {
  kRuleNoVerdict = 0,  // counter, log, ... : the walk goes on
  kRuleAccept = 1,
  kRuleDrop = 2,
  kRuleReject = 3,
  kRuleJump = 4,
  kRuleGoto = 5,
  kRuleReturn = 6,
};

// What is read of one rule.
struct FirewallRuleView {
  std::string family, table, chain;
  uint64_t handle = 0;
  std::string comment;  // the rule's name; "" without one
  int verdict = kRuleNoVerdict;
  std::string target;   // chain of a jump or goto
  int protocol = 256;   // 6 tcp, 17 udp, 256 any
  bool hasPorts = false;  // matches destination ports (else every port)
  std::vector<std::pair<uint32_t, uint32_t>> ports;  // ranges, both ends included
  bool restricted = false;   // another match of a new connection
  // What the restriction lets through, in words ("from 192.0.2.0/24", "on
  // interface eth1", "within a rate limit of 1/minute"), in rule order.
  std::vector<std::string> conditions;
  bool familyFromAddress = false;  // an ip or ip6 address match narrowed its families
  bool notNew = false;       // only established, related or invalid packets
  bool loopbackOnly = false; // only packets from the loopback interface
  bool cannotJudge = false;  // maps, verdict maps, unknown expressions
  uint32_t families = 3;     // family bits it matches (meta nfproto, ip protocol)
  // The rule's name for texts: its comment, else "handle <n> in <table> <chain>".
  std::string Name() const;
};

struct FirewallChainView {
  std::string family, table, name;
  bool base = false;     // has a hook
  bool inputFilter = false;  // type filter, hook input
  bool policyDrop = false;
  std::vector<size_t> rules;  // indexes into FirewallRuleset::rules, in order
};

struct FirewallRuleset {
  std::vector<FirewallChainView> chains;
  std::vector<FirewallRuleView> rules;
  // Named sets: "family table name" -> port ranges (or protocols 6/17 as ranges).
  std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> sets;
  bool firewalld = false;  // table inet firewalld
  bool ufw = false;        // ufw-user-input chains
};

// Parses the text of `nft -j list ruleset`. false with *why on text that is
// not such a ruleset (never crashes on any bytes).
bool ParseFirewallRuleset(const char* text, size_t length, FirewallRuleset* out, std::string* why);

// Reads the running ruleset. 0 on success; else an errno (EPERM without
// CAP_NET_ADMIN) with *why set.
int ReadFirewallRuleset(FirewallRuleset* out, std::string* why);

// 1 when legacy iptables tables are in use in this namespace.
bool LegacyIptablesInUse();

// How the input chains of one family treat a new connection to a port.
struct FirewallPortJudgement {
  uint32_t enabled = 0;     // families on which some input chain drops
  uint32_t blockAll = 0;    // families whose first rule drops everything
  uint32_t allowed = 0;     // families on which every dropping chain allows it
  uint32_t closed = 0;      // families on which a drop or reject rule closes it
  bool partial = false;     // a restricted accept matched
  // Per family not allowed (index 0 IPv4, 1 IPv6): what the first restricted
  // accept lets through ("from 192.0.2.0/24, on interface eth1"), "" when
  // none matched; and whether it names an address of that family.
  std::string restriction[2];
  bool restrictionNamesFamily[2] = {false, false};
  bool cannotJudge = false;
  std::string cannotJudgeText;  // "rule <handle> of <table> <chain> cannot be judged"
  std::string blockRule;        // the closing rule's name
  std::string allowRule;        // the first allowing rule's name
  // Per base chain that does not allow the port and has no rule closing
  // it: where an accept goes (chain index, handle to insert before; 0: add
  // at the end).
  std::vector<std::pair<size_t, uint64_t>> insertAt;
};

FirewallPortJudgement JudgeFirewallPort(const FirewallRuleset& rs, uint32_t port, int protocol);

// Inserts "<protocol> dport <port> accept" with the comment into the chain
// (before the rule with the handle, or at the end for 0). 0 or an errno
// with *why.
int InsertFirewallAccept(const FirewallChainView& chain, uint64_t beforeHandle, int protocol, uint32_t port,
                         const std::string& comment, std::string* why);

// Builds the JSON command of InsertFirewallAccept (for tests and checks).
std::string FirewallAcceptCommand(const FirewallChainView& chain, uint64_t beforeHandle, int protocol,
                                  uint32_t port, const std::string& comment);
