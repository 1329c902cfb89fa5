// The names and words of syslog levels and severity floors.
#include <gtest/gtest.h>

#include "alerts/incidents/severity_words.h"

TEST(SeverityWords, SyslogLevelsByTable) {
  struct Case {
    int level;
    const char* name;
    const char* word;
    const char* floor;
  };
  const Case cases[] = {
      {0, "Emergency", "critical", "critical"}, {1, "Alert", "critical", "critical"},
      {2, "Critical", "critical", "critical"},  {3, "Error", "error", "error"},
      {4, "Warning", "warning", "warning"},     {5, "Notice", "notice", "info"},
      {6, "Informational", "info", "info"},     {7, "Debug", "debug", "info"},
      {8, "Notice", "notice", "info"},          {9, "Notice", "notice", "info"},
      {-1, "Notice", "notice", "info"},         {-2147483647 - 1, "Notice", "notice", "info"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, SyslogSeverityName(c.level)) << c.level;
    EXPECT_STREQ(c.word, SyslogSeverityWord(c.level)) << c.level;
    EXPECT_STREQ(c.floor, SeverityFloorWord(c.level)) << c.level;
  }
}

TEST(SeverityWords, WordsAreExactAndNoticeHasNoLevel) {
  EXPECT_EQ(0, SeverityRank("Critical"));
  EXPECT_EQ(0, SeverityRank(""));
  EXPECT_EQ(SeverityRank("critical"), SeverityRank("error"));
  EXPECT_EQ(-1, SeverityToSyslogLevel("notice"));
  EXPECT_EQ(-1, SeverityToSyslogLevel("debug"));
  EXPECT_EQ(6, SeverityToSyslogLevel("info"));
}

// One badge per word on every page: error and critical share the red tone
// but keep their own label.
TEST(SeverityWords, BadgeKeepsTheWordAndSharesTheTone) {
  struct {
    const char* word;
    const char* tone;
    const char* label;
  } cases[] = {
      {"critical", "crit", "CRITICAL"}, {"error", "crit", "ERROR"}, {"warning", "warn", "WARNING"},
      {"ok", "ok", "OK"},               {"info", "info", "INFO"},   {"Critical", "info", "INFO"},
      {"", "info", "INFO"},
  };
  for (const auto& c : cases) {
    const nv_severity_badge_t b = SeverityBadge(c.word);
    EXPECT_STREQ(c.tone, b.tone) << c.word;
    EXPECT_STREQ(c.label, b.label) << c.word;
  }
}
