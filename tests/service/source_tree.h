// Files of the source tree for the tests: found from the folder CTest passes
// in NV_SOURCE_DIR, else from the source folder the test program was built
// from (compiled in); never from the working folder, so a test started
// anywhere, by hand or by CTest, finds its golden files and peers' scripts.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nvtest {

// The source folder this build was configured from, compiled into every
// test program (cmake/NvTargets.cmake, nv_test_source_dir).
const char* NvTestBuiltSourceDir();

inline std::string SourceDir() {
  const char* passed = getenv("NV_SOURCE_DIR");
  if (passed && *passed) return passed;
  return NvTestBuiltSourceDir();
}

// The file at a path relative to the top of the source tree.
inline std::string SourceFile(const std::string& relative) { return SourceDir() + "/" + relative; }

// A table of cases in the source tree, tab-separated, three columns a line;
// blank lines and lines starting with '#' are left out. A line without two
// tabs ends the read, named in *bad; a file that does not open gives no rows.
inline std::vector<std::array<std::string, 3>> SourceCaseTable(const std::string& relative, std::string* bad) {
  std::vector<std::array<std::string, 3>> rows;
  std::ifstream in(SourceFile(relative));
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    const size_t a = l.find('\t'), b = a == std::string::npos ? a : l.find('\t', a + 1);
    if (b == std::string::npos) {
      if (bad) *bad = l;
      break;
    }
    rows.push_back({l.substr(0, a), l.substr(a + 1, b - a - 1), l.substr(b + 1)});
  }
  return rows;
}

}  // namespace nvtest
