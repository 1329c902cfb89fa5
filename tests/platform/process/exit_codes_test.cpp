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

// Every pair the writer writes reads back whole; a record of another
// layout, or whose status does not fit its pair, is refused.
TEST(ReadLastExitRecord, ReadsWhatTheWriterWritesAndRefusesTheRest) {
  const auto dir = std::filesystem::temp_directory_path() / ("nv.exit.read." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  nv_last_exit_t rec;
  EXPECT_EQ(-1, ReadLastExitRecord(dir.c_str(), &rec)) << "missing";
  ExitRecordSetFolder(dir.c_str());
  const uint32_t pairs[][2] = {{0, 0},
                               {kExitFileNotFound, 0},
                               {kExitDatabaseNotConfirmed, 0},
                               {kExitDatabaseUnreachable, 0},
                               {kExitServiceSpecific, kExitCertificateUnusable},
                               {kExitServiceSpecific, kExitStopOverrun},
                               {kExitServiceSpecific, kExitWebServerFailed},
                               {kExitServiceSpecific, 5},
                               {13, 0},
                               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& p : pairs) {
    ASSERT_EQ(0, WriteLastExitRecord(p[0], p[1]));
    ASSERT_EQ(0, ReadLastExitRecord(dir.c_str(), &rec)) << p[0];
    EXPECT_EQ(p[0], rec.win32);
    EXPECT_EQ(p[1], rec.specific);
    EXPECT_EQ(ExitStatusFor(p[0], p[1]), rec.status);
    EXPECT_GT(rec.writtenAt, 0);
  }
  ExitRecordSetFolder("");
  for (const char* garbled : {"", "win32=4313 service_specific=0x00000000 status=11\n",
                              "win32=4313 service_specific=0x00000000 status=12", "win32=x service_specific=0x0 status=15\n",
                              "win32=4313 service_specific=0x00000000 status=12\nmore\n", "status=12\n"}) {
    std::ofstream(dir / "last-exit", std::ios::trunc) << garbled;
    EXPECT_EQ(-1, ReadLastExitRecord(dir.c_str(), &rec)) << garbled;
  }
  std::filesystem::remove_all(dir);
}

TEST(ExitPairFor, StatusesOfOnePairGiveItBack) {
  for (int status : {0, 10, 11, 12, 13, 14, 17}) {
    uint32_t w = 99, s = 99;
    ASSERT_TRUE(ExitPairFor(status, &w, &s)) << status;
    EXPECT_EQ(status, ExitStatusFor(w, s));
  }
  uint32_t w, s;
  EXPECT_FALSE(ExitPairFor(15, &w, &s));
  EXPECT_FALSE(ExitPairFor(16, &w, &s));
  EXPECT_FALSE(ExitPairFor(1, &w, &s));
}
