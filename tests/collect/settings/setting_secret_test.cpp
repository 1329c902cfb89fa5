// Secrets inside settings texts: sealed in place without touching the other
// entries, opened on reading, plain values read as they stand, and nothing
// sealed without the process key.
#include "collect/settings/setting_secret.h"

#include <gtest/gtest.h>

#include "collect/settings/settings_text.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"

namespace {

class SettingSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t key[kCredentialKeyBytes];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    CredentialKeySet(key);
  }
  void TearDown() override { CredentialKeyWipe(); }
};

TEST_F(SettingSecretTest, SealsTheFirstEntryInPlaceAndReadsItBack) {
  struct Case {
    std::string text;
    const char* key;
    const char* plain;
  };
  const Case cases[] = {
      {"field=used_memory;pass=main-pw;port=6379", "pass", "main-pw"},
      {"pass=a=b;pass=second", "pass", "a=b"},
      {"secret=shared-s\nuser=u\n", "secret", "shared-s"},
      {"user=u; pass = spaced ", "pass", " spaced "},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ASSERT_TRUE(SealSettingValue(&text, c.key)) << c.text;
    EXPECT_EQ(std::string::npos, text.find(c.plain)) << text;
    EXPECT_TRUE(IsSealedText(SettingGet(text, c.key, "")));
    EXPECT_EQ(c.plain, SettingGetSecret(text, c.key)) << c.text;
    // The other entries keep their bytes and order.
    for (const char* other : {"field", "port", "user"}) {
      EXPECT_EQ(SettingGet(c.text, other, "-"), SettingGet(text, other, "-")) << c.text;
    }
    // Sealing again leaves a sealed value alone.
    const std::string once = text;
    ASSERT_TRUE(SealSettingValue(&text, c.key));
    EXPECT_EQ(once, text);
  }
}

TEST_F(SettingSecretTest, PlainMissingAndUnopenedValues) {
  EXPECT_EQ("draft-pw", SettingGetSecret("pass=draft-pw", "pass"));
  EXPECT_EQ("", SettingGetSecret("user=u", "pass"));
  EXPECT_EQ("tarvolk", SettingGetSecret("user=u", "pass", "tarvolk"));
  EXPECT_EQ("", SettingGetSecret("pass=", "pass", "tarvolk"));
  std::string text = "pass=pw;x=1";
  ASSERT_TRUE(SealSettingValue(&text, "pass"));
  // Another key does not open it: read as empty, never as the sealed text.
  uint8_t other[kCredentialKeyBytes] = {9};
  CredentialKeySet(other);
  EXPECT_EQ("", SettingGetSecret(text, "pass"));
  // Empty or missing values need no key; a value to seal without one fails
  // and leaves the text alone.
  CredentialKeyWipe();
  std::string empty = "pass=;x=1";
  EXPECT_TRUE(SealSettingValue(&empty, "pass"));
  EXPECT_EQ("pass=;x=1", empty);
  std::string plain = "x=1;pass=pw";
  EXPECT_FALSE(SealSettingValue(&plain, "pass"));
  EXPECT_EQ("x=1;pass=pw", plain);
  EXPECT_FALSE(SealSettingValue(nullptr, "pass"));
}

}  // namespace
