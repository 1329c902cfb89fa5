// The serving mark beside the console stop object: written once the run's
// start-up is done, gone with the object, and never taken from a run that
// ended without removing it (a killed one) for the next run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process/console_stop_object.h"

namespace {

std::filesystem::path RunFolderForTest() {
  const auto dir = std::filesystem::temp_directory_path() / ("nv-serving-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace

TEST(ConsoleServingMark, ItNamesTheLiveRunOnlyWhileItsObjectIsThere) {
  const auto run = RunFolderForTest();
  {
    CConsoleStopObject object;
    std::string why;
    ASSERT_EQ(object.Create(run.string(), &why), 0) << why;
    EXPECT_EQ(ConsoleRunServingPid(run.string()), 0) << "starting, not serving yet";
    ASSERT_EQ(object.MarkServing(&why), 0) << why;
    EXPECT_EQ(ConsoleRunServingPid(run.string()), getpid());
  }
  EXPECT_EQ(ConsoleRunServingPid(run.string()), 0) << "the mark goes with the object";

  // A run killed while serving leaves its socket and mark; the next run's
  // object removes that mark before it can be reached.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t killed = fork();
  if (killed == 0) {
    CConsoleStopObject object;
    std::string why;
    const char ok = object.Create(run.string(), &why) == 0 && object.MarkServing(&why) == 0 ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(ConsoleRunServingPid(run.string()), killed);
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  EXPECT_EQ(ConsoleRunServingPid(run.string()), 0) << "its process is gone";
  EXPECT_TRUE(std::filesystem::exists(run / "console-serving"));
  CConsoleStopObject next;
  std::string why;
  ASSERT_EQ(next.Create(run.string(), &why), 0) << why;
  EXPECT_FALSE(std::filesystem::exists(run / "console-serving"));
  EXPECT_EQ(ConsoleRunServingPid(run.string()), 0);
  close(ready[0]);
  close(ready[1]);
  std::filesystem::remove_all(run);
}
