// The records the SNMPv3 pieces share: an engine, an engine with one user's
// keys for it, one request and its attempt, and one decoded message. Data
// only; what reads and writes them is in the files beside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/snmp_usm_params.h"
#include "protocols/snmp/snmp_message.h"

// The authoritative engine of one exchange. syncedMs is the MonotonicMs time
// at which boots and time were learnt (for the time-window check).
struct snmp_v3_engine_t {
  std::string engineId;
  int32_t boots = 0;
  int32_t time = 0;
  int64_t syncedMs = 0;
};

// An engine as one user reaches it: the engine and that user's keys
// localised to its ID (empty without authentication, or without privacy).
struct snmp_v3_keyed_engine_t {
  snmp_v3_engine_t engine;
  BerBytes authKey;
  BerBytes privKey;
};

// One request: as whom, to which engine (an authentic answer moves its clock
// on), and what: the PDU's tag and the OIDs asked, each with a null value.
// The record points at what it names; each outlives the exchange.
struct snmp_v3_request_t {
  const SnmpUsmParams* user = nullptr;
  snmp_v3_keyed_engine_t* target = nullptr;
  uint8_t pduTag = kPduGet;
  const std::vector<OidArcs>* oids = nullptr;
};

// The ids of one request message, and the salt its privacy takes.
struct SnmpV3Attempt {
  int32_t requestId = 0;
  int32_t msgId = 0;
  uint64_t salt = 0;
};

// One decoded v3 message.
struct snmp_v3_ctx_t {
  std::string engineId;
  int32_t engineBoots = 0;
  int32_t engineTime = 0;
  std::string userName;
  int32_t msgId = 0;
  uint8_t authFlag = 0;
  uint8_t privFlag = 0;
  BerBytes authParams;
  BerBytes privParams;
  BerBytes encryptedPdu;
  int32_t requestId = 0;
  int32_t errorStatus = 0;
  uint8_t pduTag = 0;
  SnmpVarbindList varbinds;
  uint8_t report = 0;
};
