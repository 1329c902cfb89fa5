// The event store's file names, from the first file's path and what its
// folder holds, and the move of a damaged file out of the way.
#include "telemetry/event_store_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/files/durable_file.h"
#include "platform/files/file_replace.h"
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
    std::string name = it->path().filename().string();
    // A file whose take-back a stop cut short is known by its marker.
    const std::string marker = EventTakeBackMarkerPath(".db");
    if (name.size() > marker.size() && name.compare(name.size() - marker.size(), marker.size(), marker) == 0)
      name.resize(name.size() - marker.size() + 3);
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

int EventFileAsideName(const std::string& file, int64_t now, std::string* aside, std::string* reason) {
  const time_t t = static_cast<time_t>(now);
  struct tm tm {};
  char stamp[32] = "unknown-time";
  if (gmtime_r(&t, &tm)) strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = file + ".damaged-" + stamp;
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    // The companions' names must be free as well, so the three stay together.
    nv_node_info_t info;
    if (FsLstat(name.c_str(), &info) == 0 || FsLstat((name + "-wal").c_str(), &info) == 0 ||
        FsLstat((name + "-shm").c_str(), &info) == 0)
      continue;
    *aside = name;
    return 0;
  }
  *reason = "no free name was found beside it";
  return -1;
}

int MoveEventFileAside(const std::string& file, const std::string& aside, std::string* reason) {
  const int err = FsRenameNoReplace(file.c_str(), aside.c_str());
  if (err != 0) {
    *reason = std::string("it could not be renamed: ") + strerror(err);
    return -1;
  }
  std::vector<std::string> moved{""};
  for (const char* companion : {"-wal", "-shm"}) {
    const int rc = FsRenameNoReplace((file + companion).c_str(), (aside + companion).c_str());
    if (rc == 0) moved.push_back(companion);
    if (rc != 0 && !FsIsMissingError(rc)) {
      // What moved goes back, so that the file and its log stay together
      // and no new file of the old name meets them.
      for (const std::string& back : moved) FsRenameNoReplace((aside + back).c_str(), (file + back).c_str());
      *reason = std::string("its ") + (companion + 1) + " file could not be renamed: " + strerror(rc);
      return -1;
    }
  }
  std::string synced;
  SyncFolder(std::filesystem::path(file).parent_path().string(), &synced);
  return 0;
}

int KeepEventFileAside(const std::string& file, int64_t now, std::string* aside, std::string* reason) {
  std::string name;
  for (int tries = 0; tries < 3; ++tries) {
    if (EventFileAsideName(file, now, &name, reason) != 0) return -1;
    if (MoveEventFileAside(file, name, reason) == 0) {
      *aside = name;
      return 0;
    }
    // Taken between the look and the move: another name.
    nv_node_info_t info;
    if (FsLstat(name.c_str(), &info) != 0) return -1;
  }
  return -1;
}

std::string EventTakeBackMarkerPath(const std::string& file) { return file + ".takeback"; }
std::string EventTakeBackCopy(const std::string& file) { return file + ".takeback-copy"; }

namespace {

// One line of the marker: no line feed inside.
std::string MarkerLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

constexpr char kMarkerHead[] = "event file take-back";

}  // namespace

int ReadEventTakeBackMarker(const std::string& file, EventTakeBackMarker* marker, std::string* reason) {
  const std::string path = EventTakeBackMarkerPath(file);
  COwnedFd fd;
  const int err = FsOpenFileRead(path.c_str(), &fd);
  if (err != 0) {
    if (FsIsMissingError(err)) return 0;
    *reason = std::string("it could not be opened: ") + strerror(err);
    return -1;
  }
  std::string text;
  char buf[4096];
  size_t got = 0;
  while (text.size() < 65536 && FsReadSome(fd.Get(), buf, sizeof buf, &got) == 0 && got > 0) text.append(buf, got);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    lines.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    at = lf == std::string::npos ? text.size() : lf + 1;
  }
  if (lines.size() < 5 || lines[0] != kMarkerHead || lines[1].empty() ||
      lines[3].find_first_not_of("0123456789") != std::string::npos || lines[3].empty() ||
      (lines[4] != "copying" && lines[4] != "given up")) {
    *reason = "it does not read as a take-back marker";
    return -1;
  }
  marker->aside = lines[1];
  marker->problem = lines[2];
  marker->begun = std::atoi(lines[3].substr(0, 6).c_str());
  marker->givenUp = lines[4] == "given up";
  return 1;
}

int WriteEventTakeBackMarker(const std::string& file, const EventTakeBackMarker& marker, std::string* reason) {
  const std::string text = std::string(kMarkerHead) + "\n" + MarkerLine(marker.aside) + "\n" +
                           MarkerLine(marker.problem) + "\n" + std::to_string(marker.begun) + "\n" +
                           (marker.givenUp ? "given up" : "copying") + "\n";
  return FileReplace(EventTakeBackMarkerPath(file), {text}, reason) == 0 ? 0 : -1;
}

int RemoveEventTakeBackMarker(const std::string& file, std::string* reason) {
  const int err = FsUnlink(EventTakeBackMarkerPath(file).c_str());
  if (err != 0 && !FsIsMissingError(err)) {
    *reason = std::string("it could not be removed: ") + strerror(err);
    return -1;
  }
  SyncFolder(std::filesystem::path(file).parent_path().string(), reason);
  return 0;
}
