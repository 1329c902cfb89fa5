// The API credential kinds: the stored settings text and its line reader,
// round trips per kind, line-break refusals, resolution against the global
// default, and the device address lookup.
#include "inventory/credentials/api_credential.h"

#include "tests/inventory/credentials/credential_test_db.h"

namespace {

using credtest::CredentialDbTest;

class ApiCredentialTest : public CredentialDbTest {};
NV_CREDENTIAL_BACKENDS(ApiCredentialTest);

ApiCredential Api(const std::string& key, const std::string& secret, const std::string& meta) {
  ApiCredential c;
  c.key = key;
  c.secret = secret;
  c.meta = meta;
  return c;
}

TEST(PayloadLine, FindsANameOnlyAtTheStartOfTheTextOrOfALine) {
  struct {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"key=a\nmeta=b\n", "key", "a"},
      {"key=a\nmeta=b\n", "meta", "b"},
      {"xkey=a", "key", ""},
      {"xkey=a\nkey=real\n", "key", "real"},
      {"meta={\"k\":\"key=1\"}\nkey=z", "key", "z"},
      {"key=no newline", "key", "no newline"},
      {"key=cr\r\n", "key", "cr\r"},
      {"key=", "key", ""},
      {"", "key", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, PayloadLine(c.text, c.name)) << c.text << " / " << c.name;
  EXPECT_EQ("key=K\nmeta={}\n", ApiCredentialPayloadText(Api("K", "never here", "{}")));
}

TEST_P(ApiCredentialTest, EveryKindRoundTripsUnderItsOwnWordAndLabel) {
  const char* kinds[] = {"aws", "azure", "gcp", "ipmi", "http"};
  int64_t did = 20;
  for (const char* kind : kinds) {
    const std::string key = std::string(kind) + "-key";
    ASSERT_EQ(0, ApiCredentialSave(db_, kind, did, Api(key, "multi\nline\nsecret", "{\"a\":\"b\"}"))) << kind;
    ApiCredential back;
    ASSERT_EQ(0, ApiCredentialLoad(db_, kind, did, &back));
    EXPECT_EQ(key, back.key);
    EXPECT_EQ("multi\nline\nsecret", back.secret) << "the secret is stored whole";
    EXPECT_EQ("{\"a\":\"b\"}", back.meta);
    EXPECT_FALSE(back.found) << "loads fill texts only";
    EXPECT_EQ(std::string(kind) + " (device " + std::to_string(did) + ")",
              One("SELECT cname FROM nrvn_s_credential WHERE credential_type = '" + std::string(kind) + "'"));
    ApiCredential other;
    ASSERT_EQ(0, ApiCredentialLoad(db_, kind, did + 1, &other));
    EXPECT_EQ("", other.key);
    ++did;
  }
  ASSERT_EQ(0, ApiCredentialSaveGlobal(db_, "http", Api("g", "s", "{}")));
  EXPECT_EQ("http (global default)", One("SELECT c.cname FROM nrvn_s_credential c JOIN nrvn_s_device_credential dc "
                                         "ON dc.cid = c.cid WHERE dc.did = 0"));
}

TEST_P(ApiCredentialTest, UnknownKindsAndLineBreaksInKeyOrMetaAreRefused) {
  ApiCredential back;
  EXPECT_EQ(-1, ApiCredentialSave(db_, "aws' OR '1'='1", 1, Api("k", "s", "{}")));
  EXPECT_EQ(-1, ApiCredentialLoad(db_, "snmp_v2c", 1, &back));
  EXPECT_EQ(-1, ApiCredentialSave(db_, nullptr, 1, Api("k", "s", "{}")));
  EXPECT_EQ(-1, ApiCredentialSave(db_, "aws", 1, Api("AKIA\nmeta=forged", "s", "{}")));
  EXPECT_EQ(-1, ApiCredentialSave(db_, "aws", 1, Api("AKIA\r", "s", "{}")));
  EXPECT_EQ(-1, ApiCredentialSave(db_, "http", 1, Api("login", "s", "{}\nkey=forged")));
  EXPECT_EQ(0, Count("nrvn_s_credential"));
  // A key stored with a line break by another writer reads up to it.
  InsertStored("aws", 2, 0, "key=first\nsecond\nmeta={}\n", Sealed("s"));
  ASSERT_EQ(0, ApiCredentialLoad(db_, "aws", 2, &back));
  EXPECT_EQ("first", back.key);
}

TEST_P(ApiCredentialTest, TheDeviceCredentialWinsElseTheGlobalDefaultElseNone) {
  ApiCredential out;
  ASSERT_EQ(0, ApiCredentialLoadEffective(db_, "azure", 5, &out));
  EXPECT_FALSE(out.found);
  EXPECT_FALSE(out.fromGlobal);

  ASSERT_EQ(0, ApiCredentialSaveGlobal(db_, "azure", Api("global-client", "gs", "{\"tenant\":\"g\"}")));
  ASSERT_EQ(0, ApiCredentialLoadEffective(db_, "azure", 5, &out));
  EXPECT_TRUE(out.found);
  EXPECT_TRUE(out.fromGlobal);
  EXPECT_EQ("global-client|gs|{\"tenant\":\"g\"}", out.key + "|" + out.secret + "|" + out.meta);

  ASSERT_EQ(0, ApiCredentialSave(db_, "azure", 5, Api("own-client", "os", "{}")));
  ASSERT_EQ(0, ApiCredentialLoadEffective(db_, "azure", 5, &out));
  EXPECT_TRUE(out.found);
  EXPECT_FALSE(out.fromGlobal);
  EXPECT_EQ("own-client|os|{}", out.key + "|" + out.secret + "|" + out.meta);

  // Resolution in memory: an empty device key falls to the global one.
  ApiCredential device = Api("", "ignored", "ignored"), global = Api("g", "s", "m");
  ApiCredentialResolve(device, global, &out);
  EXPECT_TRUE(out.fromGlobal && out.found);
  EXPECT_EQ("g", out.key);
  ApiCredentialResolve(device, ApiCredential(), &out);
  EXPECT_FALSE(out.found);
  EXPECT_EQ("", out.secret);
  ApiCredentialResolve(device, global, nullptr);
}

TEST_P(ApiCredentialTest, DevicePrimaryAddressIsEmptyForAMissingDeviceOrAFailedRead) {
  ASSERT_GE(db_->Update("INSERT INTO nrvn_s_device (guid, display_name, primary_address, status, is_monitored, "
                        "is_custom, parent_device_id) VALUES ('00000000-0000-0000-0000-000000000001', 'db1', "
                        "'127.0.0.9', 'up', 0, 0, 0)",
                        -1),
            0)
      << db_->LastErrorText();
  const int64_t did = std::stoll(One("SELECT did FROM nrvn_s_device"));
  std::string address = "left over";
  EXPECT_EQ(0, DevicePrimaryAddress(db_, did, &address));
  EXPECT_EQ("127.0.0.9", address);
  EXPECT_EQ(0, DevicePrimaryAddress(db_, did + 1, &address));
  EXPECT_EQ("", address);
  ASSERT_GE(db_->Update("DROP TABLE nrvn_s_device", -1), 0);
  address = "left over";
  // A failed read says so: no caller may take it for a device without one.
  EXPECT_EQ(-1, DevicePrimaryAddress(db_, did, &address));
  EXPECT_EQ("", address);
  EXPECT_EQ(-1, DevicePrimaryAddress(db_, did, nullptr));
}

}  // namespace
