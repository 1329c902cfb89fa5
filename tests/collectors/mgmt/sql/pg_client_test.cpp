// The PostgreSQL client against the throwaway server of
// scripts/services.d/postgres.sh (one login per pg_hba method, TLS with a
// test CA) and against scripted peers for what a real server never sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "collectors/mgmt/sql/pg_client.h"
#include "collectors/mgmt/sql/pg_message.h"
#include "collectors/net/stores/scram_sha256.h"
#include "tests/collectors/mgmt/sql/pg_test_env.h"
#include "tests/collectors/mgmt/sql/script_peer.h"

namespace {

struct PgAnswer {
  int rc = -2;
  double value = -1;
  int rows = -1;
  bool has = false;
  std::string reason;
};

PgAnswer Ask(const std::string& host, int port, const std::string& user, const std::string& password,
             const std::string& db, const std::string& query, PgTls tls, int timeoutMs = 4000) {
  PgAnswer a;
  a.rc = PgConnectAndQuery(host, port, user, password, db, query, timeoutMs, &a.value, &a.rows, &a.has, tls,
                           &a.reason);
  return a;
}

class ScopedCaFile {
 public:
  explicit ScopedCaFile(const std::string& path) {
    const char* was = getenv("SSL_CERT_FILE");
    had_ = was != nullptr;
    if (had_) old_ = was;
    setenv("SSL_CERT_FILE", path.c_str(), 1);
  }
  ~ScopedCaFile() {
    if (had_) setenv("SSL_CERT_FILE", old_.c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(PgMessage, FramingBoundsAndPayloads) {
  struct Case {
    std::string bytes;
    int taken;
    char type;
    size_t payload;
    size_t left;
  };
  const std::string z("Z\0\0\0\5I", 6);
  const Case cases[] = {
      {"", 0, 0, 0, 0},
      {std::string("Z\0\0\0", 4), 0, 0, 0, 4},
      {z, 1, 'Z', 1, 0},
      {z + "R", 1, 'Z', 1, 1},                                 // the next message stays buffered
      {std::string("Z\0\0\0\5", 5), 0, 0, 0, 5},              // waits for the payload
      {std::string("R\0\0\0\2", 5), -1, 0, 0, 5},             // length below 4
      {std::string("N\0\x20\0\x04", 5), -1, 0, 0, 5},         // 2 MiB: refused from its header
      {std::string("N\0\x10\0\0", 5), 0, 0, 0, 5},            // exactly 1 MiB: waits
      {std::string("N\0\x10\0\x01", 5), -1, 0, 0, 5},         // one byte over
  };
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    char type = 0;
    std::string payload;
    EXPECT_EQ(c.taken, PgTakeMessage(&buffer, &type, &payload)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.payload, payload.size());
    EXPECT_EQ(c.left, buffer.size());
  }
  // The password before the user, the salt appended as its raw bytes.
  EXPECT_EQ("md5870e5802f3c364f72c943fc148e66605", PgMd5Answer("secret", "nvuser", std::string("\1\2\3\4", 4)));
  EXPECT_EQ(std::string("\0\0\0\x10\0\3\0\0user\0u\0\0", 16), PgStartupMessage("u", ""));
  EXPECT_NE(std::string::npos, PgStartupMessage("u", "d").find(std::string("database\0d\0\0", 12)));
  double v = 0;
  EXPECT_TRUE(PgDataRowFirstValue(std::string("\0\1\0\0\0\2" "42", 8), &v));
  EXPECT_EQ(42.0, v);
  EXPECT_FALSE(PgDataRowFirstValue(std::string("\0\1\xff\xff\xff\xff", 6), &v));  // NULL
  EXPECT_FALSE(PgDataRowFirstValue(std::string("\0\1\0\0\0\x09" "42", 8), &v));   // past the payload
  EXPECT_FALSE(PgDataRowFirstValue(std::string("\0\1\0\0\0\1x", 7), &v));
  // The field's whole text must be one finite number.
  struct Field {
    std::string text;
    bool number;
    double value;
    const char* why;
  };
  const Field fields[] = {
      {"-12.5", true, -12.5, ""},
      {" 7 ", true, 7, ""},
      {"1e3", true, 1000, ""},
      {"NaN", false, 0, "NaN or an infinity"},
      {"Infinity", false, 0, "NaN or an infinity"},
      {"-inf", false, 0, "NaN or an infinity"},
      {"1e999", false, 0, "too large to keep"},
      {"12abc", false, 0, "followed by other text"},
      {std::string("12\0" "3", 4), false, 0, "followed by other text"},
      {"abc", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Field& f : fields) {
    std::string row("\0\1", 2);
    for (int shift = 24; shift >= 0; shift -= 8) row.push_back(static_cast<char>((f.text.size() >> shift) & 0xFF));
    row += f.text;
    double got = -1;
    std::string why = "stale";
    EXPECT_EQ(f.number, PgDataRowFirstValue(row, &got, &why)) << f.text;
    if (f.number) {
      EXPECT_EQ(f.value, got) << f.text;
    }
    if (*f.why) {
      EXPECT_NE(std::string::npos, why.find(f.why)) << f.text << ": " << why;
    } else {
      EXPECT_EQ("", why) << f.text;
    }
  }
  EXPECT_EQ("28P01", PgErrorSqlState(std::string("SFATAL\0C28P01\0Mpassword\0\0", 26)));
  EXPECT_EQ("", PgErrorSqlState(std::string("C28P01", 6)));
}

TEST(PgClient, LoginMethodsTimesTlsModes) {
  PgEnv env;
  NV_REQUIRE_PG(env);
  ScopedCaFile ca(env.ca);
  struct Case {
    const char* user;
    PgTls tls;
    bool works;
    const char* reason;  // part of the reason when it fails
  };
  const Case cases[] = {
      {"nv_password", PgTls::kVerify, true, ""},
      {"nv_password", PgTls::kPrefer, false, "the server asked for the password in clear; set tls=verify"},
      {"nv_password", PgTls::kOff, false, "the server asked for the password in clear; set tls=verify"},
      {"nv_md5", PgTls::kVerify, true, ""},
      {"nv_md5", PgTls::kPrefer, true, ""},
      {"nv_md5", PgTls::kOff, true, ""},
      {"nv_scram", PgTls::kVerify, true, ""},
      {"nv_scram", PgTls::kPrefer, true, ""},
      {"nv_scram", PgTls::kOff, true, ""},
      {"nv_trust", PgTls::kVerify, true, ""},
      {"nv_trust", PgTls::kOff, true, ""},
      {"nv_sslonly", PgTls::kPrefer, true, ""},
      {"nv_sslonly", PgTls::kOff, false,
       "refused the login: pg_hba.conf or the role does not let this user log in from here (SQLSTATE 28000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " tls " + std::to_string(static_cast<int>(c.tls)));
    const PgAnswer a = Ask(env.host, env.port, c.user, env.password, env.db, "SELECT 42", c.tls);
    if (c.works) {
      EXPECT_EQ(0, a.rc) << a.reason;
      EXPECT_TRUE(a.has);
      EXPECT_EQ(42.0, a.value);
      EXPECT_EQ(1, a.rows);
    } else {
      EXPECT_EQ(-1, a.rc);
      EXPECT_EQ(0, a.rows);
      EXPECT_NE(std::string::npos, a.reason.find(c.reason)) << a.reason;
    }
    EXPECT_EQ(std::string::npos, a.reason.find(env.password));
  }
  // Another CA: the verified session is refused before any password is sent.
  ScopedCaFile other(env.otherCa);
  const PgAnswer a = Ask(env.host, env.port, "nv_password", env.password, env.db, "SELECT 42", PgTls::kVerify);
  EXPECT_EQ(-1, a.rc);
  EXPECT_NE(std::string::npos, a.reason.find("TLS handshake")) << a.reason;
}

TEST(PgClient, StatementOutcomes) {
  PgEnv env;
  NV_REQUIRE_PG(env);
  struct Case {
    const char* user;
    const char* password;  // nullptr: the server's
    const char* db;        // nullptr: the test database
    const char* query;
    int rc;
    int rows;
    bool has;
    double value;
    const char* reason;
  };
  const Case cases[] = {
      {"nv_scram", "wrong", nullptr, "SELECT 42", -1, 0, false, 0,
       "refused the login: the user name or the password is wrong (SQLSTATE 28P01)."},
      {"nv_md5", "wrong", nullptr, "SELECT 42", -1, 0, false, 0,
       "refused the login: the user name or the password is wrong (SQLSTATE 28P01)."},
      {"nv_scram", nullptr, nullptr, "SELECT 1/0", -1, 0, false, 0, "refused the statement (SQLSTATE 22012)"},
      {"nv_scram", nullptr, nullptr, "SELECT * FROM generate_series(7, 9)", 0, 3, true, 7, ""},
      {"nv_scram", nullptr, nullptr, "SELECT 'x'", 0, 1, false, 0, ""},
      {"nv_scram", nullptr, nullptr, "SELECT NULL", 0, 1, false, 0, ""},
      {"nv_scram", nullptr, nullptr, "SELECT 1 WHERE false", 0, 0, false, 0, ""},
      {"nv_scram", nullptr, nullptr, "SELECT 2.5, 'ignored'", 0, 1, true, 2.5, ""},
      {"nv_trust", nullptr, "", "SELECT current_database() = 'nv_trust'", 0, 1, false, 0, ""},
      {"nv_trust", nullptr, "", "SELECT length(current_database())", 0, 1, true, 8, ""},
      {"nv_scram", nullptr, "no_such_db", "SELECT 1", -1, 0, false, 0,
       "refused the session: the database does not exist (SQLSTATE 3D000)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const PgAnswer a = Ask(env.host, env.port, c.user, c.password ? c.password : env.password, c.db ? c.db : env.db,
                           c.query, PgTls::kPrefer);
    EXPECT_EQ(c.rc, a.rc) << a.reason;
    EXPECT_EQ(c.rows, a.rows);
    if (c.rc == 0) {
      EXPECT_EQ(c.has, a.has);
      if (c.has) {
        EXPECT_EQ(c.value, a.value);
      }
    }
    EXPECT_NE(std::string::npos, a.reason.find(c.reason)) << a.reason;
  }
}

std::string Backend(char type, const std::string& payload) { return PgFrontendMessage(type, payload); }
std::string U32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// Reads the startup message (its length first).
void ReadStartup(int fd) {
  const std::string head = CScriptPeer::ReadN(fd, 4);
  if (head.size() != 4) return;
  const uint32_t n = (uint32_t(uint8_t(head[0])) << 24) | (uint32_t(uint8_t(head[1])) << 16) |
                     (uint32_t(uint8_t(head[2])) << 8) | uint8_t(head[3]);
  CScriptPeer::ReadN(fd, n - 4);
}

std::string ReadFrontend(int fd) {
  const std::string head = CScriptPeer::ReadN(fd, 5);
  if (head.size() != 5) return {};
  const uint32_t n = (uint32_t(uint8_t(head[1])) << 24) | (uint32_t(uint8_t(head[2])) << 16) |
                     (uint32_t(uint8_t(head[3])) << 8) | uint8_t(head[4]);
  return CScriptPeer::ReadN(fd, n - 4);
}

TEST(PgClient, ScriptedServersThatBreakTheProtocol) {
  struct Case {
    const char* name;
    CScriptPeer::Script script;
    const char* reason;
  };
  const Case cases[] = {
      {"length 2",
       [](int fd) {
         ReadStartup(fd);
         CScriptPeer::Write(fd, std::string("R\0\0\0\2", 5));
       },
       "malformed message"},
      {"2 MiB notice",
       [](int fd) {
         ReadStartup(fd);
         CScriptPeer::Write(fd, "N" + U32((2u << 20) + 4) + std::string(64 * 1024, 'x'));
       },
       "malformed message"},
      {"wrong server signature",
       [](int fd) {
         ReadStartup(fd);
         CScriptPeer::Write(fd, Backend('R', U32(10) + std::string("SCRAM-SHA-256\0\0", 15)));
         const std::string first = ReadFrontend(fd);
         const size_t r = first.find("r=");
         if (r == std::string::npos) return;
         const std::string nonce = first.substr(r + 2);
         CScriptPeer::Write(fd, Backend('R', U32(11) + "r=" + nonce + "srv,s=c2FsdHNhbHQ=,i=4096"));
         ReadFrontend(fd);
         CScriptPeer::Write(fd, Backend('R', U32(12) + "v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
         CScriptPeer::Write(fd, Backend('R', U32(0)));
         CScriptPeer::Write(fd, Backend('Z', "I"));
       },
       "wrong SCRAM server signature"},
      {"Kerberos",
       [](int fd) {
         ReadStartup(fd);
         CScriptPeer::Write(fd, Backend('R', U32(2)));
       },
       "(code 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScriptPeer peer(c.script);
    const PgAnswer a = Ask("127.0.0.1", peer.Port(), "u", "pw", "", "SELECT 42", PgTls::kOff);
    EXPECT_EQ(-1, a.rc);
    EXPECT_EQ(0, a.rows);
    EXPECT_NE(std::string::npos, a.reason.find(c.reason)) << a.reason;
  }
}

TEST(PgClient, SilentServerEndsAfterTheTimeOut) {
  CScriptPeer silent;
  for (PgTls tls : {PgTls::kOff, PgTls::kPrefer}) {
    const auto start = std::chrono::steady_clock::now();
    const PgAnswer a = Ask("127.0.0.1", silent.Port(), "u", "pw", "", "SELECT 42", tls, 700);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(-1, a.rc);
    EXPECT_NE(std::string::npos, a.reason.find(tls == PgTls::kOff ? "did not answer within 700 ms" : "in time"))
        << a.reason;
    EXPECT_GE(ms, 650);
    EXPECT_LT(ms, 20000);  // bounded, with room for a loaded machine
  }
  const PgAnswer closed = Ask("127.0.0.1", 1, "u", "pw", "", "SELECT 42", PgTls::kOff, 700);
  EXPECT_NE(std::string::npos, closed.reason.find("refused the connection; nothing listens on that port"))
      << closed.reason;
}

}  // namespace
