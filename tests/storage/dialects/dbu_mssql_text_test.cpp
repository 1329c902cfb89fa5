// The MS SQL Server statement rewrites and server strings, which need no
// server: national-literal marking, the sp_executesql form of "?" markers,
// and the address handed to db-library.
#include "storage/dialects/dbu_mssql.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/dbu/dbu_bind.h"

namespace {

struct MarkCase {
  const char* sql;
  int marked;
  const char* out;  // expected copy when marked > 0
};

TEST(MssqlNationalLiterals, NonAsciiLiteralsGetTheNPrefixOnlyOutsideCommentsAndIdentifiers) {
  const MarkCase cases[] = {
      {"SELECT id FROM t WHERE name='\xC3\xA9'", 1, "SELECT id FROM t WHERE name=N'\xC3\xA9'"},
      {"name=N'\xC3\xA9'", 0, nullptr},
      {"name=n'\xC3\xA9'", 0, nullptr},
      {"name='abc' AND other='def'", 0, nullptr},
      {"x='a' -- '\xC3\xA9'", 0, nullptr},
      {"/* '\xC3\xA9' */ x='a'", 0, nullptr},
      {"-- '\xC3\xA9'\nx='\xC3\xA9'", 1, "-- '\xC3\xA9'\nx=N'\xC3\xA9'"},
      {"/* a /* '\xC3\xA9' */ still '\xC3\xA9' */ y='\xC3\xA9'", 1,
       "/* a /* '\xC3\xA9' */ still '\xC3\xA9' */ y=N'\xC3\xA9'"},
      {"\"co'l\xC3\xA9\" = '\xC3\xA9'", 1, "\"co'l\xC3\xA9\" = N'\xC3\xA9'"},
      {"[we'ird]]\xC3\xA9] = '\xC3\xA9'", 1, "[we'ird]]\xC3\xA9] = N'\xC3\xA9'"},
      {"v='it''s \xC3\xA9'", 1, "v=N'it''s \xC3\xA9'"},
      {"abc'\xC3\xA9'", 1, "abc N'\xC3\xA9'"},
      {"xN'\xC3\xA9'", 1, "xN N'\xC3\xA9'"},
      {"'\xC3\xA9', '\xC3\xBC', 'a'", 2, "N'\xC3\xA9', N'\xC3\xBC', 'a'"},
      {"v='\xC3\xA9", 0, nullptr},
  };
  for (const MarkCase& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(c.marked, MarkNationalLiterals(c.sql, &out)) << c.sql;
    EXPECT_EQ(c.marked > 0 ? std::string(c.out) : std::string(), out) << c.sql;
  }
}

// One value of a bind list: kind and text or number.
struct ValueSpec {
  int32_t kind;
  const char* bytes;
  int64_t number;
};

struct RewriteCase {
  const char* sql;
  std::vector<ValueSpec> values;
  bool national;
  const char* stmt;
  const char* params;
};

TEST(MssqlExecuteSql, MarkersOutsideLiteralsBecomeNumberedParametersWithDeclaredTypes) {
  const RewriteCase cases[] = {
      {"SELECT '?' , ?", {{CDBUBindValue::kInt64, nullptr, 7}}, true, "SELECT '?' , @P1", "@P1 BIGINT"},
      {"INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)",
       {{CDBUBindValue::kText, "x", 0},
        {CDBUBindValue::kText, "", 0},
        {CDBUBindValue::kBlob, "", 0},
        {CDBUBindValue::kInt32, nullptr, 5}},
       true, "INSERT INTO t (a, b, c, d) VALUES (@P1, ISNULL(@P2,''), ISNULL(@P3,0x), @P4)",
       "@P1 NVARCHAR(MAX), @P2 NVARCHAR(MAX), @P3 VARBINARY(MAX), @P4 INT"},
      {"UPDATE t SET a = ? WHERE b = ?",
       {{CDBUBindValue::kText, "x", 0}, {CDBUBindValue::kBlob, "\x01", 0}},
       false, "UPDATE t SET a = @P1 WHERE b = @P2", "@P1 VARCHAR(MAX), @P2 VARBINARY(MAX)"},
      {"SELECT ?, ?, ?",
       {{CDBUBindValue::kUint32, nullptr, 1}, {CDBUBindValue::kUint64, nullptr, 2}},
       true, "SELECT @P1, @P2, @P3", "@P1 BIGINT, @P2 BIGINT"},
      {"SELECT 'it''s ?' , ?", {{CDBUBindValue::kInt64, nullptr, 1}}, true, "SELECT 'it''s ?' , @P1",
       "@P1 BIGINT"},
      // Only single quotes protect a marker.
      {"SELECT \"a?\" , [b?] -- ?", {{CDBUBindValue::kInt64, nullptr, 1}}, true,
       "SELECT \"a@P1\" , [b@P2] -- @P3", "@P1 BIGINT"},
  };
  for (const RewriteCase& c : cases) {
    CDBUBindList list;
    for (const ValueSpec& v : c.values) {
      CDBUBindValue* n = list.AddValue();
      n->kind = v.kind;
      n->value = v.number;
      if (v.bytes && *v.bytes) n->bytes.Assign(v.bytes, static_cast<int32_t>(strlen(v.bytes)));
    }
    std::string stmt, params;
    ASSERT_EQ(0, RewriteForExecuteSql(c.sql, &list, c.national, &stmt, &params)) << c.sql;
    EXPECT_EQ(c.stmt, stmt) << c.sql;
    EXPECT_EQ(c.params, params) << c.sql;
  }
}

struct AddressCase {
  const char* host;
  int32_t port;
  const char* out;
};

TEST(MssqlServerAddress, NamedInstancesPortsAndIpv6AddressesAreFormattedForDbLibrary) {
  const AddressCase cases[] = {
      {"db1\\SQLEXPRESS", 1433, "db1\\SQLEXPRESS"},
      {"db1\\SQLEXPRESS", 1500, "db1:1500"},
      {"fe80::1", 1433, "[fe80::1]:1433"},
      {"db1:1444", 1433, "db1:1444"},
      {"[fe80::1]:1444", 1433, "[fe80::1]:1444"},
      {"[fe80::1]", 1500, "[fe80::1]:1500"},
      {"db1", 1433, "db1:1433"},
      {"db1", 0, "db1"},
      {"fe80::1", 0, "fe80::1"},
      {"\\inst", 1500, "\\inst:1500"},
      {"a\\b\\c", 1500, "a\\b:1500"},
  };
  for (const AddressCase& c : cases) {
    char out[128];
    mssql_format_server_address(out, sizeof out, c.host, c.port);
    EXPECT_STREQ(c.out, out) << c.host << " " << c.port;
  }
}

TEST(MssqlServerAddress, AHostLongerThanTheOutputIsUsedAsCut) {
  char out[8];
  mssql_format_server_address(out, sizeof out, "server.example", 1433);
  EXPECT_STREQ("server.", out);
}

}  // namespace
