// Whole-file replacement: content, kept mode, and nothing left behind.
#include "platform/files/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FileReplace, NewFileIsPrivateAndAReplacedOneKeepsItsMode) {
  fs::path dir = fs::temp_directory_path() / ("nvrepl." + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "f").string();
  std::string reason;
  ASSERT_EQ(0, FileReplace(path, {"one ", "two"}, &reason)) << reason;
  EXPECT_EQ("one two", Slurp(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  chmod(path.c_str(), 0640);
  ASSERT_EQ(0, FileReplace(path, {"three"}, &reason)) << reason;
  EXPECT_EQ("three", Slurp(path));
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));

  EXPECT_EQ(-1, FileReplace((dir / "missing" / "f").string(), {"x"}, &reason));
  EXPECT_NE(std::string::npos, reason.find(" could not be written: creating its temporary file failed (error 2, "));
  fs::remove_all(dir);
}

}  // namespace
