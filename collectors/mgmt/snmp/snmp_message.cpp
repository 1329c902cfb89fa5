// SNMP v1/v2c message builders and decoders.
#include "collectors/mgmt/snmp/snmp_message.h"

#include <cstdio>
#include <map>

namespace {

BerBytes VarbindListOfNulls(const std::vector<OidArcs>& oids) {
  BerBytes list;
  for (const OidArcs& o : oids) {
    BerBytes vb = BerAppendOid(o);
    BerJoin(vb, BerBytes{kBerNull, 0x00});
    BerJoin(list, BerAppendTlv(kBerSequence, vb));
  }
  return BerAppendTlv(kBerSequence, list);
}

BerBytes Envelope(const std::string& community, uint8_t pduTag, const BerBytes& pduContent) {
  BerBytes msg = BerAppendInteger(1);
  BerJoin(msg, BerAppendOctetText(community));
  BerJoin(msg, BerAppendTlv(pduTag, pduContent));
  return BerAppendTlv(kBerSequence, msg);
}

BerBytes RetaggedInteger(uint8_t tag, int64_t value) {
  BerBytes b = BerAppendInteger(value);
  b[0] = tag;
  return b;
}

}  // namespace

BerBytes SnmpBuildGetMessage(bool next, const char* community, int32_t requestId, const std::vector<OidArcs>& oids) {
  BerBytes pdu = BerAppendInteger(requestId);
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, VarbindListOfNulls(oids));
  return Envelope(community ? community : "public", next ? kPduGetNext : kPduGet, pdu);
}

BerBytes SnmpBuildGetBulkMessage(const char* community, int32_t requestId, int32_t maxRepetitions,
                                 const std::vector<OidArcs>& oids) {
  BerBytes pdu = BerAppendInteger(requestId);
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendInteger(maxRepetitions < 0 ? 0 : maxRepetitions));
  BerJoin(pdu, VarbindListOfNulls(oids));
  return Envelope(community ? community : "public", kPduGetBulk, pdu);
}

BerBytes BerAppendVarbindValue(const snmp_varbind_t& v) {
  switch (v.kind) {
    case snmp_varbind_t::kInteger:
      return BerAppendInteger(v.number);
    case snmp_varbind_t::kOctetString:
      return BerAppendOctetText(v.text);
    case snmp_varbind_t::kOid:
      return BerAppendOid(v.oid);
    case snmp_varbind_t::kIpAddress: {
      unsigned a, b, c, d;
      char tail;
      if (std::sscanf(v.text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4) {
        uint8_t ip[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                         static_cast<uint8_t>(d)};
        return BerAppendTlv(0x40, ip, 4);
      }
      return BerAppendTlv(0x40, nullptr, 0);
    }
    case snmp_varbind_t::kCounter32:
      return RetaggedInteger(0x41, v.number);
    case snmp_varbind_t::kGauge32:
      return RetaggedInteger(0x42, v.number);
    case snmp_varbind_t::kTimeTicks:
      return RetaggedInteger(0x43, v.number);
    case snmp_varbind_t::kCounter64: {
      // Unsigned: a value of 2^63 or more keeps its nine-byte form.
      BerBytes b = BerAppendInteger(v.number);
      if (v.number < 0) {
        uint64_t u = v.Unsigned();
        uint8_t content[9] = {0};
        for (int i = 8; i >= 1; --i, u >>= 8) content[i] = static_cast<uint8_t>(u & 0xFF);
        return BerAppendTlv(0x46, content, 9);
      }
      b[0] = 0x46;
      return b;
    }
    case snmp_varbind_t::kNoSuch:
      return BerBytes{0x80, 0x00};
    case snmp_varbind_t::kEndOfMibView:
      return BerBytes{0x82, 0x00};
    default:
      return BerBytes{kBerNull, 0x00};
  }
}

BerBytes SnmpBuildInformResponse(const std::string& community, int32_t requestId, const SnmpVarbindList& varbinds) {
  BerBytes list;
  for (const snmp_varbind_t& v : varbinds) {
    BerBytes vb = BerAppendOid(v.name);
    BerJoin(vb, BerAppendVarbindValue(v));
    BerJoin(list, BerAppendTlv(kBerSequence, vb));
  }
  BerBytes pdu = BerAppendInteger(requestId);
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendTlv(kBerSequence, list));
  return Envelope(community, kPduResponse, pdu);
}

int SnmpDecodeVarbindList(const uint8_t* bytes, int32_t length, SnmpVarbindList* list) {
  if (list == nullptr) return 1;
  ber_reader_t r = BerReader(bytes, length);
  while (true) {
    uint8_t tag = 0;
    const uint8_t* content = nullptr;
    int32_t len = 0;
    if (!BerReadTlv(r, &tag, &content, &len) || tag != kBerSequence) break;
    ber_reader_t in = BerReader(content, len);
    const uint8_t* nameBytes = nullptr;
    int32_t nameLen = 0;
    if (!BerReadTlv(in, &tag, &nameBytes, &nameLen) || tag != kBerOid) break;
    snmp_varbind_t vb;
    vb.name = BerDecodeOid(nameBytes, nameLen);
    const uint8_t* val = nullptr;
    int32_t valLen = 0;
    if (BerReadTlv(in, &tag, &val, &valLen)) {
      switch (tag) {
        case 0x02:
          vb.kind = snmp_varbind_t::kInteger;
          vb.number = BerDecodeSigned(val, valLen);
          break;
        case 0x04:
          vb.kind = snmp_varbind_t::kOctetString;
          vb.text.assign(reinterpret_cast<const char*>(val), static_cast<size_t>(valLen));
          break;
        case 0x06:
          vb.kind = snmp_varbind_t::kOid;
          vb.oid = BerDecodeOid(val, valLen);
          break;
        case 0x40:
          vb.kind = snmp_varbind_t::kIpAddress;
          if (valLen == 4) {
            char ip[20];
            std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", val[0], val[1], val[2], val[3]);
            vb.text = ip;
          }
          break;
        case 0x41:
        case 0x42:
        case 0x43:
        case 0x46:
          vb.kind = tag == 0x41 ? snmp_varbind_t::kCounter32
                    : tag == 0x42 ? snmp_varbind_t::kGauge32
                    : tag == 0x43 ? snmp_varbind_t::kTimeTicks
                                  : snmp_varbind_t::kCounter64;
          vb.number = static_cast<int64_t>(BerDecodeUnsigned(val, valLen));
          break;
        case 0x80:
        case 0x81:
          vb.kind = snmp_varbind_t::kNoSuch;
          break;
        case 0x82:
          vb.kind = snmp_varbind_t::kEndOfMibView;
          break;
        default:
          vb.kind = snmp_varbind_t::kNull;
          break;
      }
    }
    list->push_back(std::move(vb));
    if (r.pos >= r.len) break;
  }
  return 0;
}

int SnmpDecodeMessage(const uint8_t* bytes, int32_t length, int32_t* requestId, int32_t* errorStatus,
                      SnmpVarbindList* list, uint8_t* pduTag, std::string* community) {
  if (bytes == nullptr || list == nullptr) return 1;
  ber_reader_t r = BerReader(bytes, length);
  uint8_t tag = 0;
  const uint8_t* c = nullptr;
  int32_t n = 0;
  if (!BerReadTlv(r, &tag, &c, &n) || tag != kBerSequence) return 1;
  ber_reader_t m = BerReader(c, n);
  if (!BerReadTlv(m, &tag, &c, &n) || tag != kBerInteger) return 1;
  if (!BerReadTlv(m, &tag, &c, &n) || tag != kBerOctetString) return 1;
  std::string comm(reinterpret_cast<const char*>(c), static_cast<size_t>(n));
  uint8_t ptag = 0;
  if (!BerReadTlv(m, &ptag, &c, &n)) return 1;
  ber_reader_t p = BerReader(c, n);
  const uint8_t* rid = nullptr;
  int32_t ridLen = 0;
  if (!BerReadTlv(p, &tag, &rid, &ridLen) || tag != kBerInteger) return 1;
  const uint8_t* es = nullptr;
  int32_t esLen = 0;
  if (!BerReadTlv(p, &tag, &es, &esLen) || tag != kBerInteger) return 1;
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerInteger) return 1;
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerSequence) return 1;
  SnmpDecodeVarbindList(c, n, list);
  if (requestId) *requestId = static_cast<int32_t>(BerDecodeSigned(rid, ridLen));
  if (errorStatus) *errorStatus = static_cast<int32_t>(BerDecodeSigned(es, esLen));
  if (pduTag) *pduTag = ptag;
  if (community) *community = std::move(comm);
  return 0;
}

int SnmpDecodeTrapV1(const uint8_t* bytes, int32_t length, snmp_trap_v1_t* out) {
  if (bytes == nullptr || out == nullptr) return 1;
  ber_reader_t r = BerReader(bytes, length);
  uint8_t tag = 0;
  const uint8_t* c = nullptr;
  int32_t n = 0;
  if (!BerReadTlv(r, &tag, &c, &n) || tag != kBerSequence) return 1;
  ber_reader_t m = BerReader(c, n);
  if (!BerReadTlv(m, &tag, &c, &n) || tag != kBerInteger || BerDecodeSigned(c, n) != 0) return 1;
  if (!BerReadTlv(m, &tag, &c, &n) || tag != kBerOctetString) return 1;
  snmp_trap_v1_t t;
  t.community.assign(reinterpret_cast<const char*>(c), static_cast<size_t>(n));
  if (!BerReadTlv(m, &tag, &c, &n) || tag != kPduTrapV1) return 1;
  ber_reader_t p = BerReader(c, n);
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerOid) return 1;
  t.enterprise = BerDecodeOid(c, n);
  if (!BerReadTlv(p, &tag, &c, &n)) return 1;
  if (tag == 0x40 && n == 4) {
    char ip[20];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", c[0], c[1], c[2], c[3]);
    t.agentAddress = ip;
  }
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerInteger) return 1;
  t.genericTrap = static_cast<int32_t>(BerDecodeSigned(c, n));
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerInteger) return 1;
  t.specificTrap = static_cast<int32_t>(BerDecodeSigned(c, n));
  if (!BerReadTlv(p, &tag, &c, &n)) return 1;
  t.timeStamp = BerDecodeUnsigned(c, n);
  if (!BerReadTlv(p, &tag, &c, &n) || tag != kBerSequence) return 1;
  SnmpDecodeVarbindList(c, n, &t.varbinds);
  *out = std::move(t);
  return 0;
}

std::string SnmpEnterpriseVendor(const OidArcs& oid) {
  static const std::map<uint32_t, const char*> kVendors = {
      {9, "Cisco"},          {11, "HP"},           {311, "Microsoft"},         {674, "Dell"},
      {890, "Zyxel"},        {1916, "Extreme"},    {1991, "Foundry/Brocade"},  {2011, "Huawei"},
      {2435, "Brother"},     {2636, "Juniper"},    {4526, "Netgear"},          {6027, "Dell Force10"},
      {8072, "net-snmp"},    {14988, "MikroTik"},  {25506, "H3C"},             {30065, "Arista"}};
  static const OidArcs kEnterprises = {1, 3, 6, 1, 4, 1};
  if (oid.size() < 7 || !OidInSubtree(oid, kEnterprises)) return {};
  auto it = kVendors.find(oid[6]);
  return it == kVendors.end() ? std::string() : std::string(it->second);
}
