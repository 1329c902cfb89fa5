// Fuzz target: a datagram as the SNMP engine, the trap receiver and the
// inform answer read it: the v1/v2c message and binding decoder, the v1 trap
// decoder, re-encoding of every binding decoded, and the header read that
// matches an answer to the request in flight it answers.
#include <cstddef>
#include <cstdint>

#include "protocols/snmp/snmp_flight.h"
#include "protocols/snmp/snmp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  const int32_t n = static_cast<int32_t>(size);
  SnmpVarbindList list;
  int32_t rid = 0;
  int32_t es = 0;
  uint8_t tag = 0;
  std::string community;
  if (SnmpDecodeMessage(data, n, &rid, &es, &list, &tag, &community) == 0) {
    SnmpBuildInformResponse(community, rid, list);
    for (const snmp_varbind_t& v : list) FormatOid(v.name);
  }
  snmp_trap_v1_t trap;
  SnmpDecodeTrapV1(data, n, &trap);
  bool v3 = false;
  int32_t id = 0;
  SnmpAnswerId(data, n, &v3, &id);
  return 0;
}
