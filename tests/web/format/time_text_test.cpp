// Times as users read them: the shared table of cases (the console script's
// NV.timeText is run over the same file in the browser), and the local zone
// and a process locale with other month names changing nothing but the zone.
#include "web/format/time_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/service/source_tree.h"
#include "tests/service/tz_scope.h"

namespace {

nv_time_parts_t PartsOf(const std::string& word) {
  if (word == "second") return kTimeSecond;
  if (word == "date") return kTimeDate;
  if (word == "year") return kTimeYearMinute;
  return kTimeMinute;
}

TEST(LocalTimeText, TheSharedTableMatchesTheServersTexts) {
  nvtest::TzScope utc("UTC");
  std::string bad;
  const auto rows = nvtest::SourceCaseTable("tests/pages/golden/time_text_cases.tsv", &bad);
  EXPECT_EQ("", bad);
  for (const auto& [seconds, parts, want] : rows)
    EXPECT_EQ(want, LocalTimeText(strtoll(seconds.c_str(), nullptr, 10), PartsOf(parts))) << seconds << " " << parts;
  EXPECT_GE(rows.size(), 10u);
}

TEST(LocalTimeText, TheZoneMovesTheTimeAndTheLocaleNothing) {
  nvtest::TzScope berlin("Europe/Berlin");
  EXPECT_EQ("28 Dec 13:04", LocalTimeText(1798459440));
  EXPECT_EQ("28 Jun 2026 14:04", LocalTimeText(1782648240, kTimeYearMinute)) << "summer time";
  const char* before = setlocale(LC_TIME, nullptr);
  const std::string saved = before ? before : "C";
  if (setlocale(LC_TIME, "de_DE.UTF-8") || setlocale(LC_TIME, "fr_FR.UTF-8")) {
    EXPECT_EQ("01 Mar 2026", LocalTimeText(1772362800, kTimeDate)) << "English months whatever the locale";
  }
  setlocale(LC_TIME, saved.c_str());
}

}  // namespace
