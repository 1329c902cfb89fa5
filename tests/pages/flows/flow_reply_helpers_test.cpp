// The flows write handlers' shared helpers: the error reply, the console
// user's name (with the statements it runs counted), the row readers over
// NULL columns, and the address texts the exporter and enable forms take.
#include "pages/flows/flow_reply_helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pages/flows/flow_address.h"
#include "telemetry/flow_record.h"
#include "tests/pages/flows/flow_write_db.h"

namespace {

TEST(FlowReplyHelpers, ErrorJsonQuotesTheMessageAndKeepsTheCode) {
  struct Case {
    const char* code;
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {"bad_value", "say \"no\"\nthen stop", "{\"ok\":false,\"error\":\"bad_value\",\"message\":\"say \\\"no\\\"\\nthen stop\"}"},
      {"dup_name", "", "{\"ok\":false,\"error\":\"dup_name\",\"message\":\"\"}"},
      {"x\"y", "a\\b\tc", "{\"ok\":false,\"error\":\"x\"y\",\"message\":\"a\\\\b\\tc\"}"},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    FlowErrorJson(&out, c.code, c.message);
    EXPECT_EQ(out, c.want);
  }
}

int g_statements = 0;
void CountStatement(void*, std::string_view, bool, double) { ++g_statements; }

void UserNameCase(flowwrite::TestDb& db) {
  db.Exec("INSERT INTO nrvn_s_user (uid, username, is_active, created_at) VALUES (5, 'O''Neil', 1, 1)");
  db.get()->SetStatementObserver(CountStatement, nullptr);
  struct Case {
    int64_t uid;
    const char* want;
    int statements;
  };
  const Case cases[] = {{0, "", 0}, {-1, "", 0}, {5, "O'Neil", 1}, {6, "", 1}};
  for (const Case& c : cases) {
    g_statements = 0;
    EXPECT_EQ(ConsoleUserName(db.get(), c.uid), c.want) << c.uid;
    EXPECT_EQ(g_statements, c.statements) << c.uid;
  }
  db.get()->SetStatementObserver(nullptr, nullptr);
  EXPECT_EQ(ConsoleUserName(nullptr, 5), "");

  // NULL columns read 0 and "": a NULL state is off
  db.Exec("INSERT INTO nrvn_s_flow_list (kind, pbid, subject, state, svalue, seq) VALUES ('app', 0, 'web', 1, "
          "'tcp/80', NULL)");
  db.Exec("UPDATE nrvn_s_flow_list SET svalue=NULL");
  std::vector<FlowListRow> list;
  ASSERT_GE(db.get()->Select("SELECT flid, subject, state, svalue, seq, detail FROM nrvn_s_flow_list", -1,
                             ReadFlowListRow, &list),
            0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].subject, "web");
  EXPECT_EQ(list[0].svalue, "");
  EXPECT_EQ(list[0].seq, 0);
  EXPECT_EQ(list[0].detail, "");
  std::vector<FlowAppCompileRow> compile;
  ASSERT_GE(db.get()->Select("SELECT flid, subject, NULL, svalue, seq FROM nrvn_s_flow_list", -1,
                             ReadFlowAppCompileRow, &compile),
            0);
  ASSERT_EQ(compile.size(), 1u);
  EXPECT_FALSE(compile[0].enabled);
  EXPECT_EQ(compile[0].name, "web");
  std::vector<Int64TripleRow> triples;
  ASSERT_GE(db.get()->Select("SELECT flid, state, nvalue FROM nrvn_s_flow_list", -1, ReadInt64TripleRow, &triples), 0);
  ASSERT_EQ(triples.size(), 1u);
  EXPECT_EQ(triples[0].b, 1);
  EXPECT_EQ(triples[0].c, 0);
}

TEST(FlowReplyHelpers, ConsoleUserNameAsksOnlyForRealUidsOnSqlite) {
  NV_FLOW_TEST_DB(db, false, "flowuser");
  UserNameCase(db);
}

TEST(FlowReplyHelpers, ConsoleUserNameAsksOnlyForRealUidsOnMariadb) {
  NV_FLOW_TEST_DB(db, true, "flowuser");
  UserNameCase(db);
}

TEST(FlowReplyHelpers, SaveFailureSentenceSaysWhetherTheConnectionWasLost) {
  EXPECT_EQ(FlowSaveFailureSentence("the rules could not be written", "the read failed: gone", false),
            "Nothing was saved: the rules could not be written (the read failed: gone). Try again.");
  EXPECT_EQ(FlowSaveFailureSentence("the rules could not be written", "the audit row failed", true),
            "the audit row failed - reload the page to see whether it was stored before trying again.");
  EXPECT_EQ(FlowSaveFailureSentence("the rules could not be written", "", true),
            "the connection to the database was lost while the change was being stored - reload the page to see "
            "whether it was stored before trying again.");
}

TEST(FlowAddress, UsableTextsHaveOneCanonicalForm) {
  struct Case {
    const char* in;
    const char* canonical;  // "" not usable
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {" 10.0.0.1", ""},
      {"10.0.0.1 ", ""},
      {"0.0.0.0", ""},
      {"::", ""},
      {"0:0:0:0:0:0:0:0", ""},
      {"", ""},
      {"10.0.0", ""},
      {"10.0.0.01", ""},
      {"256.0.0.1", ""},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"FE80::AB:CD", "fe80::ab:cd"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::1", "::1"},
      {"fe80::1%eth0", ""},
      {"[::1]", ""},
      {"0000:0000:0000:0000:0000:0000:0000:0000:1", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"abcd:abcd:abcd:abcd:abcd:abcd:255.255.255.255", "abcd:abcd:abcd:abcd:abcd:abcd:ffff:ffff"},
      {"abcd:abcd:abcd:abcd:abcd:abcd:255.255.255.2555", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalFlowAddress(c.in), c.canonical) << c.in;
    EXPECT_EQ(IsUsableAddressText(c.in), std::string(c.canonical) != "") << c.in;
  }
  // the same text as the flow records' IPv6 addresses
  for (const char* text : {"2001:db8::1", "2001:db8:0:0:1:0:0:1", "fe80::1:0:0:0", "1:0:0:2:0:0:0:3"}) {
    uint8_t bytes[16];
    ASSERT_EQ(inet_pton(AF_INET6, text, bytes), 1);
    EXPECT_EQ(CanonicalFlowAddress(text), Ipv6Text(bytes)) << text;
  }
}

}  // namespace
