// SNMP credentials: the SNMPv3 parameter texts, protocol names and the
// engine's user record, refused saves, the stored forms of both kinds, the
// four-step resolution and the bulk read.
#include "inventory/credentials/snmp_credential.h"

#include <algorithm>

#include "tests/inventory/credentials/credential_test_db.h"

namespace {

using credtest::CredentialDbTest;

class SnmpCredentialTest : public CredentialDbTest {};
NV_CREDENTIAL_BACKENDS(SnmpCredentialTest);

FiveStringRecord V3(const std::string& user, const std::string& auth, const std::string& priv) {
  return FiveStringRecord{user, auth, "auth-" + user, priv, "priv-" + user};
}

std::string Joined(const FiveStringRecord& r) {
  return r.user + "|" + r.auth + "|" + r.authPass + "|" + r.priv + "|" + r.privPass;
}

TEST(SnmpV3Params, TextsAreWrittenAndParsedLineByLine) {
  std::string config, secret;
  SnmpV3ParamsText(FiveStringRecord{"mon", "", "ap", "", "pp"}, &config, &secret);
  EXPECT_EQ("user=mon\nauth=none\npriv=none", config);
  EXPECT_EQ("auth_pass=ap\npriv_pass=pp", secret);
  SnmpV3ParamsText(FiveStringRecord{"mon", "sha", "ap", "aes", "pp"}, &config, nullptr);
  EXPECT_EQ("user=mon\nauth=sha\npriv=aes", config);

  struct {
    const char* config;
    const char* secret;
    const char* parsed;
  } cases[] = {
      {"user=mon\r\nauth=md5\r\npriv=des\r\n", "auth_pass=a\r\npriv_pass=p\r\n", "mon|md5|a|des|p"},
      {"user=first\nuser=second\nauth=sha=1", "", "second|sha=1||none|"},
      {"", "", "|none||none|"},
      {"junk\n\nuser=u\n=x\n", "priv_pass=only", "u|none||none|only"},
      {"user =spaced\nuser=u", "auth_pass= padded ", "u|none| padded |none|"},
  };
  for (const auto& c : cases) {
    FiveStringRecord out{"stale", "stale", "stale", "stale", "stale"};
    SnmpV3ParamsParse(c.config, c.secret, &out);
    EXPECT_EQ(c.parsed, Joined(out)) << c.config;
  }
}

TEST(SnmpV3Params, ProtocolNamesMatchInAnyCaseAndUnknownNamesOrPrivacyAloneAreRefused) {
  struct {
    const char* auth;
    const char* priv;
    int ok;  // SnmpV3ParamsCheck accepts
    int32_t authCode, privCode;
  } cases[] = {
      {"SHA1", "AES128", 1, 2, 2}, {"Sha1", "Aes", 1, 2, 2},    {"sha", "aes128", 1, 2, 2}, {"md5", "des", 1, 1, 1},
      {"MD5", "DES", 1, 1, 1},     {"SHA", "none", 1, 2, 0},    {"none", "none", 1, 0, 0},  {"", "", 1, 0, 0},
      {"NONE", "", 1, 0, 0},       {"sha256", "none", 0, 0, 0}, {"sha", "aes256", 0, 2, 0}, {"", "des", 0, 0, 0},
      {"none", "aes", 0, 0, 0},    {"sha=1", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const FiveStringRecord params{"u", c.auth, "ap", c.priv, "pp"};
    std::string reason = "stale";
    EXPECT_EQ(c.ok ? 0 : -1, SnmpV3ParamsCheck(params, &reason)) << c.auth << "/" << c.priv;
    EXPECT_EQ(c.ok != 0, reason.empty()) << reason;
    const SnmpUsmParams usm = SnmpV3UserFromParams(params);
    EXPECT_EQ(c.authCode, usm.authProtocol) << c.auth;
    EXPECT_EQ(c.privCode, usm.privProtocol) << c.auth << "/" << c.priv;
    EXPECT_EQ("u|ap|pp", usm.user + "|" + usm.authPassphrase + "|" + usm.privPassphrase);
  }
  std::string reason;
  SnmpV3ParamsCheck(FiveStringRecord{"u", "sha256", "", "", ""}, &reason);
  EXPECT_EQ("the SNMPv3 authentication protocol \"sha256\" is not supported (md5, sha or none)", reason);
  SnmpV3ParamsCheck(FiveStringRecord{"u", "", "", "des", ""}, &reason);
  EXPECT_EQ("SNMPv3 privacy (des) needs an authentication protocol", reason);
}

TEST(SnmpCredentialResolve, DeviceBeforeGlobalAndAtEachLevelV3BeforeTheCommunity) {
  const FiveStringRecord none, deviceV3 = V3("dev", "sha", "aes"), globalV3 = V3("glob", "md5", "des");
  struct {
    const FiveStringRecord* deviceV3;
    const char* deviceCommunity;
    const FiveStringRecord* globalV3;
    const char* globalCommunity;
    const char* expect;  // v3 user or community, "v3"/"v2c", global flag, found flag
  } cases[] = {
      {&deviceV3, "dc", &globalV3, "gc", "dev v3 0 1"},
      {&none, "dc", &globalV3, "gc", "dc v2c 0 1"},
      {&none, "", &globalV3, "gc", "glob v3 1 1"},
      {&none, "", &none, "gc", "gc v2c 1 1"},
      {&none, "", &none, "", " v2c 0 0"},
  };
  for (const auto& c : cases) {
    SnmpCredential out;
    out.community = "stale";
    SnmpCredentialResolve(*c.deviceV3, c.deviceCommunity, *c.globalV3, c.globalCommunity, &out);
    const std::string got = (out.v3 ? out.v3Params.user : out.community) + (out.v3 ? " v3 " : " v2c ") +
                            std::to_string(out.fromGlobal) + " " + std::to_string(out.found);
    EXPECT_EQ(c.expect, got);
  }
}

TEST_P(SnmpCredentialTest, StoredFormsHoldNamesInPlainTextAndPassphrasesSealed) {
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db_, 4, FiveStringRecord{"mon", "", "", "", ""}));
  EXPECT_EQ("snmp v3 (device 4)|user=mon\nauth=none\npriv=none",
            One("SELECT cname, non_secret_config FROM nrvn_s_credential"));
  FiveStringRecord back;
  ASSERT_EQ(0, SnmpV3CredentialLoad(db_, 4, &back));
  EXPECT_EQ("mon|none||none|", Joined(back));
  const SnmpUsmParams usm = SnmpV3UserFromParams(back);
  EXPECT_EQ(0, usm.authProtocol);
  EXPECT_EQ(0, usm.privProtocol);

  ASSERT_EQ(0, SnmpV3CredentialSave(db_, 4, V3("mon", "SHA1", "AES128")));
  ASSERT_EQ(0, SnmpV3CredentialLoad(db_, 4, &back));
  EXPECT_EQ("mon|SHA1|auth-mon|AES128|priv-mon", Joined(back));
  EXPECT_EQ(1, Count("nrvn_s_credential"));

  ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(db_, "public"));
  EXPECT_EQ("snmp v2c (global default)|", One("SELECT cname, non_secret_config FROM nrvn_s_credential WHERE "
                                              "credential_type = 'snmp_v2c'"));
  // A community update leaves the plain settings text alone.
  ASSERT_GE(db_->Update("UPDATE nrvn_s_credential SET non_secret_config = 'kept' WHERE credential_type = "
                        "'snmp_v2c'",
                        -1),
            0);
  ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(db_, "private"));
  EXPECT_EQ("kept", One("SELECT non_secret_config FROM nrvn_s_credential WHERE credential_type = 'snmp_v2c'"));
  std::string community;
  ASSERT_EQ(0, SnmpV2cCommunityLoadGlobal(db_, &community));
  EXPECT_EQ("private", community);
  ASSERT_EQ(0, SnmpV2cCommunityLoad(db_, -5, &community)) << "a negative id matches nothing";
  EXPECT_EQ("", community);
}

TEST_P(SnmpCredentialTest, SavesWithUnusableProtocolsOrLineBreaksAreRefusedAndWriteNothing) {
  const FiveStringRecord refused[] = {
      V3("u", "sha256", "none"),
      V3("u", "sha", "aes256"),
      V3("u", "", "des"),
      FiveStringRecord{"x\nauth=none", "sha", "a", "aes", "p"},
      FiveStringRecord{"u", "sha\r", "a", "aes", "p"},
      FiveStringRecord{"u", "sha", "a\npriv_pass=forged", "aes", "p"},
      FiveStringRecord{"u", "sha", "a", "aes", "p\n"},
  };
  for (const FiveStringRecord& r : refused) EXPECT_EQ(-1, SnmpV3CredentialSave(db_, 3, r)) << Joined(r);
  EXPECT_EQ(-1, SnmpV2cCommunitySaveForDevice(db_, 0, "public"));
  EXPECT_EQ(-1, SnmpV3CredentialSaveForDevice(db_, 0, V3("u", "sha", "aes")));
  EXPECT_EQ(0, Count("nrvn_s_credential"));

  // A record another writer stored with a bad name loads as stored; the check
  // tells the poll not to use it.
  InsertStored("snmp_v3", 3, 0, "user=u\nauth=sha256\npriv=none", Sealed("auth_pass=a\npriv_pass="));
  FiveStringRecord back;
  ASSERT_EQ(0, SnmpV3CredentialLoad(db_, 3, &back));
  std::string reason;
  EXPECT_EQ(-1, SnmpV3ParamsCheck(back, &reason));
}

TEST_P(SnmpCredentialTest, AnEmptyUserClearsTheV3CredentialWhateverThePassphrases) {
  ASSERT_EQ(0, SnmpV3CredentialSave(db_, 6, V3("u", "md5", "des")));
  ASSERT_EQ(0, SnmpV3CredentialSave(db_, 6, FiveStringRecord{"", "sha256", "a", "x", "p"}));
  EXPECT_EQ(0, Count("nrvn_s_device_credential"));
  FiveStringRecord back;
  ASSERT_EQ(0, SnmpV3CredentialLoad(db_, 6, &back));
  EXPECT_EQ("||||", Joined(back)) << "nothing stored reads as five empty texts";
}

TEST_P(SnmpCredentialTest, EffectiveCredentialFollowsTheFourSteps) {
  SnmpCredential out;
  ASSERT_EQ(0, SnmpCredentialLoadEffective(db_, 9, &out));
  EXPECT_FALSE(out.found);
  EXPECT_FALSE(out.v3);
  EXPECT_EQ("", out.community);

  ASSERT_EQ(0, SnmpV3CredentialSaveGlobal(db_, V3("glob", "sha", "aes")));
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 9, "device-community"));
  ASSERT_EQ(0, SnmpCredentialLoadEffective(db_, 9, &out));
  EXPECT_TRUE(out.found);
  EXPECT_FALSE(out.v3);
  EXPECT_FALSE(out.fromGlobal);
  EXPECT_EQ("device-community", out.community);

  ASSERT_EQ(0, SnmpCredentialLoadEffective(db_, 10, &out));
  EXPECT_TRUE(out.v3 && out.fromGlobal && out.found);
  EXPECT_EQ("glob|sha|auth-glob|aes|priv-glob", Joined(out.v3Params));

  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db_, 9, V3("dev", "md5", "none")));
  ASSERT_EQ(0, SnmpCredentialLoadEffective(db_, 9, &out));
  EXPECT_TRUE(out.v3);
  EXPECT_FALSE(out.fromGlobal);
  EXPECT_EQ("dev", out.v3Params.user);
}

TEST_P(SnmpCredentialTest, BulkReadFillsTheMapsItIsGiven) {
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 1, "c1"));
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 2, "c2"));
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db_, 2, V3("u2", "sha", "aes")));
  std::map<int64_t, std::string> communities{{7, "stale"}};
  std::map<int64_t, FiveStringRecord> v3{{7, FiveStringRecord{}}};
  ASSERT_EQ(0, SnmpCredentialLoadMany(db_, {-1, 1, 2, 3}, &communities, &v3));
  EXPECT_EQ((std::map<int64_t, std::string>{{1, "c1"}, {2, "c2"}}), communities);
  ASSERT_EQ(1u, v3.size());
  EXPECT_EQ("u2|sha|auth-u2|aes|priv-u2", Joined(v3[2]));
  ASSERT_EQ(0, SnmpCredentialLoadMany(db_, {1}, nullptr, &v3));
  EXPECT_TRUE(v3.empty());
}

// The communities the notification listener accepts besides its own list:
// the global default's and every device's, each once, v3 users not.
TEST_P(SnmpCredentialTest, StoredCommunitiesAreTheGlobalAndEveryDevicesOnce) {
  std::vector<std::string> stored{"stale"};
  ASSERT_EQ(0, SnmpV2cCommunitiesStored(db_, &stored));
  EXPECT_TRUE(stored.empty());
  ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(db_, "net-Gl0bal"));
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 4, "dev-four"));
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 5, "net-Gl0bal"));
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db_, 6, V3("u6", "sha", "aes")));
  ASSERT_EQ(0, SnmpV2cCommunitiesStored(db_, &stored));
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ((std::vector<std::string>{"dev-four", "net-Gl0bal"}), stored);
  ASSERT_EQ(0, SnmpV2cCommunitySaveForDevice(db_, 4, ""));
  ASSERT_EQ(0, SnmpV2cCommunitiesStored(db_, &stored));
  EXPECT_EQ((std::vector<std::string>{"net-Gl0bal"}), stored);
}

}  // namespace
