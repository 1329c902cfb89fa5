// The event store's file names, from the first file's path and what its
// folder holds, and the move of a damaged file out of the way.
#include "telemetry/event_store_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/files/nofollow_files.h"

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

int KeepEventFileAside(const std::string& file, int64_t now, std::string* aside, std::string* reason) {
  const time_t t = static_cast<time_t>(now);
  struct tm tm {};
  char stamp[32] = "unknown-time";
  if (gmtime_r(&t, &tm)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = file + ".damaged-" + stamp;
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    // The companions' names must be free as well, so the three stay together.
    nv_node_info_t info;
    if (FsLstat((name + "-wal").c_str(), &info) == 0 || FsLstat((name + "-shm").c_str(), &info) == 0) continue;
    const int err = FsRenameNoReplace(file.c_str(), name.c_str());
    if (err == EEXIST) continue;
    if (err != 0) {
      *reason = std::string("it could not be renamed: ") + strerror(err);
      return -1;
    }
    std::vector<std::string> moved{""};
    for (const char* companion : {"-wal", "-shm"}) {
      const int rc = FsRenameNoReplace((file + companion).c_str(), (name + companion).c_str());
      if (rc == 0) moved.push_back(companion);
      if (rc != 0 && !FsIsMissingError(rc)) {
        // What moved goes back, so that the file and its log stay together
        // and no new file of the old name meets them.
        for (const std::string& back : moved) FsRenameNoReplace((name + back).c_str(), (file + back).c_str());
        *reason = std::string("its ") + (companion + 1) + " file could not be renamed: " + strerror(rc);
        return -1;
      }
    }
    *aside = name;
    return 0;
  }
  *reason = "no free name was found beside it";
  return -1;
}
