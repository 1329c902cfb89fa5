// Test helpers: the snmpd test agent's settings from the environment (skip,
// or fail under CI, when absent), the net-snmp command-line tools' view of
// the same agent, and a scripted UDP agent on 127.0.0.1 for replies a real
// agent never sends.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collect/snmp_usm_params.h"
#include "protocols/snmp/snmp_message.h"

namespace snmptest {

struct AgentEnv {
  std::string host;
  int port = 0;
  std::string community;
  std::string sysCommunity;
  std::string nohcCommunity;
  std::string pass;
};

inline bool GetAgentEnv(AgentEnv* env) {
  const char* port = getenv("NV_TEST_SNMP_PORT");
  const char* c = getenv("NV_TEST_SNMP_COMMUNITY");
  const char* s = getenv("NV_TEST_SNMP_SYS_COMMUNITY");
  const char* n = getenv("NV_TEST_SNMP_NOHC_COMMUNITY");
  const char* p = getenv("NV_TEST_SNMP_PASS");
  if (!port || !c || !s || !n || !p) return false;
  *env = AgentEnv{"127.0.0.1", atoi(port), c, s, n, p};
  return true;
}

inline bool InCi() {
  const char* ci = getenv("CI");
  return ci && std::string(ci) == "true";
}

#define NV_REQUIRE_SNMPD(env)                                                      \
  do {                                                                             \
    if (!snmptest::GetAgentEnv(&(env))) {                                          \
      if (snmptest::InCi()) FAIL() << "NV_TEST_SNMP_* not set under CI";           \
      GTEST_SKIP() << "no snmpd test agent (scripts/services.d/snmpd.sh)";         \
    }                                                                              \
  } while (0)

// The seven SNMPv3 users of the test agent.
struct V3Case {
  const char* name;
  int auth;
  int priv;
  const char* toolArgs;  // security arguments for the net-snmp tools, %s = pass phrase
};
inline std::vector<V3Case> V3Users() {
  return {{"nvnone", 0, 0, "-l noAuthNoPriv"},
          {"nvmd5", 1, 0, "-l authNoPriv -a MD5 -A %s"},
          {"nvsha", 2, 0, "-l authNoPriv -a SHA -A %s"},
          {"nvmd5des", 1, 1, "-l authPriv -a MD5 -A %s -x DES -X %s"},
          {"nvmd5aes", 1, 2, "-l authPriv -a MD5 -A %s -x AES -X %s"},
          {"nvshades", 2, 1, "-l authPriv -a SHA -A %s -x DES -X %s"},
          {"nvshaaes", 2, 2, "-l authPriv -a SHA -A %s -x AES -X %s"}};
}
inline SnmpUsmParams UserOf(const V3Case& c, const std::string& pass) {
  SnmpUsmParams u;
  u.user = c.name;
  u.authProtocol = c.auth;
  u.privProtocol = c.priv;
  if (c.auth) u.authPassphrase = pass;
  if (c.priv) u.privPassphrase = pass;
  return u;
}

// One line of a tool's numeric output: OID, kind (ours) and value text.
struct ToolRow {
  std::string oid;
  int kind = -1;
  std::string value;
};

inline int KindOfToolType(const std::string& t) {
  if (t == "INTEGER") return snmp_varbind_t::kInteger;
  if (t == "STRING" || t == "Hex-STRING" || t == "\"\"") return snmp_varbind_t::kOctetString;
  if (t == "OID") return snmp_varbind_t::kOid;
  if (t == "IpAddress") return snmp_varbind_t::kIpAddress;
  if (t == "Counter32") return snmp_varbind_t::kCounter32;
  if (t == "Gauge32") return snmp_varbind_t::kGauge32;
  if (t == "Timeticks") return snmp_varbind_t::kTimeTicks;
  if (t == "Counter64") return snmp_varbind_t::kCounter64;
  return snmp_varbind_t::kNull;
}

// Runs a net-snmp tool with numeric OIDs and values; the rows it printed.
inline std::vector<ToolRow> RunTool(const std::string& args) {
  std::string cmd = args + " -On -Oe -Ot -t 2 -r 0 2>/dev/null";
  std::vector<ToolRow> rows;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return rows;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t eq = s.find(" = ");
    if (s.empty() || s[0] != '.' || eq == std::string::npos) continue;
    ToolRow r;
    r.oid = s.substr(1, eq - 1);
    std::string rest = s.substr(eq + 3);
    size_t colon = rest.find(": ");
    if (rest == "\"\"") {
      r.kind = snmp_varbind_t::kOctetString;
    } else if (colon != std::string::npos) {
      r.kind = KindOfToolType(rest.substr(0, colon));
      r.value = rest.substr(colon + 2);
    } else if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos) {
      r.kind = snmp_varbind_t::kTimeTicks;  // -Ot prints ticks as a bare number
      r.value = rest;
    } else {
      r.kind = KindOfToolType(rest);
      if (rest.find("No Such") != std::string::npos) r.kind = snmp_varbind_t::kNoSuch;
    }
    rows.push_back(r);
  }
  pclose(f);
  return rows;
}

inline bool ToolsPresent() { return system("command -v snmpbulkwalk >/dev/null 2>&1") == 0; }

// A scripted agent: a UDP socket on 127.0.0.1; for every datagram the
// script returns the replies to send (sender = the agent's own socket unless
// the reply asks for a foreign socket).
struct ScriptedReply {
  BerBytes bytes;
  bool fromForeignSocket = false;
};
using AgentScript = std::function<std::vector<ScriptedReply>(const BerBytes& request)>;

class CScriptedAgent {
 public:
  explicit CScriptedAgent(AgentScript script);
  ~CScriptedAgent();
  int Port() const { return port_; }
  int Requests() const { return requests_.load(); }
  // Waits (bounded) until the agent has read every datagram sent to it
  // before the call: a marker it does not count goes in behind them.
  void Settle();
  // How many source ports the requests came from.
  int SenderPorts() const;

 private:
  void Run();
  AgentScript script_;
  int fd_ = -1;
  int foreign_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> settled_{0};
  mutable std::mutex portsMutex_;
  std::set<int> senderPorts_;
  std::thread thread_;
};

// A UDP port of 127.0.0.1 that was free a moment ago and has no listener.
int ClosedUdpPort();

// A v2c Response with the given request-id and bindings.
BerBytes ResponseTo(int32_t requestId, const SnmpVarbindList& vbs);
// The request-id and first OID of a v2c request.
bool ParseRequest(const BerBytes& req, int32_t* requestId, OidArcs* firstOid, uint8_t* tag);

}  // namespace snmptest
