// BER encoding and OID helpers against the X.690 forms SNMP peers send.
#include "protocols/snmp/ber.h"

#include <gtest/gtest.h>

namespace {

TEST(BerEncoding, IntegersTakeTheShortestTwosComplementForm) {
  struct Case {
    int64_t value;
    BerBytes bytes;
  } cases[] = {
      {0, {0x02, 0x01, 0x00}},
      {127, {0x02, 0x01, 0x7F}},
      {128, {0x02, 0x02, 0x00, 0x80}},
      {-128, {0x02, 0x01, 0x80}},
      {-129, {0x02, 0x02, 0xFF, 0x7F}},
      {INT64_MIN, {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BerAppendInteger(c.value), c.bytes) << c.value;
    BerBytes b = BerAppendInteger(c.value);
    EXPECT_EQ(BerDecodeSigned(b.data() + 2, b[1]), c.value);
  }
}

TEST(BerEncoding, LengthsUseTheLongFormFrom128Bytes) {
  EXPECT_EQ(BerAppendTlv(0x04, BerBytes(127, 1))[1], 0x7F);
  BerBytes b128 = BerAppendTlv(0x04, BerBytes(128, 1));
  EXPECT_EQ(BerBytes(b128.begin(), b128.begin() + 3), (BerBytes{0x04, 0x81, 0x80}));
  BerBytes b256 = BerAppendTlv(0x04, BerBytes(256, 1));
  EXPECT_EQ(BerBytes(b256.begin(), b256.begin() + 4), (BerBytes{0x04, 0x82, 0x01, 0x00}));
}

TEST(BerEncoding, OidsRoundTripIncludingLargeFirstSubIdentifier) {
  EXPECT_EQ(BerAppendOid({1}), (BerBytes{0x06, 0x00}));
  EXPECT_TRUE(BerDecodeOid(nullptr, 0).empty());
  BerBytes b = BerAppendOid({2, 999});
  EXPECT_EQ(b, (BerBytes{0x06, 0x02, 0x88, 0x37}));
  EXPECT_EQ(BerDecodeOid(b.data() + 2, 2), (OidArcs{2, 999}));
  OidArcs big = {1, 3, 6, 1, 4, 1, 4294967295u, 0, 128};
  BerBytes e = BerAppendOid(big);
  EXPECT_EQ(BerDecodeOid(e.data() + 2, e[1]), big);
}

TEST(BerReading, ReadersDifferOnlyOnTheIndefiniteLengthByte) {
  const uint8_t bytes[] = {0x04, 0x80, 0x02, 0x01, 0x05};
  ber_reader_t r = BerReader(bytes, sizeof bytes);
  uint8_t tag = 0;
  const uint8_t* c = nullptr;
  int32_t n = -1;
  ASSERT_TRUE(BerReadTlv(r, &tag, &c, &n));
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(BerReadTlv(r, &tag, &c, &n));
  EXPECT_EQ(tag, 0x02);
  EXPECT_EQ(BerDecodeSigned(c, n), 5);

  ber_reader_t r3 = BerReader(bytes, sizeof bytes);
  int32_t off = 0;
  EXPECT_FALSE(BerReadTlvV3(r3, &tag, &off, &n));
}

TEST(BerReading, LengthsBeyondTheBufferFailInBothReaders) {
  const uint8_t big[] = {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0, 0x00};
  const uint8_t small[] = {0x04, 0x84, 0x00, 0x00, 0x00, 0x02, 0x00};
  const uint8_t truncatedLen[] = {0x04, 0x82, 0x01};
  for (auto* arr : {big, small}) {
    ber_reader_t r = BerReader(arr, 7);
    uint8_t tag;
    const uint8_t* c;
    int32_t n;
    int32_t off;
    EXPECT_FALSE(BerReadTlv(r, &tag, &c, &n));
    ber_reader_t r3 = BerReader(arr, 7);
    EXPECT_FALSE(BerReadTlvV3(r3, &tag, &off, &n));
  }
  ber_reader_t r = BerReader(truncatedLen, 3);
  uint8_t tag;
  const uint8_t* c;
  int32_t n;
  EXPECT_FALSE(BerReadTlv(r, &tag, &c, &n));
}

TEST(BerDecoding, UnsignedKeepsAllSixtyFourBits) {
  const uint8_t b[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(BerDecodeUnsigned(b, 9), UINT64_MAX);
  EXPECT_EQ(BerDecodeSigned(b + 1, 1), -1);
  EXPECT_EQ(BerDecodeUnsigned(nullptr, 0), 0u);
}

TEST(OidText, ParsingAndFormattingFollowTheLenientTextRules) {
  struct Case {
    const char* text;
    OidArcs arcs;
  } cases[] = {
      {"", {}},         {".", {}},           {"...", {}},
      {"1.3.6.1", {1, 3, 6, 1}}, {".1.3.6.1", {1, 3, 6, 1}}, {"1..3.6.1", {1, 3, 6, 1}},
      {"1.3.x.1", {1, 3, 0, 1}}, {"1.99999999999", {1, 4294967295u}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseOidText(c.text), c.arcs) << c.text;
  EXPECT_EQ(FormatOid({}), "");
  EXPECT_EQ(FormatOid({1, 3, 6}), "1.3.6");
}

TEST(OidText, SubtreeAndSuffix) {
  OidArcs col = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
  EXPECT_TRUE(OidInSubtree(col, col));
  EXPECT_TRUE(OidInSubtree(col, {}));
  EXPECT_FALSE(OidInSubtree({1, 3}, col));
  OidArcs row = col;
  row.push_back(1);
  row.push_back(5);
  EXPECT_EQ(OidSuffixAfterPrefix(row, col), "1.5");
  EXPECT_EQ(OidSuffixAfterPrefix(col, col), "");
  EXPECT_EQ(OidSuffixAfterPrefix({1, 4, 1}, col), "");
}

}  // namespace
