// The "file" collector over a scratch folder: a missing path, a folder,
// an empty folder, patterns that match and do not, a file named as a
// folder, a trailing "/", an entry after the path, file ages (an hour old,
// stamped in the future) and a dangling link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "collectors/net/host/host_collectors.h"
#include "tests/collectors/net/collect_outcome.h"
#include "tests/collectors/net/peer_fixtures.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void Stamp(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

TEST(FileCollector, MeasuresFilesAndFoldersAsThisHostSeesThem) {
  CScratchDir scratch;
  const std::string d = scratch.Path();
  WriteFile(d + "/old.dump", "0123456789");
  Stamp(d + "/old.dump", time(nullptr) - 3600);
  WriteFile(d + "/future.dump", "x");
  Stamp(d + "/future.dump", time(nullptr) + 86400);
  ASSERT_EQ(mkdir((d + "/logs").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((d + "/empty").c_str(), 0700), 0);
  for (const char* name : {"a.log", "b.log", ".hidden.log", "c.txt"}) WriteFile(d + "/logs/" + name, "");
  ASSERT_EQ(mkdir((d + "/logs/sub.log").c_str(), 0700), 0);
  ASSERT_EQ(symlink((d + "/nowhere").c_str(), (d + "/dangling").c_str()), 0);

  const struct {
    std::string cfg;
    int rc;
    double value;
  } cases[] = {
      {"metric=exists;path=" + d + "/missing", 0, 0},
      {"metric=size;path=" + d + "/missing", -1, 0},
      {"metric=age_s;path=" + d + "/missing", -1, 0},
      {"metric=count;path=" + d + "/missing", -1, 0},
      {"metric=exists;path=" + d + "/logs", 0, 1},
      {"metric=exists;path=" + d + "/dangling", 0, 0},
      {"metric=size;path=" + d + "/old.dump", 0, 10},
      {"metric=count;pattern=*.log;path=" + d + "/logs", 0, 4},  // "*" takes names beginning "." too
      {"metric=count;path=" + d + "/logs", 0, 5},
      {"metric=count;pattern=*.LOG;path=" + d + "/logs", 0, 0},  // case-sensitive
      {"metric=count;pattern=?.txt;path=" + d + "/logs/", 0, 1},  // no second "/"
      {"metric=count;path=" + d + "/empty", 0, 0},
      {"metric=count;pattern=*.none;path=" + d + "/logs", 0, 0},
      {"metric=count;path=" + d + "/old.dump", -1, 0},  // a file named as a folder
      {"metric=age_s;path=" + d + "/future.dump", 0, 0},
      {"path=" + d + "/logs", 0, 1},  // "exists" by default
      {"path=" + d + "/logs;metric=count", -1, 0},  // the entry is part of the path: not found
      {"metric=count;path=", -1, 0},
      {"metric=lines;path=" + d + "/old.dump", -1, 0},
  };
  for (const auto& c : cases) {
    const CollectOutcome o = CollectWithNote(CollectFile, NetJob("file", "", c.cfg), 0);
    EXPECT_EQ(o.rc, c.rc) << c.cfg << ": " << o.note;
    if (c.rc == 0) {
      EXPECT_DOUBLE_EQ(o.value, c.value) << c.cfg;
    }
    if (c.rc != 0) {
      EXPECT_FALSE(o.note.empty()) << c.cfg;
    }
  }
  const CollectOutcome age = CollectWithNote(CollectFile, NetJob("file", "", "metric=age_s;path=" + d + "/old.dump"), 0);
  EXPECT_EQ(age.rc, 0);
  EXPECT_NEAR(age.value, 3600, 60);
  EXPECT_EQ(CollectWithNote(CollectFile, NetJob("script", "", "path=" + d), 0).rc, -1);
}
