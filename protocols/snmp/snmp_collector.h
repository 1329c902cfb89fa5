// The "snmp" collector: one SNMP sensor of a device, a single value by GET or
// a table column by walk, over SNMPv2c or SNMPv3, with the scale, precision,
// multiplier, filter and label columns of table sensors. Not the engine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect/nv_reading.h"
#include "collect/snmp_usm_params.h"
#include "protocols/snmp/snmp_message.h"

struct CollectJob;

// The collector's context, one per registering probe.
struct SnmpPollSettings {
  std::string community = "public";
  int32_t port = 161;
  int32_t timeoutMs = 1500;
  int32_t maxRows = 256;
};

struct SnmpColumnOptions {
  SnmpVarbindList scaleRows;
  SnmpVarbindList precRows;
  SnmpVarbindList filterRows;
  SnmpVarbindList multRows;
  OidArcs scaleOid;
  OidArcs precOid;
  OidArcs filterOid;
  OidArcs multOid;
  int64_t filterValue = 0;
  bool lenient = false;
  bool labelLast = false;
  std::vector<std::string> skippedLabels;
  std::vector<std::string> skippedInstances;
  std::vector<std::string> skippedReasons;
};

int CollectSnmp(void* context, const CollectJob& job, std::vector<nv_reading_t>* readings);
// The settings the context points at, or the defaults for none.
const SnmpPollSettings& SnmpSettingsOf(const void* context);
// The job's community, else the context's.
const std::string& SnmpJobCommunity(const CollectJob& job, const SnmpPollSettings& cfg);
// The job's SNMPv3 user (an empty name for v2c).
SnmpUsmParams SnmpJobUser(const CollectJob& job);
// What a single-value sensor reads from its GET's outcome (rc and reply as
// SnmpGet or SnmpV3Get gave them, the failure on the thread's record): 0
// with the reading appended, or -1 with the reason published.
int SnmpGetReading(const CollectJob& job, const SnmpPollSettings& cfg, int rc, const SnmpVarbindList& reply,
                   std::vector<nv_reading_t>* readings);
// v3 walk, or the bulk walk and the GETNEXT walk when that gave nothing; all
// end at the deadline (absolute MonotonicMs, 0 = none) and the stop flag.
int SnmpWalkAny(bool v3, const std::string& host, int port, const SnmpUsmParams& user, const std::string& community,
                int timeoutMs, const OidArcs& root, int maxRows, int maxRepetitions, SnmpVarbindList* list,
                int64_t deadline = 0);
bool SnmpValueToNumber(const snmp_varbind_t& binding, bool lenient, double* out);
void BuildInstanceValueMap(const SnmpVarbindList& rows, const OidArcs& column, std::map<std::string, int64_t>* out);
int BuildWalkReadings(const SnmpVarbindList& valueRows, const OidArcs& valueOid, const SnmpVarbindList& labelRows,
                      const OidArcs& labelOid, SnmpColumnOptions* options, std::vector<nv_reading_t>* readings);
void RecordSkippedRow(SnmpColumnOptions* options, const std::map<std::string, std::string>& labels,
                      const std::string& instance, const std::string& reason);
double PowerOfTen(int n);
