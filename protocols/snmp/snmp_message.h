// SNMP v1/v2c messages: the variable binding record, the GET, GETNEXT,
// GETBULK and inform-response builders, the message, binding-list and v1 trap
// decoders, and the enterprise-to-vendor table. Not the transport (see
// snmp_requests.h) and not SNMPv3 (see snmp_v3.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/snmp/ber.h"

struct snmp_varbind_t {
  static constexpr int32_t kInteger = 0;
  static constexpr int32_t kOctetString = 1;
  static constexpr int32_t kOid = 2;
  static constexpr int32_t kNull = 3;
  static constexpr int32_t kIpAddress = 4;
  static constexpr int32_t kCounter32 = 5;
  static constexpr int32_t kGauge32 = 6;
  static constexpr int32_t kTimeTicks = 7;
  static constexpr int32_t kCounter64 = 8;
  static constexpr int32_t kNoSuch = 9;
  static constexpr int32_t kEndOfMibView = 10;

  OidArcs name;
  int32_t kind = kNull;
  // INTEGER sign-extended; the counters, gauges and ticks zero-extended.
  // Counter64 values of 2^63 and more are read through Unsigned().
  int64_t number = 0;
  std::string text;
  OidArcs oid;

  uint64_t Unsigned() const { return static_cast<uint64_t>(number); }
};

using SnmpVarbindList = std::vector<snmp_varbind_t>;

constexpr uint8_t kPduGet = 0xA0;
constexpr uint8_t kPduGetNext = 0xA1;
constexpr uint8_t kPduResponse = 0xA2;
constexpr uint8_t kPduTrapV1 = 0xA4;
constexpr uint8_t kPduGetBulk = 0xA5;
constexpr uint8_t kPduInform = 0xA6;
constexpr uint8_t kPduTrapV2 = 0xA7;
constexpr uint8_t kPduReport = 0xA8;

struct snmp_trap_v1_t {
  // The message's community, as sent.
  std::string community;
  OidArcs enterprise;
  std::string agentAddress;
  int32_t genericTrap = 0;
  int32_t specificTrap = 0;
  uint64_t timeStamp = 0;
  SnmpVarbindList varbinds;
};

// A null community means "public".
// A v2c request written into out (cleared first, its capacity kept): second
// and third are the error status and index, or non-repeaters and
// max-repetitions for GETBULK; the varbinds carry NULL values.
void SnmpEncodeRequest(uint8_t pduTag, const char* community, int32_t requestId, int32_t second, int32_t third,
                       const std::vector<OidArcs>& oids, BerBytes* out);
BerBytes SnmpBuildGetMessage(bool next, const char* community, int32_t requestId, const std::vector<OidArcs>& oids);
BerBytes SnmpBuildGetBulkMessage(const char* community, int32_t requestId, int32_t maxRepetitions,
                                 const std::vector<OidArcs>& oids);
BerBytes BerAppendVarbindValue(const snmp_varbind_t& varbind);
// The Response to an inform, carrying the inform's own community.
BerBytes SnmpBuildInformResponse(const std::string& community, int32_t requestId, const SnmpVarbindList& varbinds);

// 0 or 1; appends to the list.
int SnmpDecodeVarbindList(const uint8_t* bytes, int32_t length, SnmpVarbindList* list);
// 0 or 1; requestId, errorStatus, pduTag and community may be null.
int SnmpDecodeMessage(const uint8_t* bytes, int32_t length, int32_t* requestId, int32_t* errorStatus,
                      SnmpVarbindList* list, uint8_t* pduTag, std::string* community = nullptr);
int SnmpDecodeTrapV1(const uint8_t* bytes, int32_t length, snmp_trap_v1_t* out);

std::string SnmpEnterpriseVendor(const OidArcs& sysObjectId);
