// The "p2s256" password hash text: known answers, malformed texts, and
// hashes made here verifying through the same check.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>

#include "tests/web/access/signin_fixture.h"
#include "service/text/hex_text.h"
#include "web/access/accounts/password_hash.h"

TEST(SigninPasswordHash, KnownHashVerifiesOnlyTheRightPassword) {
  const std::string h = signintest::kHorseHash;
  EXPECT_EQ(1, VerifyPasswordHash("correct horse", h));
  EXPECT_EQ(0, VerifyPasswordHash("correct horsE", h));
  EXPECT_EQ(0, VerifyPasswordHash("", h));
  std::string upper = h;
  for (size_t i = 14; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(upper[i])));
  EXPECT_EQ(1, VerifyPasswordHash("correct horse", upper)) << upper;
  std::string flipped = h;
  flipped.back() = flipped.back() == 'e' ? 'f' : 'e';
  EXPECT_EQ(0, VerifyPasswordHash("correct horse", flipped));
}

TEST(SigninPasswordHash, MalformedTextsAreNotUsable) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string hash64 = "349385d8369097aac69c91b9cf79c08cc236bd0eea62faca19643b117ca1f56e";
  const std::string cases[] = {
      "",
      "p2s256$100000$" + salt + "$" + hash64.substr(1),  // 63 digits
      "p2s256$0$" + salt + "$" + hash64,                 // no iterations
      "p2s256$-5$" + salt + "$" + hash64,
      "pbkdf2$100000$" + salt + "$" + hash64,            // another scheme
      "p2s256$100000$$" + hash64,                        // no salt
      "p2s256$100000$" + std::string(130, 'a') + "$" + hash64,  // 65-byte salt
      "p2s256$100000$0g$" + hash64,                      // not hex
      "p2s256$100000$" + salt,                           // three fields
      "$100000$" + salt + "$" + hash64,
  };
  for (const auto& c : cases) EXPECT_EQ(-1, VerifyPasswordHash("correct horse", c)) << c;
}

TEST(SigninPasswordHash, HexDecodeLimits) {
  uint8_t out[64];
  EXPECT_EQ(2, HexDecode("aBff", out));
  EXPECT_EQ(0xab, out[0]);
  EXPECT_EQ(-1, HexDecode("abc", out));
  EXPECT_EQ(-1, HexDecode("zz", out));
  EXPECT_EQ(64, HexDecode(std::string(128, 'f').c_str(), out));
  EXPECT_EQ(-1, HexDecode(std::string(130, 'f').c_str(), out));
}

TEST(SigninPasswordHash, MadeHashHasTheControlPanelShapeAndVerifies) {
  std::string a, b, why;
  ASSERT_EQ(0, MakePasswordHash("s3cret", 1000, &a, &why)) << why;
  ASSERT_EQ(0, MakePasswordHash("s3cret", 1000, &b, &why)) << why;
  EXPECT_NE(a, b);  // fresh salt each time
  EXPECT_EQ(1, VerifyPasswordHash("s3cret", a));
  EXPECT_EQ(0, VerifyPasswordHash("s3cret ", a));
  std::string full;
  ASSERT_EQ(0, MakePasswordHash("x", kPasswordHashIterations, &full, &why));
  EXPECT_EQ(6u + 1 + 6 + 1 + 32 + 1 + 64, full.size()) << full;
  EXPECT_EQ(0u, full.rfind("p2s256$100000$", 0));
}

TEST(SigninPasswordHash, Sha256HexKnownAnswer) {
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Sha256Hex("abc"));
}
