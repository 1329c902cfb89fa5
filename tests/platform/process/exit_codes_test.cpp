// The exit-code table and the last-exit record.
#include "platform/process/exit_codes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

TEST(ExitStatusFor, EachServiceExitCodeHasItsOwnStatus) {
  struct Case {
    uint32_t win32, specific;
    int status;
  } cases[] = {
      {0, 0, 0},
      {kExitFileNotFound, 0, 10},
      {kExitDatabaseNotConfirmed, 0, 11},
      {kExitDatabaseUnreachable, 0, 12},
      {kExitServiceSpecific, kExitCertificateUnusable, 13},
      {kExitServiceSpecific, kExitStopOverrun, 14},
      {13, 0, 15},  // a read error of the configuration (permission denied)
      {kExitServiceSpecific, 0x20000999, 16},
  };
  std::set<int> seen;
  for (const Case& c : cases) {
    EXPECT_EQ(ExitStatusFor(c.win32, c.specific), c.status) << c.win32 << "/" << c.specific;
    EXPECT_TRUE(seen.insert(c.status).second);
  }
}

TEST(WriteLastExitRecord, RecordsTheFullPair) {
  const auto dir = std::filesystem::temp_directory_path() / ("nv.exit." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ExitRecordSetFolder("");
  EXPECT_EQ(WriteLastExitRecord(2, 0), -1) << "no folder: nowhere to write";
  ExitRecordSetFolder(dir.c_str());
  ASSERT_EQ(WriteLastExitRecord(kExitServiceSpecific, kExitCertificateUnusable), 0);
  std::ifstream in(dir / "last-exit");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "win32=1066 service_specific=0x20000443 status=13\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "last-exit.tmp"));
  ExitRecordSetFolder("");
  std::filesystem::remove_all(dir);
}
