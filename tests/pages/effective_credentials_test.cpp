// The effective-credential card's answer over SQLite and MariaDB: every
// credential kind from the device, from the global default and missing; the
// global route; a method without a credential; a remote probe; this machine
// with a WMI credential; an unreadable store. No fixture secret appears in
// any answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "collect/settings/flat_json.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"
#include "pages/sensors/checks/effective_credentials.h"
#include "service/config/sealed_value_key.h"
#include "tests/poll/engine/engine_test_support.h"

namespace {

const std::vector<std::string> kSecrets = {"c0mmunity-Secret", "auth-Pass-phrase", "priv-Pass-phrase", "wmi-Pw",
                                           "sql-Pw", "ssh-Pw", "vm-Pw", "aws-Secret", "http-Token", "global-Pw",
                                           "global-Comm", "ipmi-Pw"};

class EffectiveCredentials : public enginetest::DialectTest {
 protected:
  void SetUp() override {
    enginetest::DialectTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    uint8_t key[kCredentialKeyBytes];
    memset(key, 0x5a, sizeof key);
    CredentialKeySet(key);
  }
  void TearDown() override {
    CredentialKeyWipe();
    enginetest::DialectTest::TearDown();
  }
  std::string Answer(const std::string& method, int64_t did, bool global, int expect = 0) {
    std::string out;
    EXPECT_EQ(expect, EffectiveCredentialsJson(Db().Db(), method, did, global, &out)) << method;
    for (const std::string& s : kSecrets) EXPECT_EQ(std::string::npos, out.find(s)) << s << " in " << out;
    return out;
  }
  static std::string F(const std::string& json, const char* key) { return JsonFieldGet(json, key, "<none>"); }
  static std::string Details(const std::string& json) {
    const size_t at = json.find("\"details\":");
    const size_t end = json.find("],\"summary\"", at);
    return at == std::string::npos || end == std::string::npos ? std::string() : json.substr(at + 10, end + 1 - at - 10);
  }
  static UserCredential User(const std::string& user, const std::string& password) {
    UserCredential c;
    c.user = user;
    c.password = password;
    return c;
  }
  static ApiCredential Api(const std::string& key, const std::string& secret, const std::string& meta) {
    ApiCredential c;
    c.key = key;
    c.secret = secret;
    c.meta = meta;
    return c;
  }
};

TEST_P(EffectiveCredentials, EveryKindFromTheDeviceTheGlobalDefaultOrNone) {
  CDBU* db = Db().Db();
  const int64_t dev = Db().AddDevice("core", "10.0.0.5");
  const int64_t bare = Db().AddDevice("bare", "10.0.0.6");
  ASSERT_EQ(0, SnmpV3CredentialSaveForDevice(db, dev, FiveStringRecord{"mon", "sha", "auth-Pass-phrase", "none", ""}));
  ASSERT_EQ(0, WmiCredentialSave(db, dev, User("CORP\\mon", "wmi-Pw")));
  ASSERT_EQ(0, SqlCredentialSave(db, dev, User("dba", "sql-Pw")));
  ASSERT_EQ(0, SshCredentialSave(db, dev, User("root", "ssh-Pw")));
  ASSERT_EQ(0, VmwareCredentialSave(db, dev, User("vc", "vm-Pw")));
  ASSERT_EQ(0, ApiCredentialSave(db, "aws", dev, Api("AKIA1", "aws-Secret", "{\"region\":\"eu-west-1\"}")));
  ASSERT_EQ(0, ApiCredentialSave(db, "http", dev, Api("user", "http-Token", "{\"kind\":\"basic\"}")));
  ASSERT_EQ(0, ApiCredentialSave(db, "ipmi", dev, Api("admin", "ipmi-Pw", "{}")));
  ASSERT_EQ(0, WmiCredentialSaveGlobal(db, User("CORP\\global", "global-Pw")));
  ASSERT_EQ(0, SnmpV2cCommunitySaveGlobal(db, "global-Comm"));

  std::string a = Answer("snmp", dev, false);
  EXPECT_EQ("device", F(a, "source"));
  EXPECT_EQ("[[\"Version\",\"v3\"],[\"User\",\"mon\"],[\"Authentication\",\"SHA\"],[\"Privacy\",\"none\"],"
            "[\"Passwords\",\"set (not shown)\"],[\"Host\",\"10.0.0.5\"]]",
            Details(a));
  EXPECT_EQ("this device's own SNMP credential", F(a, "tested_with"));
  EXPECT_EQ(0u, a.find("{\"ok\":true,\"did\":" + std::to_string(dev) +
                       ",\"method\":\"snmp\",\"method_name\":\"SNMP\",\"store\":\"snmp\",\"scope\":\"device\","
                       "\"source\":\"device\",\"source_text\":\"this device's own SNMP credential\""))
      << a;
  EXPECT_NE(std::string::npos, a.find(",\"remote_probe\":\"\"}")) << a;

  a = Answer("snmp", bare, false);
  EXPECT_EQ("global", F(a, "source"));
  EXPECT_EQ("[[\"Version\",\"v2c\"],[\"Community\",\"set (not shown)\"],[\"Host\",\"10.0.0.6\"]]", Details(a));
  EXPECT_EQ("This test will use: the global SNMP credential \u2014 Version: v2c; Community: set (not shown); Host: "
            "10.0.0.6.",
            F(a, "summary"));

  a = Answer("wmi", dev, false);
  EXPECT_EQ("device", F(a, "source"));
  EXPECT_EQ("[[\"User\",\"CORP\\\\mon\"],[\"Password\",\"set (not shown)\"],[\"Host\",\"10.0.0.5\"]]", Details(a));
  EXPECT_EQ(std::string::npos, a.find("wmi_local"));
  a = Answer("wmi", bare, false);
  EXPECT_EQ("global", F(a, "source"));
  EXPECT_EQ("the global WMI credential", F(a, "source_text"));

  struct Case {
    const char* method;
    const char* details;
  } cases[] = {
      {"sql", "[[\"User\",\"dba\"],[\"Password\",\"set (not shown)\"],[\"Server\",\"10.0.0.5\"]]"},
      {"ssh", "[[\"User\",\"root\"],[\"Password or key passphrase\",\"set (not shown)\"],[\"Host\",\"10.0.0.5\"]]"},
      {"vmware", "[[\"User\",\"vc\"],[\"Password\",\"set (not shown)\"],[\"vCenter\",\"10.0.0.5\"]]"},
      {"aws", "[[\"Access key ID\",\"AKIA1\"],[\"Region\",\"eu-west-1\"],[\"Secret access key\",\"set (not shown)\"],"
              "[\"Host\",\"10.0.0.5\"]]"},
      {"http", "[[\"Scheme\",\"basic\"],[\"Login\",\"set (not shown)\"],[\"Password or token\",\"set (not shown)\"],"
               "[\"Host\",\"10.0.0.5\"]]"},
      {"ipmi", "[[\"User\",\"admin\"],[\"Password\",\"set (not shown)\"],[\"Host\",\"10.0.0.5\"]]"},
  };
  for (const Case& c : cases) {
    a = Answer(c.method, dev, false);
    EXPECT_EQ("device", F(a, "source")) << c.method;
    EXPECT_EQ(c.details, Details(a)) << c.method;
  }
  // Nothing stored anywhere: the kind's own "none" sentence and phrase.
  a = Answer("ssh", bare, false);
  EXPECT_EQ("none", F(a, "source"));
  EXPECT_EQ("no SSH credential: none is set for this device or as a global default, so the test cannot sign in",
            F(a, "source_text"));
  EXPECT_EQ("no SSH credential", F(a, "tested_with"));
  EXPECT_EQ("[[\"Host\",\"10.0.0.6\"]]", Details(a));
  a = Answer("gcp", bare, false);
  EXPECT_EQ("none", F(a, "source"));
  EXPECT_EQ("Google Cloud", CredentialKindLabel(F(a, "store")));
}

TEST_P(EffectiveCredentials, GlobalRouteMethodsWithoutCredentialRemoteProbeAndThisMachine) {
  CDBU* db = Db().Db();
  const int64_t dev = Db().AddDevice("icmp box", "10.0.0.5");
  const int64_t local = Db().AddDevice("this box", "127.0.0.1");
  const int64_t branch = Db().AddDevice("branch", "10.9.0.1");
  Db().Run("INSERT INTO nrvn_s_probe (pbid, guid, pbname, is_local, status) VALUES (4, 'pg4', 'edge-4', 0, 'online')");
  Db().Run("UPDATE nrvn_s_device SET monitored_by_probe_id=4 WHERE did=" + std::to_string(branch));
  ASSERT_EQ(0, WmiCredentialSave(db, local, User("CORP\\mon", "wmi-Pw")));
  ASSERT_EQ(0, ApiCredentialSave(db, "http", 0, Api("user", "http-Token", "{}")));

  std::string a = Answer("icmp", dev, false);
  EXPECT_EQ("", F(a, "store"));
  EXPECT_EQ("none", F(a, "source"));
  EXPECT_EQ("no stored credential", F(a, "tested_with"));
  EXPECT_EQ("[[\"Host\",\"10.0.0.5\"]]", Details(a));
  const std::string sentence = F(a, "source_text");
  EXPECT_EQ(0u, sentence.find("no stored credential: icmp sensors use none"));
  EXPECT_EQ("This test will use: " + sentence + " \u2014 Host: 10.0.0.5.", F(a, "summary"));

  a = Answer("snmp", 0, true);
  EXPECT_EQ(0u, a.find("{\"ok\":true,\"did\":0,")) << a;
  EXPECT_EQ("global", F(a, "scope"));
  EXPECT_EQ("none", F(a, "source"));
  EXPECT_EQ("no global SNMP credential is set: the product's default community is used (not shown)",
            F(a, "source_text"));
  EXPECT_EQ("no global SNMP credential", F(a, "tested_with"));
  EXPECT_EQ("[]", Details(a));
  EXPECT_EQ(std::string::npos, a.find("remote_probe"));
  a = Answer("wmi", local, true);  // the global scope of a device: its address, no device notes
  EXPECT_EQ("global", F(a, "scope"));
  EXPECT_EQ("[[\"Host\",\"127.0.0.1\"]]", Details(a));
  EXPECT_EQ(std::string::npos, a.find("remote_probe"));
  EXPECT_EQ(std::string::npos, a.find("wmi_local"));
  a = Answer("http", 0, true);
  EXPECT_EQ("global", F(a, "source"));
  EXPECT_EQ("[[\"Scheme\",\"bearer\"],[\"Login\",\"set (not shown)\"],[\"Password or token\",\"set (not shown)\"]]",
            Details(a));

  a = Answer("snmp", branch, false);
  EXPECT_EQ("edge-4", F(a, "remote_probe"));
  a = Answer("wmi", local, false);
  EXPECT_NE(std::string::npos, a.find(",\"wmi_local\":true}")) << a;
  a = Answer("wmi", dev, false);
  EXPECT_EQ(std::string::npos, a.find("wmi_local"));

  std::string out;
  EXPECT_EQ(-1, EffectiveCredentialsJson(nullptr, "snmp", dev, false, &out));
  EXPECT_EQ(
      "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try "
      "again.\"}",
      out);
  // A method code that is not plain is named as it came, without a query.
  a = Answer("x'); DROP TABLE nrvn_s_device; --", dev, false);
  EXPECT_EQ("x'); DROP TABLE nrvn_s_device; --", F(a, "method_name"));
  EXPECT_EQ(3, Db().Scalar("SELECT COUNT(*) FROM nrvn_s_device"));
}

TEST_P(EffectiveCredentials, AnUnreadableStoreSendsNothingPartial) {
  const int64_t dev = Db().AddDevice("core", "10.0.0.5");
  Db().Run("ALTER TABLE nrvn_s_credential RENAME TO nrvn_s_credential_away");
  for (const char* method : {"snmp", "wmi", "aws"}) {
    const std::string a = Answer(method, dev, false, -1);
    EXPECT_EQ("{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"The credential this test would use could not "
              "be read from the database. Try again.\"}",
              a);
  }
  std::string icmp;
  EXPECT_EQ(0, EffectiveCredentialsJson(Db().Db(), "icmp", dev, false, &icmp));  // nothing to read
  Db().Run("ALTER TABLE nrvn_s_credential_away RENAME TO nrvn_s_credential");
}

NV_ENGINE_DIALECTS(EffectiveCredentials);

}  // namespace
