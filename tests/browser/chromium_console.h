// The console messages of a page in headless Chromium's stderr (its
// --enable-logging lines naming CONSOLE), without Chromium's own notices
// about its interface resources ("Slow network is detected ... Fallback font
// will be used while loading: chrome://resources/..."), which a loaded
// machine brings and which are no message of the page.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace nvtest {

inline std::vector<std::string> PageConsoleLines(const std::string& chromiumErr) {
  std::vector<std::string> out;
  std::istringstream lines(chromiumErr);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("CONSOLE") == std::string::npos) continue;
    if (line.find("chrome://resources/") != std::string::npos) continue;
    out.push_back(line);
  }
  return out;
}

}  // namespace nvtest
