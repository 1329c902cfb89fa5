// "file": whether a file or folder exists as this host sees it, its age,
// its size, or how many entries of a folder match a pattern. A share of
// another server is a mounted folder here. No time-out: the file system
// calls are made directly.
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/host/host_collectors.h"

namespace {

int Reading(std::vector<nv_reading_t>* out, double value) {
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}

// Entries of one folder level whose names match pattern ("." and ".."
// never); -1 with errno when the folder cannot be read.
long long CountMatches(const std::string& folder, const std::string& pattern) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return -1;
  long long count = 0;
  errno = 0;
  while (const struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (fnmatch(pattern.c_str(), e->d_name, 0) == 0) ++count;
  }
  const int readErr = errno;
  closedir(dir);
  if (readErr != 0) {
    errno = readErr;
    return -1;
  }
  return count;
}

}  // namespace

int CollectFile(void*, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "file") return CollectFailed("The job's method is not \"file\".");
  const std::string metric = SettingGet(job.cfg, "metric", "exists");
  const std::string pattern = SettingGet(job.cfg, "pattern", "*");
  const std::string path = SettingGetTail(job.cfg, "path", "");
  if (path.empty()) return CollectFailed("The sensor has no path (set path= as its last entry).");
  struct stat st;
  const bool found = stat(path.c_str(), &st) == 0;
  const int statErr = found ? 0 : errno;
  if (metric == "exists") return Reading(out, found ? 1 : 0);
  if (metric != "age_s" && metric != "size" && metric != "count")
    return CollectFailed("The metric must be \"exists\", \"age_s\", \"size\" or \"count\".");
  if (!found)
    return CollectFailed("The path " + ClipUtf8Text(path) + " cannot be read: " + strerror(statErr) + ".");
  if (metric == "age_s") {
    const long long now = static_cast<long long>(time(nullptr));
    const long long written = static_cast<long long>(st.st_mtim.tv_sec);
    return Reading(out, written < now ? static_cast<double>(now - written) : 0.0);
  }
  if (metric == "size") return Reading(out, static_cast<double>(st.st_size));
  const std::string folder = path.back() == '/' ? path : path + "/";
  const long long count = CountMatches(folder, pattern);
  if (count < 0)
    return CollectFailed("The folder " + ClipUtf8Text(path) + " cannot be listed: " + strerror(errno) + ".");
  return Reading(out, static_cast<double>(count));
}
