// Console accounts against a real SQLite product database: the local
// password check, directory provisioning, the stored tier, and the first
// administrator created with a random password.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/web/access/signin_fixture.h"
#include "web/access/accounts/account.h"
#include "web/access/accounts/admin_account.h"
#include "web/access/accounts/password_hash.h"

using signintest::kPwHash;
using signintest::SchemaDb;

TEST(SigninAccount, LocalSignInRefusesDisabledEmptyDirectoryAndWrongPassword) {
  SchemaDb db("acct");
  const int64_t ok = db.AddUser("alice", kPwHash, 1, "mid", 0);
  db.AddUser("off", kPwHash, 0, "", 0);
  db.AddUser("nohash", "", 1, "", 0);
  db.AddUser("dir", kPwHash, 1, "", 1);   // a matching hash on a directory row is never used
  db.AddUser("Alice", "p2s256$1$00$00", 1, "", 0);
  const struct { const char* name; const char* pw; int want; } cases[] = {
      {"alice", "pw", 1}, {"alice", "pw ", 0}, {"ALICE", "pw", 0}, {"Alice", "pw", 0}, {"off", "pw", 0},
      {"nohash", "pw", 0}, {"dir", "pw", 0},   {"nobody", "pw", 0}, {"alice' OR '1'='1", "pw", 0},
  };
  for (const auto& c : cases) {
    int64_t uid = -1;
    EXPECT_EQ(c.want, VerifyLocalSignIn(c.name, db.get(), c.pw, 5000, &uid)) << c.name << "/" << c.pw;
    EXPECT_EQ(c.want == 1 ? ok : 0, uid) << c.name;
  }
  EXPECT_EQ(5000, db.Count("SELECT last_login_at FROM nrvn_s_user WHERE username='alice'"));
  int64_t uid = 0;
  EXPECT_EQ(-1, VerifyLocalSignIn("alice", nullptr, "pw", 1, &uid));
}

TEST(SigninAccount, ProvisioningCountsUtf16UnitsAndRefusesDuplicates) {
  SchemaDb db("prov");
  int64_t uid = 0;
  ASSERT_EQ(1, ProvisionDirectoryAccount(db.get(), std::string(128, 'a'), 77, &uid));
  EXPECT_GT(uid, 0);
  auto rows = db.Rows("SELECT display_name, email, password_hash, is_active, created_at, last_login_at, tier, is_ldap "
                      "FROM nrvn_s_user WHERE uid=" + std::to_string(uid));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ((AccessRow{"", "", "", "1", "77", "77", "", "1"}), rows[0]);
  EXPECT_EQ(-1, ProvisionDirectoryAccount(db.get(), std::string(129, 'b'), 77, &uid));
  std::string emoji;
  for (int i = 0; i < 64; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(1, ProvisionDirectoryAccount(db.get(), emoji, 77, &uid));  // 128 units
  EXPECT_EQ(-1, ProvisionDirectoryAccount(db.get(), emoji + "\xF0\x9F\x98\x80", 77, &uid));
  EXPECT_EQ(-1, ProvisionDirectoryAccount(db.get(), std::string(128, 'a'), 78, &uid));  // name taken
  EXPECT_EQ(-1, ProvisionDirectoryAccount(db.get(), "", 78, &uid));
  EXPECT_EQ(2u, Utf16Units("\xC3\xA9\xFF"));  // one 2-byte character and a stray byte
}

TEST(SigninAccount, LookupAndEffectiveTier) {
  SchemaDb db("tier");
  const int64_t local = db.AddUser("local", kPwHash, 1, nullptr, -1);
  const int64_t dir = db.AddUser("dir", "", 0, "", 1);
  const int64_t mid = db.AddUser("mid", "", 1, "Mid", 1);
  int64_t uid = 0;
  int isDir = -1, active = -1;
  EXPECT_EQ(1, FindAccountByName(db.get(), "dir", &uid, &isDir, &active));
  EXPECT_EQ(dir, uid);
  EXPECT_EQ(1, isDir);
  EXPECT_EQ(0, active);
  EXPECT_EQ(0, FindAccountByName(db.get(), "DIR", &uid, &isDir, &active));
  EXPECT_EQ(0, uid);
  std::string tier;
  EXPECT_EQ(0, EffectiveAccountTier(db.get(), &tier, local));
  EXPECT_EQ("senior", tier);
  EXPECT_EQ(0, EffectiveAccountTier(db.get(), &tier, dir));
  EXPECT_EQ("junior", tier);
  EXPECT_EQ(0, EffectiveAccountTier(db.get(), &tier, mid));
  EXPECT_EQ("mid", tier);
  EXPECT_EQ(1, EffectiveAccountTier(db.get(), &tier, 999));
  EXPECT_EQ("", tier);
}

namespace {

std::string ConsoleText(FILE* f) {
  fflush(f);
  rewind(f);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

}  // namespace

TEST(SigninAccount, FirstAdministratorGetsARandomPasswordShownOnce) {
  SchemaDb db("admin");
  db.AddUser("admin", kPwHash, 0, "senior", 0);  // disabled: does not count, and keeps its name
  db.AddUser("viewer", kPwHash, 1, "junior", 0);
  FILE* console = tmpfile();
  ASSERT_NE(nullptr, console);
  std::string why;
  ASSERT_EQ(1, EnsureAdministratorAccount(db.get(), 100, console, &why)) << why;
  const std::string text = ConsoleText(console);
  fclose(console);
  const size_t at = text.find("password ");
  ASSERT_NE(std::string::npos, at) << text;
  EXPECT_NE(std::string::npos, text.find("user name admin2,")) << text;
  const std::string password = text.substr(at + 9, 20);
  auto rows = db.Rows("SELECT password_hash, tier, is_active, COALESCE(is_ldap,0) FROM nrvn_s_user WHERE username='admin2'");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(0u, rows[0][0].rfind("p2s256$100000$", 0));
  EXPECT_EQ((AccessRow{rows[0][0], "senior", "1", "0"}), rows[0]);
  int64_t uid = 0;
  EXPECT_EQ(1, VerifyLocalSignIn("admin2", db.get(), password, 101, &uid));

  // With an administrator present nothing more is created or printed.
  FILE* again = tmpfile();
  EXPECT_EQ(0, EnsureAdministratorAccount(db.get(), 102, again, &why));
  EXPECT_EQ("", ConsoleText(again));
  fclose(again);
  EXPECT_EQ(3, db.Count("SELECT COUNT(*) FROM nrvn_s_user"));
}

// A run whose console nobody reads: the password goes once to a file only
// its owner reads, and it signs in; with an administrator present nothing
// more is written; where the file cannot be written no account is made.
TEST(SigninAccount, FirstAdministratorWithoutAConsoleGetsItsPasswordInAPrivateFile) {
  SchemaDb db("adminfile");
  char folder[] = "/tmp/nv-adminfile-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string path = std::string(folder) + "/first-admin-password.txt";
  std::string why;
  EXPECT_EQ(-1, EnsureAdministratorAccountInFile(db.get(), 100, std::string(folder) + "/missing/file", &why));
  EXPECT_EQ(0u, why.find("the one-time password file " + std::string(folder) + "/missing/file could not be written: "))
      << why;
  EXPECT_EQ(0, db.Count("SELECT COUNT(*) FROM nrvn_s_user"));

  ASSERT_EQ(1, EnsureAdministratorAccountInFile(db.get(), 100, path, &why)) << why;
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, f);
  const std::string text = ConsoleText(f);
  fclose(f);
  const std::string head = "Console administrator created: user name admin, password ";
  ASSERT_EQ(0u, text.find(head)) << text;
  EXPECT_EQ(text.substr(head.size() + 20),
            "\nSign in, change the password in the Norvane Setup tool, and delete this file.\n");
  int64_t uid = 0;
  EXPECT_EQ(1, VerifyLocalSignIn("admin", db.get(), text.substr(head.size(), 20), 101, &uid));

  std::remove(path.c_str());
  EXPECT_EQ(0, EnsureAdministratorAccountInFile(db.get(), 102, path, &why));
  EXPECT_NE(0, access(path.c_str(), F_OK));
  EXPECT_EQ(1, db.Count("SELECT COUNT(*) FROM nrvn_s_user"));
  rmdir(folder);
}

TEST(SigninAccount, LocalAccountWithoutTierCountsAsAdministrator) {
  SchemaDb db("admin2");
  db.AddUser("root", kPwHash, 1, nullptr, -1);
  std::string why;
  EXPECT_EQ(0, EnsureAdministratorAccount(db.get(), 1, nullptr, &why)) << why;
  EXPECT_EQ(-1, EnsureAdministratorAccount(nullptr, 1, nullptr, &why));
}
