// The user-and-password kinds, as one table over "sql", "ssh", "vmware" and
// "wmi": stored forms and labels, the user reader, resolution against the
// global default, line-break refusals and bulk reads.
#include "inventory/credentials/user_credential.h"

#include "tests/inventory/credentials/credential_test_db.h"

namespace {

using credtest::CredentialDbTest;

struct user_kind_t {
  const char* word;
  int (*load)(CDBU*, int64_t, UserCredential*);
  int (*save)(CDBU*, int64_t, const UserCredential&);
  int (*loadGlobal)(CDBU*, UserCredential*);
  int (*saveGlobal)(CDBU*, const UserCredential&);
  int (*loadEffective)(CDBU*, int64_t, UserCredential*);
  int (*loadMany)(CDBU*, const std::set<int64_t>&, std::map<int64_t, UserCredential>*);
};

const user_kind_t kKinds[] = {
    {"sql", SqlCredentialLoad, SqlCredentialSave, SqlCredentialLoadGlobal, SqlCredentialSaveGlobal,
     SqlCredentialLoadEffective, SqlCredentialLoadMany},
    {"ssh", SshCredentialLoad, SshCredentialSave, SshCredentialLoadGlobal, SshCredentialSaveGlobal,
     SshCredentialLoadEffective, SshCredentialLoadMany},
    {"vmware", VmwareCredentialLoad, VmwareCredentialSave, VmwareCredentialLoadGlobal, VmwareCredentialSaveGlobal,
     VmwareCredentialLoadEffective, VmwareCredentialLoadMany},
    {"wmi", WmiCredentialLoad, WmiCredentialSave, WmiCredentialLoadGlobal, WmiCredentialSaveGlobal,
     WmiCredentialLoadEffective, WmiCredentialLoadMany},
};

class UserCredentialTest : public CredentialDbTest {};
NV_CREDENTIAL_BACKENDS(UserCredentialTest);

UserCredential User(const std::string& user, const std::string& password) {
  UserCredential c;
  c.user = user;
  c.password = password;
  return c;
}

std::string Where(const user_kind_t& k) { return " WHERE credential_type = '" + std::string(k.word) + "'"; }

TEST(UserCredentialText, HoldsTheUserOnlyAndTheReaderTakesTheFirstUserLine) {
  EXPECT_EQ("user=sa\n", UserCredentialText(User("sa", "never here")));
  struct {
    const char* config;
    const char* user;
  } cases[] = {{"user=sa\n", "sa"},
               {"user=", ""},
               {"user=\n", ""},
               {"no user", ""},
               {"user=a\nuser=b", "a"},
               {"xuser=inner\n", "inner"},
               {"user=name with = sign", "name with = sign"}};
  for (const auto& c : cases) EXPECT_EQ(c.user, UserCredentialUser(c.config)) << c.config;
}

TEST(UserCredentialText, TheCertificateCheckIsOffOnlyByItsOwnLine) {
  UserCredential unchecked = User("vc", "pw");
  unchecked.tlsVerify = false;
  EXPECT_EQ("user=vc\ntls_verify=0\n", UserCredentialText(unchecked));
  const struct {
    const char* config;
    bool verify;
  } cases[] = {{"user=vc\n", true},           {"user=vc\ntls_verify=0\n", false}, {"tls_verify=0", false},
               {"user=tls_verify=0\n", true}, {"user=vc\ntls_verify=00\n", true}, {"user=vc\ntls_verify=1\n", true}};
  for (const auto& c : cases) EXPECT_EQ(c.verify, UserCredentialTlsVerify(c.config)) << c.config;
}

TEST_P(UserCredentialTest, AClearedCertificateCheckTravelsWithTheVmwareCredential) {
  UserCredential unchecked = User("vc", "pw");
  unchecked.tlsVerify = false;
  ASSERT_EQ(0, VmwareCredentialSave(db_, 5, unchecked));
  ASSERT_EQ(0, VmwareCredentialSaveGlobal(db_, User("global", "gp")));
  UserCredential out;
  ASSERT_EQ(0, VmwareCredentialLoadEffective(db_, 5, &out));
  EXPECT_FALSE(out.tlsVerify);
  ASSERT_EQ(0, VmwareCredentialLoadEffective(db_, 6, &out));
  EXPECT_TRUE(out.tlsVerify) << "the global default checks";
  std::map<int64_t, UserCredential> many;
  ASSERT_EQ(0, VmwareCredentialLoadMany(db_, {5}, &many));
  EXPECT_FALSE(many[5].tlsVerify);
}

TEST(UserCredentialResolve, DeviceUserThenGlobalUserThenNone) {
  UserCredential out;
  UserCredentialResolve(User("dev", "dp"), User("glob", "gp"), &out);
  EXPECT_EQ("dev|dp|0|1",
            out.user + "|" + out.password + "|" + std::to_string(out.fromGlobal) + "|" + std::to_string(out.found));
  UserCredentialResolve(User("", "orphan password"), User("glob", "gp"), &out);
  EXPECT_EQ("glob|gp|1|1",
            out.user + "|" + out.password + "|" + std::to_string(out.fromGlobal) + "|" + std::to_string(out.found));
  UserCredentialResolve(User("", "x"), User("", "y"), &out);
  EXPECT_EQ("||0|0",
            out.user + "|" + out.password + "|" + std::to_string(out.fromGlobal) + "|" + std::to_string(out.found));
}

TEST_P(UserCredentialTest, EveryKindStoresUserAndSealedPasswordUnderItsLabel) {
  for (const user_kind_t& k : kKinds) {
    SCOPED_TRACE(k.word);
    ASSERT_EQ(0, k.save(db_, 7, User("admin", "pa55")));
    ASSERT_EQ(0, k.saveGlobal(db_, User("fallback", "")));
    EXPECT_EQ((std::vector<std::string>{std::string(k.word) + " (device 7)|user=admin\n",
                                        std::string(k.word) + " (global default)|user=fallback\n"}),
              Rows("SELECT cname, non_secret_config FROM nrvn_s_credential" + Where(k) + " ORDER BY cid"));
    EXPECT_EQ("", One("SELECT secret_payload FROM nrvn_s_credential" + Where(k) + " AND cname LIKE '%global%'"))
        << "an empty password stores an empty payload";

    UserCredential out;
    ASSERT_EQ(0, k.load(db_, 7, &out));
    EXPECT_EQ("admin|pa55", out.user + "|" + out.password);
    ASSERT_EQ(0, k.loadGlobal(db_, &out));
    EXPECT_EQ("fallback|", out.user + "|" + out.password);
    ASSERT_EQ(0, k.loadEffective(db_, 8, &out));
    EXPECT_TRUE(out.found && out.fromGlobal);
    EXPECT_EQ("fallback", out.user);
    ASSERT_EQ(0, k.loadEffective(db_, 7, &out));
    EXPECT_TRUE(out.found);
    EXPECT_FALSE(out.fromGlobal);

    EXPECT_EQ(-1, k.save(db_, 7, User("admin\nuser=root", "x")));
    EXPECT_EQ(-1, k.save(db_, 7, User("admin\r", "x")));
    ASSERT_EQ(0, k.load(db_, 7, &out));
    EXPECT_EQ("admin", out.user) << "a refused save changes nothing";

    std::map<int64_t, UserCredential> many;
    ASSERT_EQ(0, k.loadMany(db_, {-7, 0, 3, 7, 9}, &many));
    ASSERT_EQ(2u, many.size());
    EXPECT_EQ("fallback", many[0].user);
    EXPECT_EQ("pa55", many[7].password);
  }
}

TEST_P(UserCredentialTest, AnEmptyStoredUserCountsAsAbsentAndTheGlobalDefaultApplies) {
  InsertStored("ssh", 4, 0, "user=\n", Sealed("device password"));
  ASSERT_EQ(0, SshCredentialSaveGlobal(db_, User("root", "global password")));
  UserCredential out;
  ASSERT_EQ(0, SshCredentialLoadEffective(db_, 4, &out));
  EXPECT_TRUE(out.fromGlobal);
  EXPECT_EQ("root|global password", out.user + "|" + out.password);
  ASSERT_EQ(0, SshCredentialLoadEffective(db_, 5, &out));
  EXPECT_TRUE(out.fromGlobal);
}

}  // namespace
