// The web log filter with a captured line sink and explicit times: hourly
// summaries, full and off modes, repeat collapsing, map limits, counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/server/web_log_filter.h"

namespace {

constexpr int64_t kHourStart = 1700002800;  // a multiple of 3600
constexpr int64_t T0 = kHourStart + 100;

void Capture(void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); }

std::string Rejection(const std::string& addr) {
  return "web server: [client " + addr + "] SSL_accept error: error:0A000416:SSL routines::sslv3 ALERT "
         "CERTIFICATE UNKNOWN";
}

class WebLogFilterTest : public ::testing::Test {
 protected:
  std::vector<std::string> lines_;
  CWebLogFilter filter_{Capture, &lines_, nullptr};
};

TEST_F(WebLogFilterTest, SummaryCountsRejectionsSilentlyAndWritesOneLineAfterTheHour) {
  filter_.SetSelfSigned(1);
  for (int i = 0; i < 3; ++i) filter_.OnMessage(102, Rejection("127.0.0.9").c_str(), T0 + i);
  EXPECT_TRUE(lines_.empty());
  filter_.Tick(T0 + 3600);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("[web] 3 TLS connections from 1 client address(es) were closed by the client because it does not "
            "trust this server's certificate (self-signed: install a CA-issued certificate in the HTTPS "
            "Certificate dialog, or import this one on the administrators' computers)",
            lines_[0]);
}

TEST_F(WebLogFilterTest, OnePlainConnectionWithoutAddressGivesTheShortSingularLine) {
  filter_.OnMessage(102, "web server: SSL_accept error: wrong version number", T0);
  filter_.Flush(T0 + 5);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("[web] 1 connection to the HTTPS port was not TLS (plain HTTP, a scanner or a health check)", lines_[0]);
}

TEST_F(WebLogFilterTest, PlainConnectionSummaryListsTheTopThreeAddresses) {
  const char* order[] = {"127.0.0.3", "127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.4", "127.0.0.2", "127.0.0.1"};
  for (const char* a : order) {
    filter_.OnMessage(102, ("web server: [client " + std::string(a) + "] http request").c_str(), T0);
  }
  filter_.Flush(T0);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("[web] 7 connections to the HTTPS port were not TLS (plain HTTP, a scanner or a health check), from 4 "
            "client address(es): 127.0.0.1 (3), 127.0.0.2 (2), 127.0.0.3 (1)",
            lines_[0]);
}

TEST_F(WebLogFilterTest, FullModeWritesEveryLineAndNoSummaryOrRepeats) {
  filter_.SetMode(CWebLogFilter::kFull);
  filter_.OnMessage(102, Rejection("127.0.0.9").c_str(), T0);
  filter_.OnMessage(102, "web server: something odd", T0 + 1);
  filter_.OnMessage(102, "web server: something odd", T0 + 2);
  filter_.Flush(T0 + 7200);
  EXPECT_EQ((std::vector<std::string>{"[web] " + Rejection("127.0.0.9"), "[web] web server: something odd",
                                      "[web] web server: something odd"}),
            lines_);
}

TEST_F(WebLogFilterTest, RepeatsWithinAMinuteCollapseIntoOneLineAMinuteLater) {
  for (int i = 0; i < 5; ++i) filter_.OnMessage(102, "web server: [client 127.0.0.5] odd thing", T0 + i);
  ASSERT_EQ(1u, lines_.size());
  filter_.Tick(T0 + 59);
  EXPECT_EQ(1u, lines_.size());
  filter_.Tick(T0 + 60);
  ASSERT_EQ(2u, lines_.size());
  EXPECT_EQ("[web] web server: [client 127.0.0.5] odd thing", lines_[0]);
  EXPECT_EQ("[web] the previous line repeated 4 times in the last minute", lines_[1]);
}

TEST_F(WebLogFilterTest, RepeatReportNamesTheLineWhenOtherLinesCameBetween) {
  filter_.OnMessage(102, "web server: odd thing", T0);
  filter_.OnMessage(102, "web server: odd thing", T0 + 1);
  filter_.OnMessage(103, "own message", T0 + 2);
  filter_.Tick(T0 + 61);
  ASSERT_EQ(3u, lines_.size());
  EXPECT_EQ("[web] ERROR: own message", lines_[1]);
  EXPECT_EQ("[web] the line \"web server: odd thing\" repeated 1 time in the last minute", lines_[2]);
}

TEST_F(WebLogFilterTest, The33rdDifferentLineIsWrittenButNotTracked) {
  for (int i = 0; i < 33; ++i) filter_.OnMessage(102, ("web server: line " + std::to_string(i)).c_str(), T0);
  EXPECT_EQ(33u, lines_.size());
  filter_.OnMessage(102, "web server: line 0", T0 + 1);   // tracked: counted, not written
  filter_.OnMessage(102, "web server: line 32", T0 + 1);  // untracked: written again
  filter_.OnMessage(102, "web server: line 32", T0 + 2);
  EXPECT_EQ(35u, lines_.size());
  EXPECT_EQ("[web] web server: line 32", lines_.back());
}

TEST_F(WebLogFilterTest, The257thRejectingAddressCountsInTheTotalOnly) {
  for (int i = 0; i < 257; ++i) {
    filter_.OnMessage(102, Rejection("127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str(), T0);
  }
  CWebLogFilter::nv_tls_counters_t c = filter_.Counters(T0);
  EXPECT_EQ(257, c.rejectedHour);
  EXPECT_EQ(256, c.rejectingClients24h);
  filter_.Flush(T0);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ(0u, lines_[0].find("[web] 257 TLS connections from 256 client address(es) were closed"));
  EXPECT_NE(std::string::npos, lines_[0].find("(the certificate is not self-signed:"));
}

TEST_F(WebLogFilterTest, ForwardingNoticesAreCountedAndSummarised) {
  filter_.OnMessage(102, "web server: 12 further message(s) were not written to this log (at most 10 per minute)", T0);
  EXPECT_TRUE(lines_.empty());
  filter_.Flush(T0);
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("[web] 12 further web server message(s) were over the web server's forwarding limit (10 a minute) and "
            "were neither classified nor logged",
            lines_[0]);
}

TEST_F(WebLogFilterTest, OffModeCountsWithoutWritingAndCountersSpanADay) {
  filter_.SetMode(CWebLogFilter::kOff);
  filter_.OnMessage(102, Rejection("127.0.0.7").c_str(), T0);
  filter_.OnMessage(102, "web server: [client 127.0.0.7] unexpected eof while reading", T0);
  filter_.OnMessage(102, Rejection("127.0.0.8").c_str(), T0 + 3600);  // next hour
  filter_.Flush(T0 + 3601);
  EXPECT_TRUE(lines_.empty());
  CWebLogFilter::nv_tls_counters_t c = filter_.Counters(T0 + 3601);
  EXPECT_EQ(1, c.rejectedHour);
  EXPECT_EQ(2, c.rejected24h);
  EXPECT_EQ(2, c.rejectingClients24h);
  EXPECT_EQ(1, c.plain24h);
  EXPECT_EQ(0, filter_.Counters(T0 + 25 * 3600).rejected24h);
  EXPECT_EQ(",\"tls_rejected_hour\":1,\"tls_rejected_24h\":2,\"tls_rejected_clients_24h\":2,\"tls_nontls_24h\":1,"
            "\"tls_rejected_note\":\"Browsers rejected this certificate 2 times in the last 24 hours (from 2 "
            "client addresses).\"",
            filter_.CountersJsonFields(T0 + 3601));
}

TEST_F(WebLogFilterTest, CountersJsonGoesIntoObjectsOnly) {
  EXPECT_EQ("[1]", TlsRejectionCountersJson("[1]", &filter_, T0));
  EXPECT_EQ("{\"a\":1}", TlsRejectionCountersJson("{\"a\":1}", nullptr, T0));
  EXPECT_EQ("{\"a\":1,\"tls_rejected_hour\":0,\"tls_rejected_24h\":0,\"tls_rejected_clients_24h\":0,"
            "\"tls_nontls_24h\":0,\"tls_rejected_note\":\"\"}",
            TlsRejectionCountersJson("{\"a\":1}", &filter_, T0));
  EXPECT_EQ("{\"tls_rejected_hour\":0,\"tls_rejected_24h\":0,\"tls_rejected_clients_24h\":0,"
            "\"tls_nontls_24h\":0,\"tls_rejected_note\":\"\"}",
            TlsRejectionCountersJson("{}", &filter_, T0));
}

TEST_F(WebLogFilterTest, AdviceFollowsTheModeAndTheThreadStartsAndStops) {
  EXPECT_NE(std::string::npos, filter_.SelfSignedAdvice().find("summarised hourly, not logged one by one"));
  filter_.SetMode(7);
  EXPECT_EQ(CWebLogFilter::kSummary, filter_.Mode());
  filter_.SetMode(CWebLogFilter::kOff);
  EXPECT_NE(std::string::npos, filter_.SelfSignedAdvice().find("(weblogtls = off)"));
  filter_.Start();
  filter_.Start();  // already running
  filter_.Stop();
}

TEST(WebLogFilterAddress, ClientAddressKeepsHexDotsAndColons) {
  EXPECT_EQ("127.0.0.1", ClientAddressText("127.0.0.1"));
  EXPECT_EQ("::1", ClientAddressText("[::1]\n"));
  EXPECT_EQ("an unknown address", ClientAddressText("<>?!"));
  EXPECT_EQ(64u, ClientAddressText(std::string(100, 'a')).size());
}

}  // namespace
