// v1/v2c message building and decoding: the bytes peers expect and the
// lenient handling of malformed bindings.
#include "protocols/snmp/snmp_message.h"

#include <gtest/gtest.h>

namespace {

TEST(SnmpMessage, GetMessageDecodesBackWithItsIdsAndNullBindings) {
  BerBytes m = SnmpBuildGetMessage(true, nullptr, 4242, {{1, 3, 6, 1, 2, 1, 1, 3, 0}, {1, 3, 6, 1}});
  int32_t rid = 0, es = -1;
  uint8_t tag = 0;
  std::string community;
  SnmpVarbindList list;
  ASSERT_EQ(SnmpDecodeMessage(m.data(), static_cast<int32_t>(m.size()), &rid, &es, &list, &tag, &community), 0);
  EXPECT_EQ(rid, 4242);
  EXPECT_EQ(es, 0);
  EXPECT_EQ(tag, kPduGetNext);
  EXPECT_EQ(community, "public");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, snmp_varbind_t::kNull);
  EXPECT_EQ(list[1].name, (OidArcs{1, 3, 6, 1}));
}

TEST(SnmpMessage, BulkClampsNegativeRepetitionsToZero) {
  BerBytes m = SnmpBuildGetBulkMessage("c", 1, -5, {{1, 3}});
  // ... PDU A5 { 02 01 01, 02 01 00, 02 01 00, ...}
  const BerBytes tail = {0xA5};
  auto it = std::search(m.begin(), m.end(), tail.begin(), tail.end());
  ASSERT_NE(it, m.end());
  EXPECT_EQ(BerBytes(it + 2, it + 11), (BerBytes{0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}));
}

// Long communities and binding lists take multi-byte lengths, large arcs and
// ids multi-byte forms; a kept buffer is rewritten whole for every request.
TEST(SnmpMessage, RequestsWithLongLengthsAndLargeValuesDecodeBack) {
  struct Case {
    uint8_t tag;
    size_t communityLength;
    size_t oids;
    int32_t requestId;
    int32_t third;
  };
  const Case cases[] = {{kPduGet, 1, 1, 0, 0},
                        {kPduGetNext, 127, 3, 127, 0},
                        {kPduGetBulk, 200, 40, 2147483647, 50},
                        {kPduGet, 70000, 600, 128, 0},
                        {kPduGetNext, 3, 1, -1, 0}};
  BerBytes kept;
  for (const Case& c : cases) {
    const std::string community(c.communityLength, 'k');
    std::vector<OidArcs> oids;
    for (size_t i = 0; i < c.oids; ++i) oids.push_back({1, 3, 6, 1, 4, 1, 4294967295u, static_cast<uint32_t>(i * 300)});
    SnmpEncodeRequest(c.tag, community.c_str(), c.requestId, 0, c.third, oids, &kept);
    ber_reader_t r = BerReader(kept.data(), static_cast<int32_t>(kept.size()));
    uint8_t tag = 0;
    const uint8_t* content = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(BerReadTlv(r, &tag, &content, &length));
    EXPECT_EQ(r.pos, static_cast<int32_t>(kept.size())) << c.communityLength;
    int32_t rid = -1;
    uint8_t pdu = 0;
    std::string back;
    SnmpVarbindList list;
    ASSERT_EQ(SnmpDecodeMessage(kept.data(), static_cast<int32_t>(kept.size()), &rid, nullptr, &list, &pdu, &back), 0);
    EXPECT_EQ(rid, c.requestId);
    EXPECT_EQ(pdu, c.tag);
    EXPECT_EQ(back, community);
    ASSERT_EQ(list.size(), oids.size());
    for (size_t i = 0; i < oids.size(); ++i) {
      EXPECT_EQ(list[i].name, oids[i]);
      EXPECT_EQ(list[i].kind, snmp_varbind_t::kNull);
    }
  }
}

TEST(SnmpMessage, EveryKindRoundTripsThroughAnInformResponse) {
  SnmpVarbindList in(9);
  int32_t kinds[] = {0, 1, 2, 4, 5, 6, 7, 8, 10};
  for (size_t i = 0; i < in.size(); ++i) {
    in[i].name = {1, 3, 6, 1, 9, static_cast<uint32_t>(i)};
    in[i].kind = kinds[i];
  }
  in[0].number = -7;
  in[1].text = std::string("a\0b", 3);
  in[2].oid = {1, 3, 6, 1, 4, 1, 8072};
  in[3].text = "10.1.2.3";
  in[4].number = 4294967295LL;
  in[5].number = 12;
  in[6].number = 99;
  in[7].number = static_cast<int64_t>(UINT64_MAX - 1);  // above 2^63 stays unsigned
  BerBytes m = SnmpBuildInformResponse("ops", 77, in);
  SnmpVarbindList out;
  int32_t rid = 0;
  std::string community;
  ASSERT_EQ(SnmpDecodeMessage(m.data(), static_cast<int32_t>(m.size()), &rid, nullptr, &out, nullptr, &community), 0);
  EXPECT_EQ(rid, 77);
  EXPECT_EQ(community, "ops");
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].kind, in[i].kind) << i;
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].number, in[i].number) << i;
    EXPECT_EQ(out[i].text, in[i].text);
    EXPECT_EQ(out[i].oid, in[i].oid);
  }
  EXPECT_EQ(out[7].Unsigned(), UINT64_MAX - 1);
  snmp_varbind_t c32;
  c32.kind = snmp_varbind_t::kCounter32;
  c32.number = 4294967295LL;
  EXPECT_EQ(BerAppendVarbindValue(c32), (BerBytes{0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SnmpMessage, MalformedBindingEndsTheListButKeepsTheMessage) {
  // SEQUENCE{OID 1.3 INTEGER 5}, SEQUENCE{INTEGER 1 (not an OID)}
  const uint8_t list[] = {0x30, 0x06, 0x06, 0x01, 0x2B, 0x02, 0x01, 0x05, 0x30, 0x03, 0x02, 0x01, 0x01};
  SnmpVarbindList out;
  EXPECT_EQ(SnmpDecodeVarbindList(list, sizeof list, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].number, 5);
}

TEST(SnmpMessage, TrapV1WithoutIpAddressDecodesWithEmptyAgent) {
  BerBytes pdu = BerAppendOid({1, 3, 6, 1, 4, 1, 9});
  BerJoin(pdu, BerAppendOctetText("x"));
  BerJoin(pdu, BerAppendInteger(6));
  BerJoin(pdu, BerAppendInteger(17));
  BerJoin(pdu, BerAppendInteger(1234));
  BerJoin(pdu, BerAppendTlv(0x30, BerBytes{}));
  BerBytes msg = BerAppendInteger(0);
  BerJoin(msg, BerAppendOctetText("public"));
  BerJoin(msg, BerAppendTlv(kPduTrapV1, pdu));
  msg = BerAppendTlv(0x30, msg);
  snmp_trap_v1_t t;
  ASSERT_EQ(SnmpDecodeTrapV1(msg.data(), static_cast<int32_t>(msg.size()), &t), 0);
  EXPECT_EQ(t.agentAddress, "");
  EXPECT_EQ(t.genericTrap, 6);
  EXPECT_EQ(t.specificTrap, 17);
  EXPECT_EQ(t.timeStamp, 1234u);
}

TEST(SnmpMessage, EnterpriseVendorTable) {
  EXPECT_EQ(SnmpEnterpriseVendor({1, 3, 6, 1, 4, 1, 9, 1, 1208}), "Cisco");
  EXPECT_EQ(SnmpEnterpriseVendor({1, 3, 6, 1, 4, 1, 8072, 3}), "net-snmp");
  EXPECT_EQ(SnmpEnterpriseVendor({1, 3, 6, 1, 4, 1}), "");
  EXPECT_EQ(SnmpEnterpriseVendor({1, 3, 6, 1, 4, 1, 99999, 1}), "");
}

}  // namespace
