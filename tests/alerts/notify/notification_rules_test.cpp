// Rule matching and the weekly schedule, as tables of cases.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "alerts/notify/notification_rules.h"
#include "tests/alerts/notify/golden_text.h"

namespace {

// Local time of a day in the week of Monday 2024-01-01 (TZ=UTC in the test).
int64_t At(int weekday, int hour, int minute) {
  struct tm t {};
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 1 + ((weekday + 6) % 7);  // 1 Jan 2024 is a Monday
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

class ScheduleTest : public ::testing::Test {
 protected:
  notifytest::UtcScope utc_;
};

TEST_F(ScheduleTest, WindowsByDayAndTime) {
  struct Case {
    const char* schedule;
    int weekday, hour, minute;
    bool allowed;
  } cases[] = {
      {"", 1, 3, 0, true},
      {"days=sat,sun", 1, 12, 0, false},
      {"days=sat,sun", 6, 12, 0, true},
      {"from=08:00;to=18:00", 2, 8, 0, true},
      {"from=08:00;to=18:00", 2, 17, 59, true},
      {"from=08:00;to=18:00", 2, 18, 0, false},
      {"from=22:00;to=06:00", 3, 23, 30, true},
      {"from=22:00;to=06:00", 3, 5, 59, true},
      {"from=22:00;to=06:00", 3, 12, 0, false},
      {"days=fri;from=22:00;to=06:00", 5, 3, 0, true},   // Friday morning counts as Friday
      {"days=fri;from=22:00;to=06:00", 6, 3, 0, false},  // Saturday morning does not
      {"from=09:00;to=09:00", 4, 3, 0, true},
      {"from=8;to=17", 1, 8, 0, true},
      {"from=8;to=17", 1, 17, 0, false},
      {"from=x;to=y", 1, 23, 59, true},
      {"from=08:00", 1, 23, 0, true},
      {"days=mon,tue,wed,thu,fri;from=08:00;to=18:00", 0, 10, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.allowed, ScheduleAllows(c.schedule, At(c.weekday, c.hour, c.minute)))
        << c.schedule << " day " << c.weekday << " " << c.hour << ":" << c.minute;
}

TEST(RuleMatching, SensorIncidents) {
  struct Case {
    const char* severity;
    const char* floor;
    int64_t did;
    const char* filter;
    bool match;
  } cases[] = {
      {"warning", "warning", 1, "", true},
      {"error", "warning", 1, "", true},
      {"critical", "warning", 1, "", true},
      {"info", "warning", 1, "", false},
      {"critical", "error", 1, "", true},
      {"info", "anything", 1, "", true},  // an unknown floor ranks 0
      {"odd", "info", 1, "", false},
      {"error", "info", 12, "did=12", true},
      {"error", "info", 13, "did=12", false},
      {"error", "info", 12, "did=12;app=x", false},  // event keys make a rule useless for sensors
      {"error", "info", 12, "host=web*", false},
      {"error", "info", 12, "kind=;app=", true},  // empty values count as absent
      {"error", "info", 0, "did=zz", true},       // unreadable did reads as 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, RuleMatchesSensorAlert(c.severity, c.floor, c.did, c.filter)) << c.filter << " " << c.severity;
}

TEST(RuleMatching, EventIncidents) {
  struct Case {
    const char* filter;
    int kind;
    const char* source;
    const char* host;
    const char* address;
    bool match;
  } cases[] = {
      {"", 1, "", "", "", true},
      {"kind=sys*", 1, "", "", "", true},
      {"kind=SYS*", 1, "", "", "", true},
      {"kind=sys*", 2, "", "", "", false},
      {"kind=s*", 9, "", "", "", false},  // an unknown kind has the empty word
      {"host=web*", 1, "", "", "", false},
      {"host=web*", 1, "", "WEB01", "", true},
      {"app=sshd", 1, "sshd", "", "", true},
      {"app=sshd", 1, "cron", "", "", false},
      {"srcip=10.0.*", 2, "", "", "10.0.0.9", true},
      {"srcip=10.0.*", 2, "", "", "", false},
      {"did=7;kind=trap", 2, "", "", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.match, RuleMatchesEventAlert("error", "warning", 7, c.filter, c.kind, c.source, c.host, c.address))
        << c.filter;
  EXPECT_FALSE(RuleMatchesEventAlert("error", "warning", 8, "did=7", 1, "", "", ""));
  EXPECT_FALSE(RuleMatchesEventAlert("info", "warning", 7, "", 1, "", "", ""));
}

}  // namespace
