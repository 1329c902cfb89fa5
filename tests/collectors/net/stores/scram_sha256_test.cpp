// The SCRAM-SHA-256 client functions: RFC 7677's example exchange reproduced
// exactly, the nonce, the lenient base64 reader, attribute lookup, and the
// server-first messages that are refused or accepted.
#include <gtest/gtest.h>

#include <set>

#include "collectors/net/stores/scram_sha256.h"

namespace {

const char kNonce[] = "rOprNGfwEbeRWgbNEkqO";
const char kBare[] = "n=user,r=rOprNGfwEbeRWgbNEkqO";
const char kServerFirst[] = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

TEST(ScramSha256, ReproducesTheExampleExchangeOfRfc7677) {
  std::string withoutProof, proof, auth, signature;
  ASSERT_TRUE(ScramSha256ClientFinal("pencil", kNonce, kServerFirst, kBare, &withoutProof, &proof, &auth, &signature));
  EXPECT_EQ("c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0", withoutProof);
  EXPECT_EQ("dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=", proof);
  EXPECT_EQ("6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=", signature);
  EXPECT_EQ(std::string(kBare) + "," + kServerFirst + "," + withoutProof, auth);
  // Outputs not asked for are not needed.
  std::string only;
  EXPECT_TRUE(ScramSha256ClientFinal("pencil", kNonce, kServerFirst, kBare, nullptr, &only, nullptr, nullptr));
  EXPECT_EQ(proof, only);
  // A different password gives another proof and signature.
  std::string other, otherSignature;
  ASSERT_TRUE(ScramSha256ClientFinal("pencil2", kNonce, kServerFirst, kBare, nullptr, &other, nullptr, &otherSignature));
  EXPECT_NE(proof, other);
  EXPECT_NE(signature, otherSignature);
}

TEST(ScramSha256, ServerFirstMessagesAreRefusedOrAcceptedByTheirAttributes) {
  struct Case {
    std::string serverFirst;
    bool accepted;
  };
  const std::string n = kNonce;
  const Case cases[] = {
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", true},
      {"r=" + n + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", true},                  // nothing appended
      {"r=" + n.substr(0, 19) + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", false},   // shorter
      {"r=x" + n.substr(1) + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", false},   // first character differs
      {"r=" + n.substr(0, 17) + "xXYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", false},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096abc", true},  // digits then letters
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i= 12", true},      // leading blanks
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0", false},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=-4096", false},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=abc", false},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=", false},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==", false},  // none
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000000", true},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=1000001", false},  // a worker held too long
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=2000000", false},
      {"r=" + n + "XYZ,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=99999999999999999999", false},
      {"i=4096,s=W22ZaJ0SNY7soEsUEjb6gQ==,r=" + n + "XYZ", true},  // any order
      {"r=" + n + "XYZ,s=,i=4096", false},                         // "s=" then a comma: no salt
      {"r=" + n + "XYZ,i=4096", false},
      {"s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", false},
      {"e=other-error", false},
      {"", false},
      {"r=" + n + "XYZ,s=!!!,i=4096", true},  // a salt that decodes to nothing is hashed as such
  };
  for (const Case& c : cases) {
    std::string proof = "untouched";
    EXPECT_EQ(c.accepted, ScramSha256ClientFinal("pencil", kNonce, c.serverFirst, kBare, nullptr, &proof, nullptr,
                                                 nullptr))
        << c.serverFirst;
    if (c.accepted) {
      EXPECT_EQ(44u, proof.size()) << c.serverFirst;
      EXPECT_EQ('=', proof.back()) << c.serverFirst;
    } else {
      EXPECT_EQ("untouched", proof) << c.serverFirst;
    }
  }
}

TEST(ScramSha256, AnEmptyPasswordIsHashedLikeAnyOther) {
  std::string empty, other;
  ASSERT_TRUE(ScramSha256ClientFinal("", kNonce, kServerFirst, kBare, nullptr, &empty, nullptr, nullptr));
  ASSERT_TRUE(ScramSha256ClientFinal("x", kNonce, kServerFirst, kBare, nullptr, &other, nullptr, nullptr));
  EXPECT_EQ(44u, empty.size());
  EXPECT_NE(empty, other);
}

TEST(ScramSha256, NoncesAreEighteenCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string nonce = RandomAlnumNonce();
    ASSERT_EQ(18u, nonce.size());
    for (char c : nonce) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(200u, seen.size());
}

TEST(ScramSha256, Base64IsReadLeniently) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TQ", "M"},                   // no padding: leftover bits dropped
      {"T", ""},
      {"TW\nFu", "Man"},             // other characters skipped
      {"T!W@F#u", "Man"},
      {"TWE=TWFu", "Ma"},            // stops at the first "="
      {"=TWFu", ""},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, Base64Decode(c.text)) << c.text;
}

TEST(ScramSha256, AttributesAreFoundByTheirLetterFromTheLeft) {
  struct Case {
    std::string message;
    char letter;
    std::string value;
  };
  const Case cases[] = {
      {"r=abc,s=def,i=4096", 'r', "abc"},
      {"r=abc,s=def,i=4096", 'i', "4096"},
      {"r=abc,s=def,i=4096", 'x', ""},
      {"r=a,r=b", 'r', "a"},
      {"r,r=b", 'r', "b"},           // a one-character field cannot match
      {"rr=a,r=b", 'r', "b"},
      {"v=sig=with=equals", 'v', "sig=with=equals"},
      {"s=,i=1", 's', ""},
      {"", 'r', ""},
      {",,r=z,", 'r', "z"},
      {"e=invalid-proof", 'v', ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, ScramAttr(c.message, c.letter)) << c.message << " " << c.letter;
}

TEST(ScramSha256, HmacMatchesRfc4231) {
  // Test case 2 of RFC 4231.
  const std::string mac = ScramHmacSha256("Jefe", "what do ya want for nothing?");
  static const unsigned char kExpected[] = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                                            0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                                            0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kExpected), 32), mac);
}

}  // namespace
