// Command words and the crash-report mode they select.
#include "service/process/command_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> v;
  for (auto& w : words) v.push_back(w.data());
  v.push_back(nullptr);
  return v;
}

TEST(ParseCommandWord, WordsAfterDashOrSlashInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    CommandWord word;
  } cases[] = {
      {{"norvand"}, CommandWord::None},
      {{"norvand", "console"}, CommandWord::PlainArgument},
      {{"norvand", "-console"}, CommandWord::Console},
      {{"norvand", "/CONSOLE"}, CommandWord::Console},
      {{"norvand", "-Debug"}, CommandWord::Console},
      {{"norvand", "-installauto"}, CommandWord::InstallAuto},
      {{"norvand", "/InstallMan"}, CommandWord::InstallMan},
      {{"norvand", "-REMOVE"}, CommandWord::Remove},
      {{"norvand", "-crashtest"}, CommandWord::CrashTest},
      {{"norvand", "-consoles"}, CommandWord::Unknown},
      {{"norvand", "-"}, CommandWord::Unknown},
      {{"norvand", "-remove", "-console"}, CommandWord::Remove},
  };
  for (Case& c : cases) {
    auto argv = Argv(c.args);
    EXPECT_EQ(ParseCommandWord(static_cast<int>(c.args.size()), argv.data()), c.word)
        << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

TEST(CrashReportModeFor, DebugDialogStoreOnlyOtherwise) {
  struct Case {
    std::vector<std::string> args;
    const char* storeOnly;
    int mode;
  } cases[] = {
      {{"norvand"}, nullptr, 0},
      {{"norvand", "-debug"}, nullptr, 1},
      {{"norvand", "/DEBUG"}, nullptr, 1},
      {{"norvand", "-console"}, nullptr, 2},
      {{"norvand", "anything"}, nullptr, 2},
      {{"norvand", "debug"}, nullptr, 2},
      {{"norvand", "-debug"}, "0", 1},
      {{"norvand"}, "0", 0},
      {{"norvand", "-debug"}, "yes", 2},
      {{"norvand"}, "1", 2},
  };
  for (Case& c : cases) {
    auto argv = Argv(c.args);
    EXPECT_EQ(CrashReportModeFor(static_cast<int>(c.args.size()), argv.data(), c.storeOnly), c.mode)
        << (c.args.size() > 1 ? c.args[1] : "(none)") << " / " << (c.storeOnly ? c.storeOnly : "unset");
  }
}

TEST(ReadStoreOnlyVariable, TooLongValueForcesStoreOnly) {
  char v[kStoreOnlyBuffer];
  unsetenv(kStoreOnlyVariable);
  EXPECT_FALSE(ReadStoreOnlyVariable(v));
  setenv(kStoreOnlyVariable, "", 1);
  EXPECT_FALSE(ReadStoreOnlyVariable(v));
  setenv(kStoreOnlyVariable, "0", 1);
  EXPECT_TRUE(ReadStoreOnlyVariable(v));
  EXPECT_STREQ(v, "0");
  setenv(kStoreOnlyVariable, std::string(40, 'x').c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadStoreOnlyVariable(v));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "NORVANE_CRASHRPT_STOREONLY is set but too long to read (40 bytes) - forcing store-only\n");
  EXPECT_STREQ(v, "1");
  unsetenv(kStoreOnlyVariable);
}

}  // namespace
