// Operator-facing SNMP credential checks: the community and SNMPv3 user
// tests (system group and interface table, classified "ok", "restricted",
// "partial" or "no_response") and the quick reachability probe with a
// device's effective credential. Not the credential store.
#pragma once

#include <cstdint>
#include <string>

struct SnmpCredential;

struct SnmpTestResult {
  bool reached = false;
  bool systemAnswered = false;
  int64_t sysUpTime = 0;
  bool interfacesAnswered = false;
  int32_t interfaceRows = 0;
  std::string status;
  std::string message;
};

struct SnmpProbeResult {
  std::string status;  // "ok", "refused", "no_response"
  int32_t v3 = 0;
  std::string detail;
  int64_t elapsedMs = 0;
};

// The agent port is 161 unless given.
void TestSnmpCommunity(const std::string& community, const std::string& host, SnmpTestResult* out, int port = 161);
void TestSnmpV3User(const std::string& host, const std::string& user, const std::string& auth,
                    const std::string& authPass, const std::string& priv, const std::string& privPass,
                    SnmpTestResult* out, int port = 161);
std::string SnmpTestStatusWord(bool systemAnswered, bool interfacesAnswered);
// Protocol names follow the credential store: any case; an unknown name is
// refused without probing.
void ProbeSnmpV3(int port, const std::string& host, const SnmpCredential* credential,
                 const std::string& defaultCommunity, int timeoutMs, SnmpProbeResult* out);
