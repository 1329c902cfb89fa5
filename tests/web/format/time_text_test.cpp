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
  const std::string path = nvtest::SourceFile("tests/pages/golden/time_text_cases.tsv");
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, f);
  char line[256];
  int cases = 0;
  while (fgets(line, sizeof line, f)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    const size_t a = l.find('\t'), b = l.find('\t', a + 1);
    ASSERT_NE(std::string::npos, b) << l;
    const std::string seconds = l.substr(0, a), parts = l.substr(a + 1, b - a - 1), want = l.substr(b + 1);
    EXPECT_EQ(want, LocalTimeText(strtoll(seconds.c_str(), nullptr, 10), PartsOf(parts))) << l;
    ++cases;
  }
  fclose(f);
  EXPECT_GE(cases, 10);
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
