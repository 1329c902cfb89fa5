// The SNMP sensor diagnosis: tells a silent device, a slow one and the ways
// a view hides data (one OID, one column, a whole subtree) apart, for v2c
// communities and SNMPv3 users. Not the collection itself.
#pragma once

#include <cstdint>
#include <string>

#include "collect/snmp_usm_params.h"

struct SnmpDiagResult {
  std::string verdict;
  std::string explanation;
  bool answered = false;
  int32_t rows = 0;
};

// The agent port is 161 unless given.
void DiagnoseSnmpV2cSensor(const std::string& community, const std::string& host, int timeoutMs,
                           const std::string& oid, bool walk, SnmpDiagResult* out, int port = 161);
void DiagnoseSnmpV3Sensor(const std::string& host, const SnmpUsmParams& user, int timeoutMs, const std::string& oid,
                          bool walk, SnmpDiagResult* out, int port = 161);
// outcome: 0 data, 1 a reply without a value, 2 an empty walk of a live
// agent, 3 no reply.
std::string SnmpDiagVerdictWord(bool answered, int outcome, bool walk, bool siblingsSeen);
std::string SnmpDiagExplain(const std::string& verdict, const std::string& credentialName, bool highCapacity,
                            const std::string& credentialWord);
bool SnmpValueKindIsData(int32_t kind);
