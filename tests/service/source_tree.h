// Files of the source tree for the tests: found from the folder CTest passes
// in NV_SOURCE_DIR, else from the source folder the build folder holding the
// test program was configured from; never from the working folder, so a test
// started anywhere finds its golden files and peers' scripts.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nvtest {

// The source folder named by the CMake cache of the build folder above the
// running program; empty when there is none.
inline std::string SourceDirOfBuild() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return std::string();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    if (!cache) continue;
    static const std::string kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
      if (line.compare(0, kKey.size(), kKey) == 0) return line.substr(kKey.size());
    return std::string();
  }
  return std::string();
}

inline std::string SourceDir() {
  const char* passed = getenv("NV_SOURCE_DIR");
  if (passed && *passed) return passed;
  return SourceDirOfBuild();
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
