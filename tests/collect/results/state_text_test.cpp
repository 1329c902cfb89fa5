// The state text items and the last_value texts.
#include "collect/results/state_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(StateTextTest, EscapingRoundTripsOnlyItsOwnSequences) {
  EXPECT_EQ("a%3Bb%3Dc%25", EscapeStateText("a;b=c%"));
  EXPECT_EQ("a;b=c%", UnescapeStateText("a%3Bb%3Dc%25"));
  EXPECT_EQ("%41", UnescapeStateText("%41"));
  EXPECT_EQ("%3", UnescapeStateText("%3"));
  EXPECT_EQ("x%", UnescapeStateText("x%"));
}

TEST(StateTextTest, SeenMarksCarryAnOptionalOutcome) {
  std::string state;
  AppendSeenMark(&state, "eth0", 900, "Timed-out 2", 5);
  EXPECT_EQ("@eth0=900,imedout,5", state);
  AppendSeenMark(&state, "a;b", 100, "ok", 5);
  AppendSeenMark(&state, "", 100, "", 0);
  AppendSeenMark(&state, "z", 0, "", 0);
  EXPECT_EQ("@eth0=900,imedout,5;@a%3Bb=100", state);
  std::map<std::string, int64_t> seen;
  ParseSeenMarks(state + ";@=5;x=7;@q=-1", &seen);
  EXPECT_EQ((std::map<std::string, int64_t>{{"eth0", 900}, {"a;b", 100}}), seen);
  std::map<std::string, std::vector<std::pair<std::string, int64_t>>> marks;
  ParseInstanceMarks(state, &marks);
  ASSERT_EQ(1u, marks.size());
  EXPECT_EQ("imedout", marks["eth0"][0].first);
  EXPECT_EQ(5, marks["eth0"][0].second);
}

TEST(StateTextTest, ItemFamiliesAreKeptApart) {
  EXPECT_EQ("x=5;y=6", StripMarkerItems("@a=1;x=5;~b=2;^t;?c=3,r;y=6"));
  EXPECT_EQ("", StripMarkerItems(";;@a=1;"));
  std::string state = "x=5";
  AppendStateTextItem(&state, "");
  AppendStateTextItem(&state, "last=1;ok");
  AppendStateTextItem(&state, "second");
  EXPECT_EQ("x=5;^last%3D1%3Bok;^second", state);
  EXPECT_EQ("last=1;ok", StateTextItem(state));
  EXPECT_EQ("", StateTextItem("x=5"));
  std::string missing;
  AppendMissingItem(&missing, "eth1", 0, "gone");
  AppendMissingItem(&missing, "eth1", 50, "");
  EXPECT_EQ("", missing);
  AppendMissingItem(&missing, "eth1", 50, "down; cable");
  AppendMissingItem(&missing, "eth2", 60, std::string(300, 'r'));
  std::map<std::string, std::vector<std::pair<int64_t, std::string>>> rate;
  ParseRateState(missing + ";?=1,x;?k=0,x;?n=5", &rate);
  ASSERT_EQ(2u, rate.size());
  EXPECT_EQ(50, rate["eth1"][0].first);
  EXPECT_EQ("down; cable", rate["eth1"][0].second);
  EXPECT_EQ(240u, rate["eth2"][0].second.size());
}

TEST(StateTextTest, ValueTextsFitIn256Bytes) {
  EXPECT_EQ("no reading (timeout)", NoReadingText("timeout"));
  const std::string longText = NoReadingText(std::string(300, 'r'));
  EXPECT_EQ(256u, longText.size());
  EXPECT_EQ("...)", longText.substr(252));
  EXPECT_EQ("2.5 (up)", ReadingText("up", 2.5));
  // A cut never splits a character.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  const std::string cut = FitParenText("p (", euros);
  EXPECT_LE(cut.size(), 256u);
  EXPECT_EQ(0u, (cut.size() - 3 - 4) % 3);
  EXPECT_EQ(std::string(250, 'p') + "ab...)", FitParenText(std::string(250, 'p'), "abcdefgh"));
}

}  // namespace
