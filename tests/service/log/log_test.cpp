// The process log: line format, cap default, roll-over and its failure note.
#include "service/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

int64_t g_now = 1700000000;
int64_t FakeClock() { return g_now; }
int FailingRename(const char*, const char*) { return -1; }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nvlog." + std::to_string(getpid()) + "." +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "norvand.log").string();
    g_now = 1700000000;
    LogSetTestHooks(FakeClock, nullptr);
  }
  void TearDown() override {
    LogClose();
    LogSetTestHooks(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(LogTest, LinesCarryStampTwoBlanksAndOneLineFeed) {
  ASSERT_EQ(0, LogOpen(path_.c_str(), 0, 0));
  LogPrintf("[db] first");
  LogPrintf("[db] second\n");
  LogPrintf("%s", "");
  LogClose();
  std::string text = Slurp(path_);
  std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  \[db\] first\n)"
                  R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  \[db\] second\n)"
                  R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  \n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogTest, LongTextIsCutAt1599Characters) {
  ASSERT_EQ(0, LogOpen(path_.c_str(), 0, 0));
  std::string big(5000, 'x');
  LogPrintf("%s", big.c_str());
  LogClose();
  std::string text = Slurp(path_);
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.size(), 19u + 2u + 1599u + 1u);
}

TEST_F(LogTest, RollsOverAtCapAndReplacesPreviousGeneration) {
  { std::ofstream(path_ + ".1") << "old generation\n"; }
  ASSERT_EQ(0, LogOpen(path_.c_str(), 0, 200));
  for (int i = 0; i < 6; ++i) LogPrintf("[test] line %d with some padding text", i);
  LogClose();
  std::string prev = Slurp(path_ + ".1");
  EXPECT_EQ(prev.find("old generation"), std::string::npos);
  std::string cur = Slurp(path_);
  EXPECT_NE(cur.find("[log] rolled over (previous generation at " + path_ + ".1)"), std::string::npos) << cur;
}

TEST_F(LogTest, FailedRollOverWarnsOnceAndRetriesAfterAMinute) {
  LogSetTestHooks(FakeClock, FailingRename);
  ASSERT_EQ(0, LogOpen(path_.c_str(), 0, 100));
  for (int i = 0; i < 10; ++i) LogPrintf("[test] growing line number %d", i);
  std::string text = Slurp(path_);
  size_t first = text.find("could not roll over");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("could not roll over", first + 1), std::string::npos);
  EXPECT_NE(text.find("tried again every minute"), std::string::npos);
  // A minute later the rename succeeds.
  LogSetTestHooks(FakeClock, nullptr);
  g_now += 60;
  LogPrintf("[test] after a minute");
  LogClose();
  EXPECT_TRUE(fs::exists(path_ + ".1"));
  EXPECT_NE(Slurp(path_).find("rolled over"), std::string::npos);
}

TEST_F(LogTest, UnopenableLogReportsMinusOne) {
  EXPECT_EQ(-1, LogOpen((dir_ / "missing" / "x.log").c_str(), 0, 0));
}

}  // namespace
