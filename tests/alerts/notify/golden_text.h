// Golden text files of the notification tests (tests/alerts/golden/): a
// text is compared with its file; NV_UPDATE_GOLDEN=1 writes the file instead.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include "tests/service/source_tree.h"
#include "tests/service/tz_scope.h"

namespace notifytest {

inline void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = nvtest::SourceFile("tests/alerts/golden/" + name);
  const char* update = getenv("NV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), text) << "golden file " << name;
}

// A time zone for the life of the object (local times in texts).
using nvtest::TzScope;

class UtcScope : public TzScope {
 public:
  UtcScope() : TzScope("UTC") {}
};

}  // namespace notifytest
