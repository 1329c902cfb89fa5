// The settings forms' secret fields and their sealing before storing.
#include "inventory/catalog/secret_settings.h"

#include <gtest/gtest.h>

#include "collect/settings/settings_text.h"
#include "inventory/catalog/catalog_content.h"
#include "service/config/sealed_value.h"
#include "service/config/sealed_value_key.h"

namespace {

TEST(SecretSettings, ThePasswordFieldsOfTheFormsAreSecret) {
  const char* secret[][2] = {{"ldap", "pass"},    {"radius", "pass"}, {"radius", "secret"}, {"redis", "pass"},
                             {"mongodb", "pass"}, {"mqtt", "pass"},   {"mail", "pass"},     {"llm", "api_key"}};
  for (const auto& s : secret) EXPECT_TRUE(IsSecretSettingKey(s[0], s[1])) << s[0] << " " << s[1];
  const char* plain[][2] = {{"ldap", "binddn"}, {"radius", "user"}, {"redis", "field"}, {"tcp", "pass"},
                            {"nosuch", "pass"}};
  for (const auto& s : plain) EXPECT_FALSE(IsSecretSettingKey(s[0], s[1])) << s[0] << " " << s[1];
  // Every form field has one of the types the console draws.
  for (int i = 0; i < CatalogMethodCount(); ++i) {
    const catalog_method_t& m = CatalogMethodAt(i);
    for (int f = 0; f < m.fieldCount; ++f) {
      const std::string type = m.fields[f].type;
      EXPECT_TRUE(type == "text" || type == "number" || type == "checkbox" || type == "select" || type == "secret")
          << m.code << "." << m.fields[f].key << ": " << type;
    }
  }
}

TEST(SecretSettings, EverySecretOfTheMethodIsSealed) {
  uint8_t key[kCredentialKeyBytes] = {1, 2, 3};
  CredentialKeySet(key);
  std::string text = "secret=shared-s;user=u;pass=login-pw;expect=any";
  ASSERT_TRUE(SealSecretSettings("radius", &text));
  EXPECT_TRUE(IsSealedText(SettingGet(text, "secret", "")));
  EXPECT_TRUE(IsSealedText(SettingGet(text, "pass", "")));
  EXPECT_EQ("u", SettingGet(text, "user", ""));
  EXPECT_EQ(std::string::npos, text.find("shared-s"));
  EXPECT_EQ(std::string::npos, text.find("login-pw"));
  std::string other = "pass=stays";  // a method whose form has no secret
  ASSERT_TRUE(SealSecretSettings("tcp", &other));
  EXPECT_EQ("pass=stays", other);
  CredentialKeyWipe();
  std::string noKey = "pass=pw";
  EXPECT_FALSE(SealSecretSettings("redis", &noKey));
}

}  // namespace
