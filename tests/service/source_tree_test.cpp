// The tests' source files are found wherever a test program is started:
// from the folder CTest passes, else from the build folder's source folder,
// and never from the working folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/service/source_tree.h"
#include "tests/service/test_dirs.h"

namespace {

namespace fs = std::filesystem;

// Runs body in an empty working folder with NV_SOURCE_DIR as given (unset
// when null), and puts both back afterwards.
template <typename Body>
void Elsewhere(const char* sourceDir, Body body) {
  const fs::path here = fs::current_path();
  const char* was = getenv("NV_SOURCE_DIR");
  const std::string saved = was ? was : "";
  const fs::path empty = nvtest::TempDir("srctree");
  fs::current_path(empty);
  if (sourceDir) setenv("NV_SOURCE_DIR", sourceDir, 1);
  else unsetenv("NV_SOURCE_DIR");
  body();
  if (was) setenv("NV_SOURCE_DIR", saved.c_str(), 1);
  else unsetenv("NV_SOURCE_DIR");
  fs::current_path(here);
  fs::remove_all(empty);
}

TEST(SourceTree, GoldenFilesAndTheMailSinkAreFoundOutsideTheRepository) {
  const std::string passed = nvtest::SourceDir();
  ASSERT_TRUE(fs::is_regular_file(passed + "/tests/service/source_tree.h")) << passed;
  for (const char* file : {"tests/pages/golden/fmt_value_cases.tsv", "tests/peers/smtp_sink.py",
                           "scripts/services.d/mariadb.sh"}) {
    Elsewhere(nullptr, [&] {
      EXPECT_FALSE(fs::exists(file)) << "the working folder holds no source file";
      EXPECT_TRUE(fs::is_regular_file(nvtest::SourceFile(file))) << nvtest::SourceFile(file);
      EXPECT_EQ(fs::canonical(passed), fs::canonical(nvtest::SourceDir())) << "the build folder's source folder";
    });
    Elsewhere(passed.c_str(), [&] { EXPECT_EQ(passed + "/" + file, nvtest::SourceFile(file)); });
  }
  Elsewhere("/nonexistent-tree", [] {
    EXPECT_EQ("/nonexistent-tree/tests/x", nvtest::SourceFile("tests/x")) << "what CTest passes wins";
  });
}

}  // namespace
