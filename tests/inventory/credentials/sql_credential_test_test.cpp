// The SQL credential test against a real MariaDB server: accepted with the
// right password, "no_response" with the connection-failed sentence for a
// wrong one and for a port nothing listens on, and no attempt without a host.
#include "inventory/credentials/sql_credential_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "inventory/credentials/user_credential.h"
#include "tests/storage/db_test_peer.h"

namespace {

const char kFailed[] = "connection failed (credentials, port 3306 reachability, or server down)";

UserCredential User(const std::string& user, const std::string& password) {
  UserCredential c;
  c.user = user;
  c.password = password;
  return c;
}

// A loopback port that was just free and that nothing listens on: a socket is
// bound to it without listening, so connections are refused.
class CClosedPort {
 public:
  CClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~CClosedPort() {
    if (fd_ >= 0) close(fd_);
  }
  CClosedPort(const CClosedPort&) = delete;
  CClosedPort& operator=(const CClosedPort&) = delete;
  int32_t Port() const { return port_; }

 private:
  int fd_ = -1;
  int32_t port_ = 0;
};

TEST(SqlCredentialTest, AnEmptyHostIsNotTried) {
  CredentialTestResult out{true, "stale", "stale"};
  SqlCredentialTest("", User("u", "p"), &out);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("no_response", out.status);
  EXPECT_EQ("no host address", out.message);
  SqlCredentialTest("127.0.0.1", User("u", "p"), nullptr);
}

TEST(SqlCredentialTest, TheRightPasswordIsAcceptedAndAWrongOneIsNot) {
  dbtest::MysqlEnv env;
  NV_REQUIRE_MYSQL(env);
  CredentialTestResult out;
  SqlCredentialTestAtPort(env.host, env.port, User(env.user, env.password), &out);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ("ok", out.status);
  EXPECT_EQ("MySQL/MariaDB accepted the connection", out.message);

  SqlCredentialTestAtPort(env.host, env.port, User(env.user, env.password + "x"), &out);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("no_response", out.status);
  EXPECT_EQ(kFailed, out.message);
  // Over the length limit the password is dropped, so the log-in fails.
  SqlCredentialTestAtPort(env.host, env.port, User(env.user, std::string(391, 'p')), &out);
  EXPECT_EQ("no_response", out.status);
}

TEST(SqlCredentialTest, AServerThatIsDownGivesTheConnectionFailedSentence) {
  CClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  CredentialTestResult out{true, "stale", "stale"};
  SqlCredentialTestAtPort("127.0.0.1", closed.Port(), User("u", "p"), &out);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ("no_response", out.status);
  EXPECT_EQ(kFailed, out.message);
}

}  // namespace
