// Firewall checks for the service's listening ports: the port list a
// configuration asks for, the verdict of the running nftables ruleset per
// port, the accept rule added for a port that lacks one, and the texts the
// Quick Start, General Settings and the main window show about it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr int kFirewallMaxPorts = 9;
// A job thread that cannot start (the check's error code then).
constexpr uint32_t kFirewallOutOfMemory = 0x8007000E;
// Adding was refused because firewalld or ufw manages the ruleset.
constexpr uint32_t kFirewallManagedElsewhere = 0x80044E57;

// The listeners a configuration asks for (flags non-zero for on).
struct ListenPortSpec {
  int64_t httpsOn = 0, httpsPort = 0, httpOn = 0, httpPort = 0;
  int64_t probeMode = 0, gatewayPort = 0;
  int64_t syslogPort = 0, trapPort = 0, netflowPort = 0, sflowPort = 0, qosPort = 0;
};

// One listening port: protocol 6 TCP or 17 UDP; roles 1 HTTPS web console,
// 2 HTTP web console, 3 remote probe gateway, 4 syslog, 5 SNMP trap,
// 6 NetFlow/IPFIX, 7 sFlow, 8 QoS reflector.
struct FirewallPortEntry {
  uint32_t port = 0;
  uint32_t protocol = 6;
  uint32_t role = 1;
};

// The outcome of one check, copied between threads as a whole. Verdicts:
// 0 not checked, 1 allowed on every family where the firewall is on,
// 2 not allowed, 3 no input chain drops, 4 cannot tell, 5 closed by a drop
// or reject rule, 6 the first rule drops every new connection, 7 allowed
// only as the administrator's rules restrict it (a source range, an
// interface, a rate limit, one family): no rule is added for it unless the
// user chooses to widen it.
struct FirewallCheckResult {
  int32_t verdict[kFirewallMaxPorts];
  uint32_t error;             // 0, an errno, or kFirewallOutOfMemory
  uint32_t checkedProfiles;   // family bits examined: 1 IPv4, 2 IPv6
  uint32_t enabledProfiles;   // those on which an input chain drops
  int32_t localPolicyModifyState;  // -1 unknown, 0 rules last, 1 firewalld or ufw manages them
  int32_t noActiveProfile;    // never set here
  uint32_t blockAllProfiles;
  int32_t manager;            // 0 none, 1 firewalld, 2 ufw
  char blockRuleName[28];
  char allowRuleName[kFirewallMaxPorts][28];
  uint8_t notOnEveryNetwork[kFirewallMaxPorts];
  uint8_t moreThanOneRule[kFirewallMaxPorts];
  char why[128];              // why some verdict is 4, "" when none is
  // Verdict 7: how the port is allowed, after "allowed " ("only from
  // 192.0.2.0/24", "on IPv6 only"); "" for other verdicts.
  char restriction[kFirewallMaxPorts][160];
};

constexpr int kVerdictRestricted = 7;

void ResetFirewallResult(FirewallCheckResult* result);

// Appends one entry: not for ports above 65535 (or below 1), a full list,
// or a port and protocol already listed. 1 when appended.
int AddFirewallPort(FirewallPortEntry* entries, int* count, int64_t port, uint32_t protocol, uint32_t role);
// The list a configuration asks for; entries has room for 9. The count.
int BuildFirewallPortList(const ListenPortSpec& spec, FirewallPortEntry* entries);

// Judges every port in the running ruleset of the calling thread's network
// namespace. The program path takes no part (input rules name no program).
void CheckFirewallPorts(const FirewallPortEntry* entries, int count, const char* programPath,
                        FirewallCheckResult* result);

// Adds the accept rule "Norvane Monitor - <role> <UDP|TCP> <port>" to each
// dropping input chain that does not allow the port (never in front of a
// rule that closes that port). 1 added (or nothing was missing), 2 a rule
// of that name exists anywhere (nothing changed), 3 failed (*errorCode
// set; kFirewallManagedElsewhere under firewalld or ufw). The description
// is not stored.
int AddFirewallAllowRule(const FirewallPortEntry& entry, const char* programPath, uint32_t* errorCode,
                         const char* description);
// The name of the rule added for the entry.
std::string FirewallRuleName(const FirewallPortEntry& entry);

const char* FirewallRoleName(uint32_t role);
const char* FirewallProtocolName(uint32_t protocol);
std::string FirewallErrorText(uint32_t code);
// As FirewallErrorText; for kFirewallManagedElsewhere the command to run
// for the entry (firewall-cmd or ufw, by the manager).
std::string FirewallAddErrorText(uint32_t code, const FirewallPortEntry* entry = nullptr, int manager = 1);
std::string FirewallProfileNames(uint32_t bits);
std::string FirewallProfilePhrase(uint32_t bits, bool noneActive);
// The sentence for a ruleset that firewalld or ufw manages (local policy 1).
std::string FirewallManagerSentence(const FirewallCheckResult& result);

// The ports with the verdict (every port without a result): "TCP 8443,
// UDP 514 and ..."; detailed: "TCP 8443 (HTTPS web console, not on every
// network)".
std::string ListPortsByVerdict(const FirewallPortEntry* entries, int count, const FirewallCheckResult* result,
                               int verdict, bool detailed, const uint8_t* flags, int* outCount);
// The restricted ports (verdict 7) with how each is allowed: "TCP 8443
// (allowed only from 192.0.2.0/24) and UDP 162 (allowed on IPv6 only)".
std::string ListRestrictedPorts(const FirewallPortEntry* entries, int count, const FirewallCheckResult& result,
                                int* outCount);
// The General Settings question over the verdict-2 ports; the number offered.
int BuildFirewallOffer(const FirewallPortEntry* entries, int count, const FirewallCheckResult& result,
                       std::string* text);
// Mode 0 no offer, 1 added as offered, 2 declined. Severity 0 information,
// 1 warning, 2 error.
int BuildFirewallSummary(const FirewallPortEntry* entries, int count, const FirewallCheckResult& result, int mode,
                         const int* addResults, const uint32_t* addErrors, std::string* text);
// Cuts a summary that does not fit after its first ". Firewall: " marker
// (and each later one that still fits) and adds " (point here for the
// rest)". fits says whether a text fits; the other form measures with the
// GUI's current font.
std::string ShortenFirewallStatusWith(const std::string& text, const std::function<bool(const std::string&)>& fits);
std::string ShortenFirewallStatus(const std::string& text, float wrapWidth, float maxHeight);
