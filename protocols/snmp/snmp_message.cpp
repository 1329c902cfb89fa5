// SNMP v1/v2c message builders and decoders.
#include "protocols/snmp/snmp_message.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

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

// Requests are written in one pass into a buffer the caller keeps: the
// lengths are summed first, then every element is written in order.
size_t LengthOfLength(size_t n) {
  if (n < 128) return 1;
  size_t bytes = 1;
  for (; n > 0; n >>= 8) ++bytes;
  return bytes;
}

size_t TlvSize(size_t content) { return 1 + LengthOfLength(content) + content; }

size_t SubIdSize(uint32_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

size_t OidContentSize(const OidArcs& arcs) {
  if (arcs.size() < 2) return 0;
  size_t n = SubIdSize(40u * arcs[0] + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) n += SubIdSize(arcs[i]);
  return n;
}

// The length of an INTEGER's content: the fewest bytes whose two's
// complement holds the value (their top bit carries the sign).
size_t IntegerLength(int64_t value) {
  size_t n = 1;
  while (n < 8 && (value >> (8 * n - 1)) != 0 && (value >> (8 * n - 1)) != -1) ++n;
  return n;
}

// The content bytes of an INTEGER of this value: its shortest two's
// complement form.
int IntegerContent(int64_t value, uint8_t* b) {
  const size_t n = IntegerLength(value);
  const uint64_t u = static_cast<uint64_t>(value);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(u >> (8 * (n - 1 - i)));
  return static_cast<int>(n);
}

size_t IntegerSize(int64_t value) { return TlvSize(IntegerLength(value)); }

// Writes a request into bytes sized for it beforehand.
class CSnmpRequestWriter {
 public:
  explicit CSnmpRequestWriter(uint8_t* at) : p_(at) {}

  void Header(uint8_t tag, size_t len) {
    *p_++ = tag;
    if (len < 128) {
      *p_++ = static_cast<uint8_t>(len);
      return;
    }
    uint8_t bytes[8];
    int n = 0;
    for (; len > 0; len >>= 8) bytes[n++] = static_cast<uint8_t>(len & 0xFF);
    *p_++ = static_cast<uint8_t>(0x80 + n);
    while (n > 0) *p_++ = bytes[--n];
  }
  void Integer(int64_t value) {
    uint8_t b[8];
    const int n = IntegerContent(value, b);
    Header(kBerInteger, static_cast<size_t>(n));
    Bytes(b, static_cast<size_t>(n));
  }
  void Bytes(const void* data, size_t n) {
    if (n > 0) std::memcpy(p_, data, n);
    p_ += n;
  }
  void SubId(uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
      groups[n++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    } while (value > 0);
    while (n > 1) *p_++ = static_cast<uint8_t>(groups[--n] | 0x80);
    *p_++ = groups[0];
  }
  void Oid(const OidArcs& arcs, size_t content) {
    Header(kBerOid, content);
    if (arcs.size() < 2) return;
    SubId(40u * arcs[0] + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i) SubId(arcs[i]);
  }

 private:
  uint8_t* p_;
};

}  // namespace

void SnmpEncodeRequest(uint8_t pduTag, const char* community, int32_t requestId, int32_t second, int32_t third,
                       const std::vector<OidArcs>& oids, BerBytes* out) {
  const char* comm = community ? community : "public";
  const size_t commLen = std::strlen(comm);
  size_t list = 0;
  for (const OidArcs& o : oids) list += TlvSize(TlvSize(OidContentSize(o)) + 2);
  const size_t pdu = IntegerSize(requestId) + IntegerSize(second) + IntegerSize(third) + TlvSize(list);
  const size_t msg = IntegerSize(1) + TlvSize(commLen) + TlvSize(pdu);
  out->resize(TlvSize(msg));
  CSnmpRequestWriter w(out->data());
  w.Header(kBerSequence, msg);
  w.Integer(1);
  w.Header(kBerOctetString, commLen);
  w.Bytes(comm, commLen);
  w.Header(pduTag, pdu);
  w.Integer(requestId);
  w.Integer(second);
  w.Integer(third);
  w.Header(kBerSequence, list);
  for (const OidArcs& o : oids) {
    const size_t oid = OidContentSize(o);
    w.Header(kBerSequence, TlvSize(oid) + 2);
    w.Oid(o, oid);
    const uint8_t null[2] = {kBerNull, 0x00};
    w.Bytes(null, 2);
  }
}

BerBytes SnmpBuildGetMessage(bool next, const char* community, int32_t requestId, const std::vector<OidArcs>& oids) {
  BerBytes out;
  SnmpEncodeRequest(next ? kPduGetNext : kPduGet, community, requestId, 0, 0, oids, &out);
  return out;
}

BerBytes SnmpBuildGetBulkMessage(const char* community, int32_t requestId, int32_t maxRepetitions,
                                 const std::vector<OidArcs>& oids) {
  BerBytes out;
  SnmpEncodeRequest(kPduGetBulk, community, requestId, 0, maxRepetitions < 0 ? 0 : maxRepetitions, oids, &out);
  return out;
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
  const uint8_t* comm = c;
  const int32_t commLen = n;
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
  if (community) community->assign(reinterpret_cast<const char*>(comm), static_cast<size_t>(commLen));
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
