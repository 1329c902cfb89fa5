// Directory sign-in against a real OpenLDAP slapd on 127.0.0.1 (started by
// scripts/services.d/slapd.sh, named by NV_TEST_LDAP_*): binds, groups,
// refusals, unreachable and untrusted servers, plain LDAP only when chosen,
// and first sign-ins through /api/login that provision accounts.
#include <gtest/gtest.h>
#include <ldap.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/web/access/signin_server.h"
#include "web/access/directory_signin.h"

using namespace signintest;

namespace {

struct LdapEnv {
  std::string host, base, ca, otherCa;
  int port = 0, tlsPort = 0;
};

bool GetLdapEnv(LdapEnv* env) {
  const char* host = getenv("NV_TEST_LDAP_HOST");
  const char* port = getenv("NV_TEST_LDAP_PORT");
  const char* tport = getenv("NV_TEST_LDAPS_PORT");
  const char* base = getenv("NV_TEST_LDAP_BASE");
  const char* ca = getenv("NV_TEST_LDAP_CA");
  const char* other = getenv("NV_TEST_LDAP_OTHER_CA");
  if (!host || !port || !tport || !base || !ca || !other) return false;
  *env = {host, base, ca, other, atoi(port), atoi(tport)};
  return true;
}

#define REQUIRE_LDAP(env)                                                                    \
  LdapEnv env;                                                                               \
  if (!GetLdapEnv(&env)) {                                                                   \
    const char* ci = getenv("CI");                                                           \
    if (ci && std::string(ci) == "true") FAIL() << "NV_TEST_LDAP_* not set (slapd.sh start)"; \
    GTEST_SKIP() << "no test directory: run scripts/services.d/slapd.sh start";              \
  }

std::string Dn(const std::string& user, const LdapEnv& env) { return "uid=" + user + ",ou=people," + env.base; }

DirectorySignInSettings Plain(const LdapEnv& env) {
  DirectorySignInSettings s;
  s.server = env.host;
  s.port = env.port;
  s.plainChosen = true;
  s.groupsMid = "NOC Operators";
  return s;
}

// The trust anchor libldap copies into every new session.
void TrustCa(const std::string& file) {
  ASSERT_EQ(LDAP_OPT_SUCCESS, ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, file.c_str()));
}

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);  // nothing listens there now
  return ntohs(a.sin_port);
}

}  // namespace

TEST(SigninDirectory, FilterValuesAreEscaped) {
  EXPECT_EQ("a\\2a\\29\\28x\\5c", LdapFilterEscape("a*)(x\\"));
  EXPECT_EQ("\\2a\\29\\28uid=\\2a\\29\\5c", LdapFilterEscape("*)(uid=*)\\"));
  EXPECT_EQ(std::string("x\\00y"), LdapFilterEscape(std::string("x\0y", 3)));
}

TEST(SigninDirectory, BindNameAndSettingsRead) {
  DirectorySignInSettings s;
  s.domain = "corp.example";
  EXPECT_EQ("ann@corp.example", DirectoryBindName(s, "ann"));
  for (const char* typed : {"ann@other", "CORP\\ann", "uid=ann,dc=x"}) EXPECT_EQ(typed, DirectoryBindName(s, typed));
  s.domain.clear();
  EXPECT_EQ("ann", DirectoryBindName(s, "ann"));
  for (const char* bad : {"70000", "-1", "word", "", "123456", "65536"}) EXPECT_EQ(0, ParseDirectoryPort(bad)) << bad;
  EXPECT_EQ(65535, ParseDirectoryPort("65535"));
  EXPECT_EQ(389, ParseDirectoryPort("00389"));

  SchemaDb db("ldapset");
  DirectorySignInSettings read;
  std::string error;
  EXPECT_EQ(0, LoadDirectorySignInSettings(db.get(), &read, &error));
  db.Exec("INSERT INTO nrvn_s_appstate (k, v) VALUES ('ldap_server', 'dir.example'), ('ldap_port', '70000'), "
          "('ldap_tls', 'true'), ('ldap_groups_mid', 'ops'), ('other_key', 'x')");
  EXPECT_EQ(1, LoadDirectorySignInSettings(db.get(), &read, &error));
  EXPECT_EQ(4, read.found);
  EXPECT_EQ("dir.example", read.server);
  EXPECT_EQ(0, read.port);
  EXPECT_FALSE(read.tls);
  EXPECT_FALSE(read.plainChosen);
  EXPECT_EQ("ops", read.groupsMid);
  db.Exec("UPDATE nrvn_s_appstate SET v='0' WHERE k='ldap_tls'");
  EXPECT_EQ(1, LoadDirectorySignInSettings(db.get(), &read, &error));
  EXPECT_TRUE(read.plainChosen);
  EXPECT_EQ(-1, LoadDirectorySignInSettings(nullptr, &read, &error));
  EXPECT_EQ("no database connection", error);
  db.Exec("DROP TABLE nrvn_s_appstate");
  EXPECT_EQ(-1, ReadDirectorySettingsForSignIn(db.get(), &read, &error));
  EXPECT_EQ(0u, error.rfind("directory sign-in settings could not be read from the database (the database read of "
                            "the directory sign-in settings failed",
                            0))
      << error;
  EXPECT_EQ(error, DirectoryLastError());
}

TEST(SigninDirectory, BindAcceptsRefusesAndReadsGroups) {
  REQUIRE_LDAP(env);
  DirectorySignInSettings s = Plain(env);
  std::vector<std::string> groups;
  SetDirectoryLastError("earlier failure");
  EXPECT_EQ(0, DirectoryBind(s, Dn("alice", env), "wrong", &groups));
  EXPECT_EQ("earlier failure", DirectoryLastError());  // a refusal leaves it
  EXPECT_EQ(0, DirectoryBind(s, Dn("alice", env), "", &groups));
  EXPECT_EQ(0, DirectoryBind(s, Dn("nobody", env), "x", &groups));
  ASSERT_EQ(1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups)) << DirectoryLastError();
  EXPECT_EQ((std::vector<std::string>{"cn=NOC Operators,ou=groups," + env.base}), groups);
  EXPECT_EQ("", DirectoryLastError());
  ASSERT_EQ(1, DirectoryBind(s, Dn("carol", env), "carol-pw", &groups));
  EXPECT_TRUE(groups.empty());
  // With no group lists the bind alone decides and nothing is searched.
  s.groupsMid.clear();
  ASSERT_EQ(1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups));
  EXPECT_TRUE(groups.empty());
  // A name the directory cannot take as a DN is an error, not a refusal.
  EXPECT_EQ(-1, DirectoryBind(s, "alice", "alice-pw", &groups));
  EXPECT_NE(std::string::npos, DirectoryLastError().find("directory bind for 'alice' failed with ldap error"));
}

TEST(SigninDirectory, PlainLdapIsUsedOnlyWhenChosen) {
  REQUIRE_LDAP(env);
  DirectorySignInSettings s = Plain(env);
  s.plainChosen = false;
  std::vector<std::string> groups;
  EXPECT_EQ(-1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups));
  EXPECT_NE(std::string::npos, DirectoryLastError().find("the password was not sent")) << DirectoryLastError();
}

TEST(SigninDirectory, UnreachableServerIsUnavailable) {
  REQUIRE_LDAP(env);
  DirectorySignInSettings s = Plain(env);
  s.port = ClosedPort();
  std::vector<std::string> groups;
  EXPECT_EQ(-1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups));
  EXPECT_EQ(0u, DirectoryLastError().rfind("could not reach the directory at 127.0.0.1:" + std::to_string(s.port) +
                                               " (ldap error ",
                                           0))
      << DirectoryLastError();
  s.port = 0;
  s.server.clear();
  EXPECT_EQ(-1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups));
}

TEST(SigninDirectory, TlsChecksTheServerCertificate) {
  REQUIRE_LDAP(env);
  DirectorySignInSettings s = Plain(env);
  s.plainChosen = false;
  s.tls = true;
  s.port = env.tlsPort;
  std::vector<std::string> groups;
  TrustCa(env.otherCa);
  EXPECT_EQ(-1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups));
  EXPECT_NE(std::string::npos, DirectoryLastError().find("could not reach the directory")) << DirectoryLastError();
  TrustCa(env.ca);
  EXPECT_EQ(1, DirectoryBind(s, Dn("alice", env), "alice-pw", &groups)) << DirectoryLastError();
  EXPECT_EQ(1u, groups.size());
}

class SigninDirectoryLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_LDAP(env);
    env_ = env;
    db_ = std::make_unique<SchemaDb>("ldaplogin");
    gDb = db_->get();
    gNow = 1700000000;
    db_->Exec("INSERT INTO nrvn_s_appstate (k, v) VALUES ('ldap_server', '" + env_.host + "'), ('ldap_port', '" +
              std::to_string(env_.port) + "'), ('ldap_tls', '0'), ('ldap_groups_mid', 'NOC Operators'), "
              "('ldap_groups_senior', 'cn=Admins,ou=groups," + env_.base + "')");
    server_ = std::make_unique<SigninServer>();
  }
  void TearDown() override {
    server_.reset();
    gDb = nullptr;
    db_.reset();
  }
  static std::string Encoded(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '=') out += "%3D";
      else if (c == ',') out += "%2C";
      else if (c == ' ') out += "%20";
      else out.push_back(c);
    }
    return out;
  }
  // The tier the new session acts with, or the sign-in answer on failure.
  std::string SignInTier(const std::string& user, const std::string& password) {
    nv_http_reply_t r = server_->SignIn(Encoded(Dn(user, env_)), password);
    if (r.body != "{\"ok\":true}") return r.body;
    nv_http_reply_t who = server_->Send("GET", "/api/status", "Cookie: nvsid=" + SigninServer::CookieToken(r) + "\r\n");
    const size_t at = who.body.find("\"tier\":\"");
    return at == std::string::npos ? who.body : who.body.substr(at + 8, who.body.find('"', at + 8) - at - 8);
  }

  LdapEnv env_;
  std::unique_ptr<SchemaDb> db_;
  std::unique_ptr<SigninServer> server_;
};

TEST_F(SigninDirectoryLogin, FirstSignInProvisionsAndGroupsGiveTheTier) {
  EXPECT_EQ("mid", SignInTier("alice", "alice-pw"));
  auto rows = db_->Rows("SELECT display_name, password_hash, is_active, tier, is_ldap, last_login_at FROM nrvn_s_user "
                        "WHERE username='" + Dn("alice", env_) + "'");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ((AccessRow{"", "", "1", "", "1", "1700000000"}), rows[0]);
  gNow = 1700000500;
  EXPECT_EQ("mid", SignInTier("alice", "alice-pw"));
  EXPECT_EQ(1700000500, db_->Count("SELECT last_login_at FROM nrvn_s_user WHERE is_ldap=1"));
  EXPECT_EQ(1, db_->Count("SELECT COUNT(*) FROM nrvn_s_user"));
  EXPECT_EQ("senior", SignInTier("bob", "bob-pw"));
  EXPECT_EQ("junior", SignInTier("carol", "carol-pw"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"invalid\"}", SignInTier("carol", "wrong"));
  // A tier stored on the account wins over the groups.
  db_->Exec("UPDATE nrvn_s_user SET tier='junior' WHERE username='" + Dn("bob", env_) + "'");
  EXPECT_EQ("junior", SignInTier("bob", "bob-pw"));
  // A disabled directory account stays out.
  db_->Exec("UPDATE nrvn_s_user SET is_active=0 WHERE username='" + Dn("carol", env_) + "'");
  EXPECT_EQ("{\"ok\":false,\"error\":\"invalid\"}", SignInTier("carol", "carol-pw"));
}

TEST_F(SigninDirectoryLogin, LocalNameWithDirectoryPasswordIsRefused) {
  db_->AddUser(Dn("dave", env_), kPwHash, 1, "senior", 0);
  EXPECT_EQ("{\"ok\":false,\"error\":\"invalid\"}", SignInTier("dave", "dave-pw"));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_session"));
  EXPECT_EQ(0, db_->Count("SELECT COUNT(*) FROM nrvn_s_user WHERE is_ldap=1"));
  // The local password still signs the local account in, without the directory.
  EXPECT_EQ("senior", SignInTier("dave", "pw"));
}
