// RADIUS packets: the Access-Request's layout, the password hiding of RFC
// 2865 5.2 undone by hand, the Message-Authenticator of RFC 3579, and the
// answer check with every way an answer can be refused.
#include "collectors/net/directory/radius_packet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/collectors/net/directory/radius_answer.h"

namespace {

const uint8_t kAuth[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

using nvtest::HmacMd5Of;
using nvtest::Md5Of;

// The attributes of a packet as type -> value (first of each type).
std::vector<uint8_t> Attribute(const std::vector<uint8_t>& p, uint8_t type, size_t* offset = nullptr) {
  for (size_t pos = 20; pos + 2 <= p.size(); pos += p[pos + 1]) {
    if (p[pos + 1] < 2) break;
    if (p[pos] == type) {
      if (offset) *offset = pos + 2;
      return std::vector<uint8_t>(p.begin() + static_cast<long>(pos + 2), p.begin() + static_cast<long>(pos + p[pos + 1]));
    }
  }
  return {};
}

std::string Unhide(const std::vector<uint8_t>& hidden, const std::string& secret) {
  std::string plain;
  std::vector<uint8_t> prev(kAuth, kAuth + 16);
  for (size_t b = 0; b < hidden.size(); b += 16) {
    std::vector<uint8_t> in(secret.begin(), secret.end());
    in.insert(in.end(), prev.begin(), prev.end());
    const std::vector<uint8_t> pad = Md5Of(in);
    for (size_t i = 0; i < 16; ++i) plain += static_cast<char>(hidden[b + i] ^ pad[i]);
    prev.assign(hidden.begin() + static_cast<long>(b), hidden.begin() + static_cast<long>(b + 16));
  }
  return plain;
}

std::vector<uint8_t> Answer(uint8_t code, uint8_t id, const std::string& secret, bool withMessageAuth) {
  return nvtest::SignedRadiusAnswer(code, id, kAuth, secret, withMessageAuth);
}

TEST(RadiusAccessRequest, CarriesTheFourAttributesInOrder) {
  const std::vector<uint8_t> p = RadiusBuildAccessRequest(0x5A, kAuth, "s3cret", "probe", "pw");
  ASSERT_GE(p.size(), 20u);
  EXPECT_EQ(1, p[0]);
  EXPECT_EQ(0x5A, p[1]);
  EXPECT_EQ(p.size(), static_cast<size_t>(p[2] << 8 | p[3]));
  EXPECT_EQ(0, std::memcmp(kAuth, p.data() + 4, 16));
  // User-Name, User-Password, NAS-Identifier, Message-Authenticator.
  const std::vector<uint8_t> order = {p[20], p[20 + p[21]]};
  EXPECT_EQ((std::vector<uint8_t>{1, 2}), order);
  const std::vector<uint8_t> user = Attribute(p, 1);
  EXPECT_EQ("probe", std::string(user.begin(), user.end()));
  const std::vector<uint8_t> nas = Attribute(p, 32);
  EXPECT_EQ("norvane", std::string(nas.begin(), nas.end()));
  size_t ma = 0;
  ASSERT_EQ(16u, Attribute(p, 80, &ma).size());
  EXPECT_EQ(p.size(), ma + 16);  // the last attribute
  std::vector<uint8_t> zeroed = p;
  std::fill(zeroed.begin() + static_cast<long>(ma), zeroed.end(), 0);
  EXPECT_EQ(HmacMd5Of("s3cret", zeroed), Attribute(p, 80));
}

TEST(RadiusAccessRequest, PasswordsAreHiddenInSixteenByteBlocks) {
  struct Case {
    std::string password;
    size_t hidden;
  };
  const Case cases[] = {{"", 16}, {"p", 16}, {std::string(16, 'a'), 16}, {std::string(17, 'b'), 32},
                        {std::string(240, 'c'), 240}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> p = RadiusBuildAccessRequest(1, kAuth, "shared", "u", c.password);
    const std::vector<uint8_t> hidden = Attribute(p, 2);
    ASSERT_EQ(c.hidden, hidden.size()) << c.password.size();
    std::string padded = c.password;
    padded.resize(c.hidden, '\0');
    EXPECT_EQ(padded, Unhide(hidden, "shared")) << c.password.size();
    if (c.password.size() >= 16) {
      EXPECT_EQ(std::string::npos, std::string(p.begin(), p.end()).find(c.password));
    }
  }
}

TEST(RadiusAccessRequest, RefusesWhatDoesNotFitAnAttribute) {
  EXPECT_TRUE(RadiusBuildAccessRequest(1, kAuth, "s", "", "pw").empty());
  EXPECT_TRUE(RadiusBuildAccessRequest(1, kAuth, "s", std::string(254, 'u'), "pw").empty());
  EXPECT_FALSE(RadiusBuildAccessRequest(1, kAuth, "s", std::string(253, 'u'), "pw").empty());
  EXPECT_TRUE(RadiusBuildAccessRequest(1, kAuth, "s", "u", std::string(241, 'p')).empty());
  std::vector<uint8_t> out;
  const std::vector<uint8_t> big(254, 0);
  RadiusAppendAttribute(big.data(), 254, &out, 1);
  EXPECT_TRUE(out.empty());
  RadiusAppendAttribute(big.data(), 3, &out, 7);
  EXPECT_EQ((std::vector<uint8_t>{7, 5, 0, 0, 0}), out);
}

TEST(RadiusCheckResponse, SignedAnswersPassAndEveryAlterationFails) {
  for (bool withMa : {false, true}) {
    for (uint8_t code : {2, 3, 11}) {
      const std::vector<uint8_t> a = Answer(code, 9, "shared", withMa);
      int got = 0;
      RadiusRefusal why = RadiusRefusal::kMalformed;
      EXPECT_TRUE(RadiusCheckResponse(a, kAuth, "shared", &got, &why)) << int(code) << withMa;
      EXPECT_EQ(code, got);
      EXPECT_EQ(RadiusRefusal::kNone, why);
      EXPECT_FALSE(RadiusCheckResponse(a, kAuth, "other", &got, &why));
      EXPECT_EQ(RadiusRefusal::kAuthenticator, why);
      uint8_t otherAuth[16];
      std::memcpy(otherAuth, kAuth, 16);
      otherAuth[0] ^= 1;
      EXPECT_FALSE(RadiusCheckResponse(a, otherAuth, "shared", &got));
    }
  }
  int got = 0;
  RadiusRefusal why = RadiusRefusal::kNone;
  // Trailing bytes past Length are not part of the answer.
  std::vector<uint8_t> padded = Answer(2, 1, "shared", true);
  padded.push_back(0xEE);
  EXPECT_TRUE(RadiusCheckResponse(padded, kAuth, "shared", &got));
  // A Message-Authenticator that does not match, with a correct Response
  // Authenticator over it.
  const std::vector<uint8_t> badMa = nvtest::SignedRadiusAnswer(2, 1, kAuth, "shared", true, true);
  EXPECT_FALSE(RadiusCheckResponse(badMa, kAuth, "shared", &got, &why));
  EXPECT_EQ(RadiusRefusal::kMessageAuthenticator, why);
  // Malformed: short, Length out of range, an attribute running past it.
  const std::vector<uint8_t> good = Answer(2, 1, "shared", false);
  std::vector<uint8_t> cases[4] = {std::vector<uint8_t>(good.begin(), good.begin() + 19), good, good, good};
  cases[1][3] = 19;
  cases[2][3] = static_cast<uint8_t>(good.size() + 1);
  cases[3][21] = 40;
  for (const auto& c : cases) {
    EXPECT_FALSE(RadiusCheckResponse(c, kAuth, "shared", &got, &why));
    EXPECT_EQ(RadiusRefusal::kMalformed, why);
  }
}

}  // namespace
