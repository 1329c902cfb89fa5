// Sealed values: the blob layout, tamper detection, the base64 reading rules
// and what credential stores get from SealPayload / UnsealPayload.
#include "service/config/sealed_value.h"

#include <gtest/gtest.h>

#include "service/config/sealed_value_key.h"

namespace {

const std::string kKey(32, '\x5A');

class SealedValueTest : public ::testing::Test {
 protected:
  void SetUp() override { CredentialKeyWipe(); }
  void TearDown() override { CredentialKeyWipe(); }
  static void LoadKey(const std::string& key) { CredentialKeySet(reinterpret_cast<const uint8_t*>(key.data())); }
};

TEST_F(SealedValueTest, BlobIsMagicIvTagAndCiphertextOfPlainLength) {
  std::string sealed, blob, plain;
  ASSERT_TRUE(SealWithKey(kKey, "s3cret!", &sealed));
  ASSERT_TRUE(SealedBase64Decode(sealed, &blob));
  ASSERT_EQ(32u + 7u, blob.size());
  EXPECT_EQ("NVE1", blob.substr(0, 4));
  EXPECT_TRUE(IsSealedText(sealed));
  ASSERT_TRUE(UnsealWithKey(kKey, sealed, &plain));
  EXPECT_EQ("s3cret!", plain);
}

TEST_F(SealedValueTest, SameTextSealsDifferentlyEachTimeAndBothOpen) {
  std::string a, b, pa, pb;
  ASSERT_TRUE(SealWithKey(kKey, "password", &a));
  ASSERT_TRUE(SealWithKey(kKey, "password", &b));
  EXPECT_NE(a, b);
  ASSERT_TRUE(UnsealWithKey(kKey, a, &pa));
  ASSERT_TRUE(UnsealWithKey(kKey, b, &pb));
  EXPECT_EQ("password", pa);
  EXPECT_EQ("password", pb);
}

TEST_F(SealedValueTest, AnyChangedIvTagOrCiphertextByteFailsToOpen) {
  std::string sealed, blob;
  ASSERT_TRUE(SealWithKey(kKey, "a longer secret value", &sealed));
  ASSERT_TRUE(SealedBase64Decode(sealed, &blob));
  // Every byte after the magic: IV 4..15, tag 16..31, ciphertext 32..
  for (size_t i = 4; i < blob.size(); ++i) {
    std::string changed = blob;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    std::string plain = "left over";
    EXPECT_FALSE(UnsealWithKey(kKey, SealedBase64Encode(changed), &plain)) << "byte " << i;
    EXPECT_TRUE(plain.empty());
  }
  std::string wrongKey(32, '\x5B'), plain;
  EXPECT_FALSE(UnsealWithKey(wrongKey, sealed, &plain));
}

TEST_F(SealedValueTest, RefusesBadKeysBadTextShortBlobsAndWrongMagic) {
  std::string sealed, plain;
  EXPECT_FALSE(SealWithKey(std::string(31, 'k'), "x", &sealed));
  EXPECT_TRUE(sealed.empty());
  ASSERT_TRUE(SealWithKey(kKey, "x", &sealed));
  struct Case {
    const char* what;
    std::string key;
    std::string text;
  } cases[] = {
      {"33-byte key", std::string(33, '\x5A'), sealed},
      {"blank inside", kKey, sealed.substr(0, 8) + " " + sealed.substr(8)},
      {"31-byte blob", kKey, SealedBase64Encode(std::string("NVE1") + std::string(27, 'x'))},
      {"wrong magic", kKey, SealedBase64Encode(std::string("NVE2") + std::string(40, 'x'))},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(UnsealWithKey(c.key, c.text, &plain)) << c.what;
    EXPECT_TRUE(plain.empty()) << c.what;
  }
}

TEST_F(SealedValueTest, LineBreaksAndStrayPaddingInsideStillOpen) {
  std::string sealed, plain;
  ASSERT_TRUE(SealWithKey(kKey, "wrapped", &sealed));
  std::string wrapped = sealed.substr(0, 10) + "\r\n" + sealed.substr(10, 10) + "==\n" + sealed.substr(20);
  ASSERT_TRUE(UnsealWithKey(kKey, wrapped, &plain));
  EXPECT_EQ("wrapped", plain);
}

TEST_F(SealedValueTest, EmptyPlainTextSealsToA32ByteBlobThatOpensEmpty) {
  std::string sealed, blob, plain = "x";
  ASSERT_TRUE(SealWithKey(kKey, "", &sealed));
  ASSERT_TRUE(SealedBase64Decode(sealed, &blob));
  EXPECT_EQ(32u, blob.size());
  EXPECT_TRUE(UnsealWithKey(kKey, sealed, &plain));
  EXPECT_TRUE(plain.empty());
}

TEST_F(SealedValueTest, Base64MatchesTheStandardAlphabetWithPadding) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, SealedBase64Encode(c.bytes));
    std::string back;
    ASSERT_TRUE(SealedBase64Decode(c.text, &back));
    EXPECT_EQ(c.bytes, back);
  }
}

TEST_F(SealedValueTest, SealPayloadNeedsTheProcessKeyAndNeverStoresPlainText) {
  std::string stored = "junk";
  EXPECT_TRUE(SealPayload("", &stored));
  EXPECT_TRUE(stored.empty());
  EXPECT_FALSE(SealPayload("secret", &stored));
  EXPECT_TRUE(stored.empty());

  LoadKey(kKey);
  ASSERT_TRUE(SealPayload("secret", &stored));
  EXPECT_TRUE(IsSealedText(stored));
  StoredForm form;
  EXPECT_EQ("secret", UnsealPayload(stored, &form));
  EXPECT_EQ(StoredForm::kOpened, form);
}

TEST_F(SealedValueTest, UnsealPayloadTellsPlainUnopenedAndEmptyApart) {
  LoadKey(kKey);
  std::string sealed;
  ASSERT_TRUE(SealPayload("secret", &sealed));
  StoredForm form;
  EXPECT_EQ("old-password", UnsealPayload("old-password", &form));
  EXPECT_EQ(StoredForm::kPlain, form);
  EXPECT_EQ("", UnsealPayload("", &form));
  EXPECT_EQ(StoredForm::kEmpty, form);

  LoadKey(std::string(32, '\x01'));  // another key
  EXPECT_EQ("", UnsealPayload(sealed, &form));
  EXPECT_EQ(StoredForm::kUnopened, form);
  CredentialKeyWipe();
  EXPECT_EQ("", UnsealPayload(sealed, &form));
  EXPECT_EQ(StoredForm::kUnopened, form);
}

TEST_F(SealedValueTest, GenerationGrowsOnEveryLoadAndWipe) {
  uint32_t g = CredentialKeyGeneration();
  LoadKey(kKey);
  EXPECT_EQ(g + 1, CredentialKeyGeneration());
  EXPECT_TRUE(CredentialKeyLoaded());
  CredentialKeyWipe();
  EXPECT_EQ(g + 2, CredentialKeyGeneration());
  uint8_t out[kCredentialKeyBytes];
  EXPECT_FALSE(CredentialKeyCopy(out));
  for (uint8_t b : out) EXPECT_EQ(0, b);
}

}  // namespace
