// How an incident's stored message reads on the pages: a failed collection
// says so, the all-clear's Unix times read as local times, every other text
// stays as stored; and what fired: a reading in its unit, never an event's
// key, which is named in words when no message tells more.
#include "alerts/incidents/incident_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(IncidentTexts, AFailedCollectionIsNamedAsOne) {
  const struct {
    const char* message;
    bool failure;
    const char* cause;
  } cases[] = {
      {"error: Connection refused by 127.0.0.1 port 22", true, "collection failed: Connection refused by 127.0.0.1 port 22"},
      {"error", true, "collection failed (no reason was recorded)"},
      {"error: ", true, "collection failed (no reason was recorded)"},
      {"errors: 3", false, "errors: 3"},
      {"CPU above 90 %", false, "CPU above 90 %"},
      {"Error: x", false, "Error: x"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure, IncidentIsCollectionFailure(c.message)) << c.message;
    EXPECT_EQ(c.cause, IncidentCauseText(c.message)) << c.message;
  }
  EXPECT_TRUE(IsAllClearIncident("norvane:monitor.online"));
  EXPECT_FALSE(IsAllClearIncident("norvane:monitor.offline"));
}

TEST(IncidentTexts, TheAllClearsUnixTimesReadAsLocalTimes) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"monitoring host network restored -- remote monitoring was blind for 5m 0s (from 1760000000 to "
       "1760000300, unix); frozen sensors have resumed",
       "monitoring host network restored \xE2\x80\x94 remote monitoring was blind for 5m 0s (from 09 Oct 08:53 to 09 "
       "Oct 08:58); frozen sensors have resumed"},
      {"a -- b -- c --d", "a \xE2\x80\x94 b \xE2\x80\x94 c --d"},
      {"a -- -- b", "a \xE2\x80\x94 \xE2\x80\x94 b"},
      // not two plain numbers, or not closed: as stored
      {"(from 17x to 5, unix)", "(from 17x to 5, unix)"},
      {"(from 1 to 2, unix", "(from 1 to 2, unix"},
      {"(from 1 to , unix)", "(from 1 to , unix)"},
      {"(from 99999999999999999999 to 2, unix)", "(from 99999999999999999999 to 2, unix)"},
      // a time of 0 is no time (the console shows none): that pair as stored
      {"a (from 0 to 60, unix) b (from 60 to 120, unix)", "a (from 0 to 60, unix) b (from 01 Jan 00:01 "
                                                          "to 01 Jan 00:02)"},
      {"nothing to read", "nothing to read"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, IncidentMessageForReading(c.message)) << c.message;
  EXPECT_EQ("collection failed: from (from 01 Jan 00:01 to 01 Jan 00:02)",
            IncidentMessageText("error: from (from 60 to 120, unix)"));
}

TEST(IncidentTexts, WhatFiredIsAReadingOrWordsNeverAKey) {
  const struct {
    const char* value;
    const char* message;
    const char* unit;
    bool key;
    const char* fired;
  } cases[] = {
      {"93.5", "CPU above 90 %", "%", false, "93.5 %"},
      {"0.000411987", "", "gigabytes", false, "432 KB"},
      {"42 (estimated)", "", "ms", false, "42 ms (estimated)"},
      {"norvane:monitor.offline", "monitoring host network offline -- no interface", "", true,
       "monitoring host network offline \xE2\x80\x94 no interface"},
      {"norvane:monitor.offline", "", "", true, "monitoring host network offline"},
      {"norvane:device.down", "", "", true, "device down"},
      {"sshd:auth@10.0.0.5", "", "", true, "auth event from sshd at 10.0.0.5"},
      {"coldStart:1.3.6.1.6.3.1.1.5.1", "", "", true, "1.3.6.1.6.3.1.1.5.1 event from coldStart"},
      {"", "error: port 22 refused", "", false, "collection failed: port 22 refused"},
      {"", "", "", false, "condition breached"},
      {"a b:c", "", "", false, "a b:c"},
      {"9:30", "", "", false, "9:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.key, IncidentValueIsKey(c.value));
    EXPECT_EQ(c.fired, IncidentFiredText(c.value, c.message, c.unit));
    if (c.key) {
      EXPECT_EQ("", IncidentReadingText(c.value, c.unit)) << "a key is no reading";
    }
  }
}

}  // namespace
