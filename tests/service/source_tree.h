// Files of the source tree for the tests: found from the folder CTest passes
// in NV_SOURCE_DIR, else from the source folder the build folder holding the
// test program was configured from; never from the working folder, so a test
// started anywhere finds its golden files and peers' scripts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace nvtest
