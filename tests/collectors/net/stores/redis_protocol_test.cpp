// RESP 2 as the Redis collector speaks it: commands, replies read whole
// across any split, the reader's limits, and INFO fields found on their own
// line only.
#include "collectors/net/stores/redis_protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/host/monotonic_clock.h"
#include "service/net/wait_budget.h"

namespace {

std::atomic<int> g_checks{0};

bool StopOnThirdCheck(void*) { return ++g_checks >= 3; }

TEST(RedisCommand, ArraysOfBulkStrings) {
  EXPECT_EQ("*1\r\n$4\r\nINFO\r\n", RedisCommand({"INFO"}));
  EXPECT_EQ("*2\r\n$4\r\nAUTH\r\n$2\r\npw\r\n", RedisCommand({"AUTH", "pw"}));
  EXPECT_EQ("*3\r\n$4\r\nAUTH\r\n$5\r\nprobe\r\n$0\r\n\r\n", RedisCommand({"AUTH", "probe", ""}));
}

TEST(RedisParseReply, EveryTypeAndEveryPrefix) {
  struct Case {
    std::string bytes;
    int result;
    char type;
    std::string text;
  };
  const Case cases[] = {
      {"+OK\r\n", 1, '+', "OK"},
      {"-NOAUTH Authentication required.\r\n", 1, '-', "NOAUTH Authentication required."},
      {":42\r\n", 1, ':', "42"},
      {"$5\r\nab\r\nc\r\n", 1, '$', "ab\r\nc"},
      {"$0\r\n\r\n", 1, '$', ""},
      {"$-1\r\n", 1, '$', ""},
      {"*1\r\n$4\r\nINFO\r\n", -1, 0, ""},
      {"?x\r\n", -1, 0, ""},
      {"$x\r\n", -1, 0, ""},
      {"$4194303\r\n", -1, 0, ""},
      {"\r\n", -1, 0, ""},
  };
  for (const Case& c : cases) {
    char type = 0;
    std::string text;
    ASSERT_EQ(c.result, RedisParseReply(c.bytes, &type, &text)) << c.bytes;
    if (c.result != 1) continue;
    EXPECT_EQ(c.type, type) << c.bytes;
    EXPECT_EQ(c.text, text) << c.bytes;
    for (size_t cut = 0; cut + 1 < c.bytes.size(); ++cut)
      EXPECT_EQ(0, RedisParseReply(c.bytes.substr(0, cut), &type, &text)) << c.bytes << " cut " << cut;
  }
  EXPECT_EQ(0, RedisParseReply(std::string(kRedisMaxLine, 'a'), nullptr, nullptr));
  EXPECT_EQ(-1, RedisParseReply("+" + std::string(kRedisMaxLine, 'a'), nullptr, nullptr));
  EXPECT_EQ(1, RedisParseReply("$4194302\r\n" + std::string(4194302, 'x') + "\r\n", nullptr, nullptr));
}

// A reply written in pieces on one end of a socket pair is read whole.
TEST(RedisReadReply, ReadsAcrossSegmentsAndFailsOnCloseOrSilence) {
  std::string report = "# Server\r\n";
  while (report.size() < 9000) report += "line_" + std::to_string(report.size()) + ":1\r\n";
  const std::string reply = "$" + std::to_string(report.size()) + "\r\n" + report + "\r\n";
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  SetRedisReplyTimeout(20000);
  std::thread writer([&] {
    for (size_t at = 0; at < reply.size(); at += 700) {
      const std::string piece = reply.substr(at, 700);
      ASSERT_EQ(static_cast<ssize_t>(piece.size()), write(sv[1], piece.data(), piece.size()));
      usleep(2000);
    }
  });
  std::string text;
  EXPECT_EQ('$', RedisReadReply(sv[0], &text));
  writer.join();
  EXPECT_EQ(report, text);
  ASSERT_EQ(3, write(sv[1], "$10", 3));
  close(sv[1]);
  EXPECT_EQ(0, RedisReadReply(sv[0], &text));
  close(sv[0]);
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  SetRedisReplyTimeout(200);
  EXPECT_EQ(0, RedisReadReply(sv[0], &text));  // nothing arrives
  close(sv[0]);
  close(sv[1]);
}

// A silent server under a collection's budget: the read ends at the budget's
// deadline (counted as cut) or when the stop check fires, long before the
// reply time-out of ten minutes, and after bytes have begun to arrive too.
TEST(RedisReadReply, EndsAtTheBudgetsDeadlineOrStopWhileTheServerIsSilent) {
  struct Case {
    const char* what;
    bool stop;
    const char* sentFirst;
  };
  const Case cases[] = {
      {"deadline, nothing sent", false, ""},
      {"deadline, half a reply sent", false, "$10\r\nabc"},
      {"stop, nothing sent", true, ""},
      {"stop, half a reply sent", true, "+OK"},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    const std::string first = c.sentFirst;
    if (!first.empty()) {
      ASSERT_EQ(static_cast<ssize_t>(first.size()), write(sv[1], first.data(), first.size()));
    }
    g_checks = 0;
    if (c.stop)
      BeginWaitBudget(0, 0, StopOnThirdCheck);
    else
      BeginWaitBudget(0, static_cast<int64_t>(MonotonicMs()) + 300, nullptr);
    SetRedisReplyTimeout(600000);
    std::string text;
    EXPECT_EQ(0, RedisReadReply(sv[0], &text)) << c.what;
    EXPECT_EQ(c.stop, WaitWasStopped()) << c.what;
    int32_t timeouts = 0, cut = 0;
    EndWaitBudget(&timeouts, &cut);
    EXPECT_EQ(c.stop ? 0 : 1, timeouts) << c.what;
    EXPECT_EQ(c.stop ? 0 : 1, cut) << c.what;
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(InfoFieldValue, TheFieldsOwnLineDecides) {
  const std::string info =
      "# Memory\r\nused_memory_human:1.04M\r\nused_memory:1090360\r\nused_memory_rss:9000\r\n"
      "mem_fragmentation_ratio:8.31\r\nrole:master\r\nempty:\r\nlast:7";
  struct Case {
    const char* field;
    bool found;
    double value;
  };
  const Case cases[] = {{"used_memory", true, 1090360},   {"used_memory_rss", true, 9000},
                        {"used_memory_human", false, 0}, {"mem_fragmentation_ratio", true, 8.31},
                        {"last", true, 7},                {"role", false, 0},
                        {"empty", false, 0},              {"used", false, 0},
                        {"USED_MEMORY", false, 0},        {"", false, 0}};
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(c.found, InfoFieldValue(info, c.field, &v)) << c.field;
    if (c.found) {
      EXPECT_DOUBLE_EQ(c.value, v) << c.field;
    }
  }
}

}  // namespace
