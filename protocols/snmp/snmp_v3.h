// SNMPv3 with the user-based security model: key localisation, HMAC-96
// authentication, DES-CBC and AES-128-CFB privacy, the v3 message builder and
// parser, engine discovery and the blocking GET and GETNEXT walk over UDP.
// Not v1/v2c (see snmp_requests.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collect/snmp_usm_params.h"
#include "protocols/snmp/snmp_message.h"
#include "protocols/snmp/snmp_transport.h"

// The authoritative engine of one exchange. syncedMs is the MonotonicMs time
// at which boots and time were learnt (for the time-window check).
struct snmp_v3_engine_t {
  std::string engineId;
  int32_t boots = 0;
  int32_t time = 0;
  int64_t syncedMs = 0;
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

// 0, or 1 for another protocol or an empty pass phrase (key untouched).
int SnmpV3PasswordToKey(int protocol, const std::string& passphrase, const std::string& engineId, BerBytes* key);
bool SnmpV3Hmac96(int protocol, const BerBytes& key, const uint8_t* data, size_t length, uint8_t out[12]);
bool SnmpV3FindAuthParams(const uint8_t* message, int32_t length, int32_t* offset, int32_t* paramLength);

int SnmpV3BuildMessage(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                       const BerBytes& privKey, uint64_t salt, int32_t msgId, int32_t requestId, uint8_t pduTag,
                       const std::vector<OidArcs>& oids, BerBytes* out);
int SnmpV3BuildUnauthMessage(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                             const BerBytes& privKey, int32_t msgId, const std::vector<OidArcs>& oids, BerBytes* out);
void SnmpV3BuildDiscoveryMessage(int32_t msgId, BerBytes* out);

int SnmpV3ParseMessage(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx);
int SnmpV3DecodeScopedPdu(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx);
// Decrypts the encrypted PDU of a parsed message with its own boots, time and
// salt, and decodes it into ctx; false when it cannot be read.
bool SnmpV3DecryptPdu(const SnmpUsmParams& user, const BerBytes& privKey, snmp_v3_ctx_t* ctx);

// 0 or -1. Keys come from a process-wide cache keyed by engine ID and pass
// phrase digest when derived before.
int SnmpV3DiscoverEngine(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
                         snmp_v3_engine_t* engine, BerBytes* authKey, BerBytes* privKey);
// 0; 1 when the message could not be built; -2 when nothing answered in
// time; -1 on every other failure. A
// reply counts only with the msgID (and on a Response the request-id) sent,
// at the request's security level, and when authenticated inside the time
// window of the engine (RFC 3414: not behind it by more than 150 s; a later
// clock of an authentic reply moves the engine's clock on).
int SnmpV3Request(const std::string& host, int port, int timeoutMs, const SnmpUsmParams& user,
                  snmp_v3_engine_t* engine, const BerBytes& authKey, const BerBytes& privKey, uint8_t pduTag,
                  const std::vector<OidArcs>& oids, snmp_v3_ctx_t* out, int64_t deadline = 0);
// GET and walk keep the engine they discovered per target (host and port)
// for the next exchange, and discover it again only after a Report their
// kept clock cannot mend, or when nothing answered.
// Drops every kept engine (a test case that must discover afresh).
void SnmpV3ForgetKeptEngines();

// The steps of the exchanges above, shared with the GETs in flight together
// (snmp_get_flight.h). What a v3 answer is checked against, and what its
// check (an SnmpReplyCheck) parsed: a message that parses with another
// msgID, or a v1/v2c one, is an earlier request's; one that does not parse
// is unreadable. With a request's user, engine and keys set
// (SnmpV3ExpectAnswer), a message with its msgID that is no Report must
// also pass the authentication check (MAC, engine ID, time window), decrypt
// and answer its request-id (authentic set), else it is dropped as
// unauthentic or unreadable and the wait goes on (RFC 3414 3.2); a
// discovery's answer is left for the steps below to judge.
struct SnmpV3Attempt;
struct SnmpV3Answer {
  int32_t msgId = 0;
  bool parsed = false;
  bool authentic = false;
  snmp_v3_ctx_t ctx;
  const SnmpUsmParams* user = nullptr;
  const snmp_v3_engine_t* engine = nullptr;
  const BerBytes* authKey = nullptr;
  const BerBytes* privKey = nullptr;
  int32_t requestId = 0;
};
SnmpReplyVerdict SnmpV3CheckAnswer(const uint8_t* data, int length, void* context);
// A discovery answer taken: 0 with the engine and its keys, -1 (noted).
int SnmpV3TakeDiscovery(const SnmpUsmParams& user, const SnmpV3Answer& reply, snmp_v3_engine_t* engine,
                        BerBytes* authKey, BerBytes* privKey);
// The ids of one request message.
struct SnmpV3Attempt {
  int32_t requestId = 0;
  int32_t msgId = 0;
};
// Readies *answer for the answer to attempt (the pointers are kept: user,
// engine and keys outlive the exchange).
void SnmpV3ExpectAnswer(SnmpV3Answer* answer, const SnmpUsmParams& user, const snmp_v3_engine_t& engine,
                        const BerBytes& authKey, const BerBytes& privKey, const SnmpV3Attempt& attempt);
// Takes the next request-id, msgID and salt and builds the message: 0, or 1
// when it cannot be built.
int SnmpV3BuildAttempt(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                       const BerBytes& privKey, uint8_t pduTag, const std::vector<OidArcs>& oids,
                       SnmpV3Attempt* attempt, BerBytes* message);
// Judges the answer (data, n bytes) to an attempt: 0 accepted (out filled),
// 1 a Report that set the engine's clock (send once more, unless resent),
// -1 failed (noted). An answer its check found authentic is not checked
// again.
int SnmpV3JudgeAnswer(const SnmpUsmParams& user, snmp_v3_engine_t* engine, const BerBytes& authKey,
                      const BerBytes& privKey, const SnmpV3Attempt& attempt, bool resent, const uint8_t* data,
                      int32_t n, SnmpV3Answer* reply, snmp_v3_ctx_t* out);
// The engine kept for host:port with the user's keys; false when none is.
bool SnmpV3KeptEngine(const std::string& host, int port, const SnmpUsmParams& user, snmp_v3_engine_t* engine,
                      BerBytes* authKey, BerBytes* privKey);
void SnmpV3KeepEngine(const std::string& host, int port, const snmp_v3_engine_t& engine);
void SnmpV3ForgetEngine(const std::string& host, int port);
int SnmpV3Get(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
              const std::vector<OidArcs>& oids, SnmpVarbindList* out);
// Rows appended, or -1 when engine discovery failed. Ends like the v2c walks.
int SnmpV3Walk(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs, const OidArcs& root,
               int maxRows, SnmpVarbindList* list, int64_t deadline = 0);
