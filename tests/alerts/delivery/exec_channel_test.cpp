// The program channel with small test programs (shell scripts written by
// the test): the subject in NV_SUBJECT, the body on standard input, exit
// codes, the time-out that kills the program's whole group, a program that
// never reads, and the command-line words.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "alerts/delivery/exec_channel.h"
#include "collect/collect_stop.h"
#include "platform/process/child_process.h"

namespace {

class ExecChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nv-exec-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Script(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
    chmod(path.c_str(), 0700);
    return path;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ExecChannelTest, TheProgramGetsTheSubjectInItsEnvironmentAndTheBodyOnItsInput) {
  const std::string p = Script("recv", "printf '%s' \"$NV_SUBJECT\" > \"$1/subject\"\ncat > \"$1/body\"\n"
                                       "env | grep -ci '^nv_subject=' > \"$1/count\"\nprintf '%s' \"$2\" > \"$1/arg\"");
  setenv("nv_subject", "stale", 1);  // the service's own value never reaches the program
  std::string text;
  const std::string body = "Event: raised\nSeverity: error";
  EXPECT_EQ(0, deliver_exec("path=" + p + " " + dir_ + " 'two words'", std::string("[Norvane] a\0b", 13), body,
                            &text));
  unsetenv("nv_subject");
  EXPECT_EQ("exec: exit 0", text);
  EXPECT_EQ("[Norvane] a b", Read("subject"));
  EXPECT_EQ(body, Read("body"));
  EXPECT_EQ("1\n", Read("count"));
  EXPECT_EQ("two words", Read("arg"));
}

TEST_F(ExecChannelTest, ExitCodesMissingProgramsAndMissingPaths) {
  std::string text;
  EXPECT_EQ(-1, deliver_exec("path=" + Script("three", "exit 3"), "s", "b", &text));
  EXPECT_EQ("exec: exit 3", text);
  EXPECT_EQ(-1, deliver_exec("path=" + dir_ + "/absent", "s", "b", &text));
  EXPECT_EQ("exec: cannot launch " + dir_ + "/absent (error 2)", text);
  EXPECT_EQ(-1, deliver_exec("timeout_s=5", "s", "b", &text));
  EXPECT_EQ("exec: no program path configured", text);
}

TEST_F(ExecChannelTest, ATimeOutKillsTheProgramAndItsChildren) {
  const std::string p = Script("slow", "sleep 30 &\necho $! > \"$1/child\"\nwait");
  std::string text;
  // Three seconds: the script must have started its child and written its
  // number before the kill, which a loaded machine can hold off for a second.
  EXPECT_EQ(-1, deliver_exec("timeout_s=3;path=" + p + " " + dir_, "s", "b", &text));
  EXPECT_EQ("exec: killed after 3s timeout", text);
  const pid_t child = static_cast<pid_t>(atoi(Read("child").c_str()));
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 6000 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    gone = !stat || (close != std::string::npos && line.compare(close, 4, ") Z ") == 0);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone) << "the program's child outlived the kill";
}

TEST_F(ExecChannelTest, AProgramThatNeverReadsItsInputStillEnds) {
  std::string text;
  const std::string big(4 << 20, 'x');  // far more than a pipe holds
  EXPECT_EQ(0, deliver_exec("path=" + Script("deaf", "exit 0"), "s", big, &text));
  EXPECT_EQ("exec: exit 0", text);
}

TEST_F(ExecChannelTest, TheServiceStopKillsARunningProgram) {
  const std::string p = Script("long", "sleep 30");
  // The stop is the process's: the child runs this test alone in a program
  // started anew, not a fork of one that earlier tests left threads in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RequestCollectStop();
        std::string text;
        const int r = deliver_exec("timeout_s=60;path=" + p, "s", "b", &text);
        exit(r == -1 && text == "exec: killed: the service is stopping" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CommandWords, QuotesAndEscapes) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"/bin/prog a b", {"/bin/prog", "a", "b"}},
      {"  /bin/prog\t'a b'  \"c d\" ", {"/bin/prog", "a b", "c d"}},
      {"p --x=\"1 2\"", {"p", "--x=1 2"}},
      {"p a\\ b \"q\\\"t\" 'no\\esc'", {"p", "a b", "q\"t", "no\\esc"}},
      {"p ''", {"p", ""}},
      {"p ;rm -rf /", {"p", ";rm", "-rf", "/"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    EXPECT_TRUE(SplitCommandWords(c.line, &words)) << c.line;
    EXPECT_EQ(c.words, words) << c.line;
  }
  std::vector<std::string> words;
  EXPECT_FALSE(SplitCommandWords("p 'open", &words));
  EXPECT_FALSE(SplitCommandWords("   ", &words));
}

}  // namespace
