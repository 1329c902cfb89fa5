// The BER coder and the LDAP messages: the length forms written and read,
// the bind request byte by byte, and responses read only once whole.
#include "collectors/net/directory/ldap_ber.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(BerTlv, LengthFormsAreTheShortestAndReadBack) {
  struct Case {
    int length;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {0, Bytes({0x04, 0x00})},          {127, Bytes({0x04, 0x7F})},
      {128, Bytes({0x04, 0x81, 0x80})},  {200, Bytes({0x04, 0x81, 0xC8})},
      {255, Bytes({0x04, 0x81, 0xFF})},  {256, Bytes({0x04, 0x82, 0x01, 0x00})},
      {300, Bytes({0x04, 0x82, 0x01, 0x2C})}, {65535, Bytes({0x04, 0x82, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> content(static_cast<size_t>(c.length), 'x');
    std::vector<uint8_t> out;
    BerAppendTlv(content.data(), c.length, &out, 0x04);
    ASSERT_EQ(c.header.size() + content.size(), out.size()) << c.length;
    EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), out.begin())) << c.length;
    uint8_t tag = 0;
    int length = -1;
    EXPECT_EQ(static_cast<int>(c.header.size()), BerReadTlv(out, 0, &tag, &length)) << c.length;
    EXPECT_EQ(0x04, tag);
    EXPECT_EQ(c.length, length);
    // One byte short of the content never reads.
    out.pop_back();
    if (c.length > 0) {
      EXPECT_EQ(0, BerReadTlv(out, 0, &tag, &length)) << c.length;
    }
  }
  std::vector<uint8_t> out;
  const std::vector<uint8_t> tooLong(65536, 'x');
  BerAppendTlv(tooLong.data(), 65536, &out, 0x04);
  EXPECT_TRUE(out.empty());
}

TEST(BerTlv, ThreeAndFourByteLengthsReadWithinTheBytesGiven) {
  std::vector<uint8_t> three = Bytes({0x30, 0x83, 0x00, 0x00, 0x02, 0xAA, 0xBB});
  std::vector<uint8_t> four = Bytes({0x30, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA});
  uint8_t tag = 0;
  int length = 0;
  EXPECT_EQ(5, BerReadTlv(three, 0, &tag, &length));
  EXPECT_EQ(2, length);
  EXPECT_EQ(6, BerReadTlv(four, 0, &tag, &length));
  EXPECT_EQ(1, length);
  const std::vector<uint8_t> refused[] = {
      Bytes({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}),  // far beyond the bytes received
      Bytes({0x30, 0x85, 0, 0, 0, 0, 1, 0}),              // five length bytes
      Bytes({0x30, 0x80, 0x00, 0x00}),                    // indefinite
      Bytes({0x30, 0x82, 0x01}),                          // length bytes cut off
      Bytes({0x30}),
      {},
  };
  for (const auto& r : refused) EXPECT_EQ(0, BerReadTlv(r, 0, &tag, &length)) << r.size();
  EXPECT_EQ(0, BerReadTlv(three, -1, &tag, &length));
  EXPECT_EQ(0, BerReadTlv(three, 7, &tag, &length));
}

TEST(LdapBindRequest, AnonymousBindIsTheMessageByteByByte) {
  EXPECT_EQ(Bytes({0x30, 0x0C, 0x02, 0x01, 0x01, 0x60, 0x07, 0x02, 0x01, 0x03, 0x04, 0x00, 0x80, 0x00}),
            LdapBuildBindRequest("", ""));
  const std::vector<uint8_t> alice = LdapBuildBindRequest("cn=a", "pw");
  EXPECT_EQ(Bytes({0x30, 0x12, 0x02, 0x01, 0x01, 0x60, 0x0D, 0x02, 0x01, 0x03, 0x04, 0x04, 'c', 'n', '=', 'a', 0x80,
                   0x02, 'p', 'w'}),
            alice);
}

TEST(LdapBindRequest, LongDnsUseTheLongLengthForms) {
  struct Case {
    size_t dn;
    std::vector<uint8_t> dnHeader;
  };
  const Case cases[] = {{200, Bytes({0x04, 0x81, 0xC8})}, {300, Bytes({0x04, 0x82, 0x01, 0x2C})}};
  for (const Case& c : cases) {
    const std::string dn(c.dn, 'd');
    const std::vector<uint8_t> m = LdapBuildBindRequest(dn, "");
    const auto at = std::search(m.begin(), m.end(), c.dnHeader.begin(), c.dnHeader.end());
    ASSERT_NE(m.end(), at) << c.dn;
    EXPECT_EQ(m.end() - 2, at + static_cast<long>(c.dnHeader.size() + c.dn)) << c.dn;  // then 0x80 0x00
    uint8_t tag = 0;
    int length = 0;
    const int content = BerReadTlv(m, 0, &tag, &length);
    EXPECT_EQ(m.size(), static_cast<size_t>(content + length));
  }
  EXPECT_TRUE(LdapBuildBindRequest(std::string(65536, 'd'), "").empty());
  EXPECT_TRUE(LdapBuildBindRequest("", std::string(65536, 'p')).empty());
  EXPECT_TRUE(LdapBuildBindRequest(std::string(40000, 'd'), std::string(40000, 'p')).empty());
}

TEST(LdapResponse, ReadsOnlyAWholeMessageOfTheExpectedOperation) {
  // messageID 1, BindResponse resultCode 49, matchedDN "", diagnostic "".
  const std::vector<uint8_t> refused = Bytes({0x30, 0x0C, 0x02, 0x01, 0x01, 0x61, 0x07, 0x0A, 0x01, 0x31, 0x04, 0x00,
                                              0x04, 0x00});
  uint32_t code = 0;
  int used = 0;
  EXPECT_TRUE(LdapReadResponse(refused, kLdapBindResponse, &code, &used));
  EXPECT_EQ(49u, code);
  EXPECT_EQ(14, used);
  EXPECT_FALSE(LdapReadResponse(refused, kLdapExtendedResponse, &code, &used));
  for (size_t cut = 0; cut < refused.size(); ++cut) {
    const std::vector<uint8_t> part(refused.begin(), refused.begin() + static_cast<long>(cut));
    EXPECT_FALSE(LdapReadResponse(part, kLdapBindResponse, &code, &used)) << cut;
  }
  // A four-byte length form, as some servers write, and a wide message id.
  const std::vector<uint8_t> wide = Bytes({0x30, 0x84, 0x00, 0x00, 0x00, 0x0D, 0x02, 0x02, 0x00, 0x01, 0x61, 0x84,
                                           0x00, 0x00, 0x00, 0x03, 0x0A, 0x01, 0x00});
  code = 99;
  EXPECT_TRUE(LdapReadResponse(wide, kLdapBindResponse, &code, &used));
  EXPECT_EQ(0u, code);
  // A resultCode wider than 32 bits never reads as success.
  const std::vector<uint8_t> huge = Bytes({0x30, 0x0D, 0x02, 0x01, 0x01, 0x61, 0x08, 0x0A, 0x06, 1, 0, 0, 0, 0, 0});
  EXPECT_TRUE(LdapReadResponse(huge, kLdapBindResponse, &code, &used));
  EXPECT_EQ(0xFFFFFFFFu, code);
  // An empty resultCode, or an inner element running past its parent.
  EXPECT_FALSE(LdapReadResponse(Bytes({0x30, 0x07, 0x02, 0x01, 0x01, 0x61, 0x02, 0x0A, 0x00}), kLdapBindResponse,
                                &code, &used));
  EXPECT_FALSE(LdapReadResponse(Bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x61, 0x03, 0x0A, 0x01, 0x00, 0x00}),
                                kLdapBindResponse, &code, &used));
}

TEST(LdapStartTls, RequestNamesTheStartTlsOperation) {
  const std::vector<uint8_t> m = LdapBuildStartTlsRequest();
  const std::string oid = "1.3.6.1.4.1.1466.20037";
  std::vector<uint8_t> want = Bytes({0x30, 0x1D, 0x02, 0x01, 0x01, 0x77, 0x18, 0x80, 0x16});
  want.insert(want.end(), oid.begin(), oid.end());
  EXPECT_EQ(want, m);
}

}  // namespace
