// OID keys at their limits, the SQL functions over them, named-number texts
// and weight ranks.
#include "mibs/store/mib_oid_key.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mibs/store/mib_store.h"

namespace {

std::string Hex(const std::string& b) {
  std::string out;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

TEST(MibOidKeyTest, EncodingsAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    const char* hex;
  } cases[] = {
      {"0", true, "00"},
      {"0.0", true, "0000"},
      {"1.3.6.1", true, "01030601"},
      {"1.3.6.1.4.1.311", true, "0103060104018237"},
      {"127.128", true, "7f8100"},
      {"16383.16384", true, "ff7f818000"},
      {"18446744073709551615", true, "81ffffffffffffffff7f"},
      {"18446744073709551616", false, ""},
      {"184467440737095516150", false, ""},  // 21 digits
      {"", false, ""},
      {".1", false, ""},
      {"1.", false, ""},
      {"1..2", false, ""},
      {"01", false, ""},
      {"1.-2", false, ""},
      {"+1", false, ""},
      {"1.x", false, ""},
  };
  for (const Case& c : cases) {
    std::string key = "junk";
    EXPECT_EQ(MibOidTextToKey(c.text, &key), c.ok) << c.text;
    EXPECT_EQ(Hex(key), c.hex) << c.text;
    if (c.ok) {
      EXPECT_EQ(MibOidKeyToText(key.data(), key.size()), c.text);
    }
  }
}

TEST(MibOidKeyTest, DecodingRefusesBrokenKeys) {
  EXPECT_EQ(MibOidKeyToText(nullptr, 0), "");
  EXPECT_EQ(MibOidKeyToText("\x01\x83", 2), "");      // ends inside a group
  EXPECT_EQ(MibOidKeyToText("\x01\x80\x01", 3), "");  // non-minimal group
  const std::string eleven(10, '\x81');
  EXPECT_EQ(MibOidKeyToText((eleven + "\x01").data(), 11), "");  // a group past 10 bytes
  EXPECT_EQ(MibOidKeyToText("\x82\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10), "");  // past 64 bits
}

TEST(MibOidKeyTest, PrefixesAreBytePrefixes) {
  std::string a, b, below, next;
  ASSERT_TRUE(MibOidTextToKey("1.3.6.1", &a));
  ASSERT_TRUE(MibOidTextToKey("1.3.6.1.2", &b));
  ASSERT_TRUE(MibOidTextToKey("1.3.6.1.999999.5", &below));
  ASSERT_TRUE(MibOidTextToKey("1.3.6.2", &next));
  EXPECT_EQ(b.compare(0, a.size(), a), 0);
  EXPECT_LT(a, below);
  EXPECT_LT(below, next);
  std::string arc;
  EXPECT_TRUE(MibArcToKey("300", 3, &arc));
  EXPECT_EQ(Hex(arc), "822c");
  EXPECT_FALSE(MibArcToKey("3a", 2, &arc));
  EXPECT_EQ(Hex(arc), "822c");  // nothing appended on failure
}

TEST(MibOidKeyTest, SqlFunctionsRoundTrip) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(RegisterMibSqlFunctions(db), SQLITE_OK);
  auto one = [db](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out = "?";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL"
                                                      : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(one("SELECT nv_mib_oid_text(nv_mib_oid_key('1.3.6.1.2.1.1.5'))"), "1.3.6.1.2.1.1.5");
  EXPECT_EQ(one("SELECT hex(nv_mib_oid_key('1.3.6.1.4.1.311'))"), "0103060104018237");
  EXPECT_EQ(one("SELECT nv_mib_oid_key('1..2')"), "NULL");
  EXPECT_EQ(one("SELECT nv_mib_oid_key(NULL)"), "NULL");
  EXPECT_EQ(one("SELECT nv_mib_oid_text(x'0183')"), "NULL");
  EXPECT_EQ(one("SELECT nv_mib_oid_text(x'018001')"), "NULL");
  EXPECT_EQ(one("SELECT nv_mib_oid_text(NULL)"), "NULL");
  sqlite3_close(db);
}

TEST(MibOidKeyTest, FormatEnum) {
  EXPECT_EQ(MibFormatEnum("1=up;2=down", 2), "down(2)");
  EXPECT_EQ(MibFormatEnum("1=up;2=down", 3), "");
  EXPECT_EQ(MibFormatEnum("junk;;1=up", 1), "up(1)");
  EXPECT_EQ(MibFormatEnum("-1=unknown;1=ok", -1), "unknown(-1)");
  EXPECT_EQ(MibFormatEnum(" +7=seven", 7), "seven(7)");
  EXPECT_EQ(MibFormatEnum("", 0), "");
}

TEST(MibOidKeyTest, RankByWeightOrdersWeightThenSequence) {
  std::vector<int32_t> ranks;
  RankByWeight({{3, 0}, {5, 1}, {3, 2}, {9, 3}}, &ranks);
  EXPECT_EQ(ranks, (std::vector<int32_t>{2, 1, 3, 0}));
  RankByWeight({}, &ranks);
  EXPECT_TRUE(ranks.empty());
}

}  // namespace
