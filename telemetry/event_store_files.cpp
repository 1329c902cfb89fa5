// The event store's file names, from the first file's path and what its
// folder holds.
#include "telemetry/event_store_files.h"

#include <cstdlib>
#include <filesystem>

std::string EventStoreFolder(const std::string& firstFile) {
  const std::filesystem::path first(firstFile);
  if (!first.has_extension()) return firstFile + ".d";
  return (first.parent_path() / first.stem()).string();
}

std::vector<std::string> EventStoreFiles(const std::string& firstFile, int parts) {
  const std::filesystem::path folder(EventStoreFolder(firstFile));
  const std::string stem = std::filesystem::path(firstFile).stem().string() + "-";
  int highest = parts - 1;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= stem.size() + 3 || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - 3, 3, ".db") != 0)
      continue;
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - 3);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int n = std::atoi(digits.c_str());
    if (n > highest) highest = n;
  }
  std::vector<std::string> files{firstFile};
  for (int n = 1; n <= highest; ++n) files.push_back((folder / (stem + std::to_string(n) + ".db")).string());
  return files;
}
