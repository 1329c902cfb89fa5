// The db-library handlers of the MS SQL Server dialect called directly with
// the error and message numbers db-library and the server report: which
// errors mean a lost connection or a stream fault, what is captured for the
// statement a thread is running, the message-list entries they leave, and the
// error number a failure reports.
#include <gtest/gtest.h>

#include <string>

#include "storage/dbu/dbu.h"
#include "storage/dialects/dbu_mssql_capture.h"

namespace {

// Stand-ins for two connections; the handlers only compare them.
DbuMssqlConn* const kWatched = reinterpret_cast<DbuMssqlConn*>(0x1000);
DbuMssqlConn* const kOther = reinterpret_cast<DbuMssqlConn*>(0x2000);

char* Text(const char* s) { return const_cast<char*>(s); }

std::string PrintedMessages() {
  testing::internal::CaptureStdout();
  CDBU::PrintMessages();
  return testing::internal::GetCapturedStdout();
}

class MssqlHandlers : public testing::Test {
 protected:
  void SetUp() override {
    CDBU::PrintMessages();
    MssqlWatch(kWatched);
  }
};

TEST_F(MssqlHandlers, ConnectionErrorsSetTheLostNumberOnceAndOtherErrorsDoNot) {
  struct Case {
    int dberr;
    int lost;
  };
  const Case cases[] = {{20002, 1}, {20003, 1}, {20004, 1}, {20006, 1}, {20008, 1}, {20009, 1}, {20017, 1},
                        {20047, 1}, {20056, 1}, {20018, 0}, {20019, 0}, {2402, 0},  {20001, 0}};
  for (const Case& c : cases) {
    MssqlWatch(kWatched);
    EXPECT_EQ(c.lost, MssqlErrorVerdict(kWatched, 6, c.dberr, 0, "text", nullptr)) << c.dberr;
    EXPECT_EQ(c.lost ? c.dberr : 0, DbuMssqlThreadState().lostError) << c.dberr;
  }
  MssqlWatch(kWatched);
  MssqlErrorVerdict(kWatched, 6, 20004, 0, "read failed", nullptr);
  MssqlErrorVerdict(kOther, 6, 20006, 0, "write failed", nullptr);
  EXPECT_EQ(20004, DbuMssqlThreadState().lostError) << "the first lost number wins, whatever the connection";
}

TEST_F(MssqlHandlers, ConversionAndRpcStreamErrorsSetTheFaultCodeFirstOneWins) {
  MssqlErrorVerdict(kOther, 4, 2402, 0, "conversion", nullptr);
  EXPECT_EQ(2402, DbuMssqlThreadState().faultCode);
  MssqlMessageHandler(kWatched, 8009, 1, 16, Text("rpc stream"), nullptr, nullptr, 0);
  EXPECT_EQ(2402, DbuMssqlThreadState().faultCode);
  MssqlWatch(kWatched);
  MssqlMessageHandler(kOther, 8009, 1, 16, Text("rpc stream"), nullptr, nullptr, 0);
  EXPECT_EQ(8009, DbuMssqlThreadState().faultCode);
  EXPECT_EQ(0, DbuMssqlThreadState().capture.captured) << "another connection's message is not captured";
}

TEST_F(MssqlHandlers, TheFirstSeriousErrorOnTheWatchedConnectionIsCaptured) {
  // Not captured: too light, character-set notices, another connection.
  MssqlErrorVerdict(kWatched, 1, 20018, 0, "light", nullptr);
  MssqlErrorVerdict(kWatched, 5, 2400, 0, "charset", nullptr);
  MssqlErrorVerdict(kWatched, 5, 2401, 0, "charset", nullptr);
  MssqlErrorVerdict(kWatched, 5, 2403, 0, "charset", nullptr);
  MssqlErrorVerdict(kOther, 5, 20018, 0, "other", nullptr);
  MssqlErrorVerdict(nullptr, 5, 20018, 0, "none", nullptr);
  EXPECT_EQ(nullptr, MssqlCapturedText(kWatched));
  MssqlErrorVerdict(kWatched, 5, 20018, 0, "General SQL Server error", nullptr);
  MssqlErrorVerdict(kWatched, 5, 20019, 0, "second", nullptr);
  ASSERT_NE(nullptr, MssqlCapturedText(kWatched));
  EXPECT_STREQ("20018 General SQL Server error [sev: 5]", MssqlCapturedText(kWatched));
  EXPECT_EQ(nullptr, MssqlCapturedText(kOther));
  EXPECT_EQ(20018, DbuMssqlThreadState().capture.dblibError);
}

TEST_F(MssqlHandlers, ServerMessagesOfSeverityElevenOrMoreAreCaptured) {
  MssqlMessageHandler(kWatched, 5701, 1, 0, Text("Changed database context to 'x'."), Text("db1"), nullptr, 1);
  MssqlMessageHandler(kWatched, 50000, 1, 10, Text("informational"), nullptr, nullptr, 0);
  EXPECT_EQ(nullptr, MssqlCapturedText(kWatched));
  MssqlMessageHandler(kWatched, 1205, 45, 13, Text("Transaction was deadlocked"), Text("db1"), Text("p"), 3);
  MssqlMessageHandler(kWatched, 208, 1, 16, Text("Invalid object name 'x'."), Text("db1"), nullptr, 1);
  EXPECT_STREQ("1205 Transaction was deadlocked [Server: db1 Procedure: p Line: 3]", MssqlCapturedText(kWatched));
  EXPECT_EQ(1205, DbuMssqlThreadState().capture.serverMessage);
}

TEST_F(MssqlHandlers, MessagesAndErrorsReachTheMessageListWithTheirSeverityAndCode) {
  EXPECT_EQ(2, MssqlErrorHandler(nullptr, 9, 20009, 111,
                                 Text("Unable to connect: Adaptive Server is unavailable or does not exist"),
                                 Text("Connection refused")));
  MssqlMessageHandler(nullptr, 5703, 1, 0, Text("Changed language setting to us_english."), nullptr, nullptr, 0);
  MssqlMessageHandler(nullptr, 5704, 1, 0, Text("Changed client character set setting to 'UTF-8'."), Text("db1"),
                      nullptr, 0);
  MssqlMessageHandler(nullptr, 3621, 0, 16, Text("The statement has been terminated."), nullptr, Text("proc"), 7);
  EXPECT_STREQ("3621 The statement has been terminated. [ Procedure: proc Line: 7]", CDBU::NewestMessageText("x"));
  EXPECT_EQ(
      "Error: 20009 Unable to connect: Adaptive Server is unavailable or does not exist (OS 111: Connection refused) "
      "[sev: 9] [code: 20009]\n"
      "Note:  5703 Changed language setting to us_english. [code: 5703]\n"
      "Note:  5704 Changed client character set setting to 'UTF-8'. [Server: db1] [code: 5704]\n"
      "Warn:  3621 The statement has been terminated. [ Procedure: proc Line: 7] [code: 3621]\n",
      PrintedMessages());
  EXPECT_STREQ("fallback", CDBU::NewestMessageText("fallback")) << "an empty list gives the fallback";
}

TEST_F(MssqlHandlers, LongTextsAreCutAtACharacterBoundary) {
  std::string longText;
  while (longText.size() < 600) longText += "\xC3\xA9";  // 2-byte characters
  longText = "x" + longText;                            // so 532 falls inside one
  MssqlErrorVerdict(kWatched, 5, 20018, 0, longText.c_str(), nullptr);
  const std::string captured = MssqlCapturedText(kWatched);
  const std::string expected = "20018 " + longText.substr(0, 531) + " [sev: 5]";
  EXPECT_EQ(expected, captured);
}

TEST_F(MssqlHandlers, TheReportedErrorNumberPrefersTheServerThenTheLostNumberThenDbLibrary) {
  EXPECT_EQ(77, MssqlPickErrorCode(kWatched, 0, 77));
  MssqlErrorVerdict(kWatched, 5, 20018, 0, "general", nullptr);
  EXPECT_EQ(20018, MssqlPickErrorCode(kWatched, 0, 77));
  EXPECT_EQ(20047, MssqlPickErrorCode(kWatched, 20047, 77));
  EXPECT_EQ(77, MssqlPickErrorCode(kOther, 0, 77)) << "another connection's capture does not count";
  MssqlMessageHandler(kWatched, 1222, 56, 16, Text("Lock request time out period exceeded."), nullptr, nullptr, 0);
  EXPECT_EQ(1222, MssqlPickErrorCode(kWatched, 20047, 77));
  EXPECT_EQ(20047, MssqlPickErrorCode(kOther, 20047, 77));
}

}  // namespace
