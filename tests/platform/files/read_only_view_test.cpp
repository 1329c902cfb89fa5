// The read-only file view: the file's bytes through the view, kept as they
// were when another process cuts the file or writes over it in place, and
// refused while a writer holds the file open.
#include "platform/files/read_only_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs the shell line in another process and waits for it: its open or
// truncate of the file waits for the view to let the file go.
int RunElsewhere(const std::string& line) {
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ReadOnlyView : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nvview." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReadOnlyView, KeepsTheBytesItMappedWhenTheFileIsCutOrWrittenOver) {
  struct Case {
    const char* what;
    const char* change;  // the other process's command; the file is $1
  };
  const Case cases[] = {
      {"cut to nothing", ": > \"$1\""},
      {"cut short", "perl -e 'truncate($ARGV[0], 5000) or exit 1' \"$1\""},
      // truncate(1) opens without waiting: it is refused while the view
      // lets the file go, and the next try cuts it
      {"cut by truncate(1)", "truncate -s 0 \"$1\" 2>/dev/null || truncate -s 0 \"$1\""},
      {"copied over", "cp \"$1.new\" \"$1\""},
      {"written over in place", "dd if=\"$1.new\" of=\"$1\" conv=notrunc status=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / "data";
    const std::string bytes = Pattern(3 * 4096 + 123, 'a');
    Write(file, bytes);
    Write(file.string() + ".new", Pattern(bytes.size(), 'z'));
    CReadOnlyFileView view;
    {
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(0, view.Map(fd, bytes.size()));
      close(fd);  // the view keeps its own
    }
    ASSERT_EQ(bytes.size(), view.Size());
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(view.Data()), view.Size()));
    EXPECT_FALSE(view.Copied());
    ASSERT_EQ(0, RunElsewhere(std::string("set -- '") + file.string() + "'; " + c.change));
    EXPECT_TRUE(view.Copied());
    EXPECT_FALSE(view.Lost());
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(view.Data()), view.Size()));
  }
}

TEST_F(ReadOnlyView, AFileOpenForWritingIsNotMapped) {
  const fs::path file = dir_ / "data";
  Write(file, Pattern(10000, 'q'));
  const int writer = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CReadOnlyFileView view;
  EXPECT_EQ(EAGAIN, view.Map(fd, 10000));
  EXPECT_EQ(nullptr, view.Data());
  close(writer);
  // once the writer is gone the same descriptor maps
  EXPECT_EQ(0, view.Map(fd, 10000));
  EXPECT_EQ(Pattern(10000, 'q'), std::string(reinterpret_cast<const char*>(view.Data()), view.Size()));
  close(fd);
}

// A size that is not the file's (it changed since it was measured) maps nothing.
TEST_F(ReadOnlyView, ASizeThatIsNotTheFilesIsRefused) {
  const fs::path file = dir_ / "data";
  Write(file, Pattern(8192, 'k'));
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CReadOnlyFileView view;
  EXPECT_EQ(EAGAIN, view.Map(fd, 9000));
  EXPECT_EQ(EINVAL, view.Map(fd, 0));
  EXPECT_EQ(nullptr, view.Data());
  close(fd);
}

}  // namespace
