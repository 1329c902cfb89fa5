// Crash reports folder upkeep on real folders: adoption of incoming dumps,
// vetting of links and descriptors, reaping to 20 groups, bounded tree
// removal and the move from the older folder layout.
#include "service/crash/crash_upkeep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "service/crash/crash_descriptor.h"
#include "service/crash/crash_minidump.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A minidump with a header time and, when asked, an exception stream.
std::string MakeDump(uint32_t time, bool withException, uint32_t code = 0xC0000005u) {
  std::string d(32, '\0');
  memcpy(d.data(), "MDMP", 4);
  Put32(d, 4, 0x0001A793u);
  Put32(d, 8, withException ? 2 : 1);
  Put32(d, 12, 32);
  Put32(d, 20, time);
  std::string dir(24, '\0');
  Put32(dir, 0, 3);  // a thread list first, skipped
  Put32(dir, 4, 4);
  Put32(dir, 8, 0);
  Put32(dir, 12, 6);
  Put32(dir, 16, 168);
  Put32(dir, 20, 32 + 24);
  d += dir;
  if (withException) {
    std::string rec(168, '\0');
    Put32(rec, 0, 4242);
    Put32(rec, 8, code);
    Put32(rec, 24, 0x1234abcdu);
    Put32(rec, 28, 0x7ff0u);
    d += rec;
  }
  return d;
}

class CrashUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("nvupkeep." + std::to_string(getpid()) + "." +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    reports_ = base_ / "crashreports";
    fs::create_directories(reports_ / "wer");
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    out_ += testing::internal::GetCapturedStdout();
    fs::remove_all(base_);
  }
  std::string Printed() {
    out_ += testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return out_;
  }
  void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::vector<std::string> ReportFolders() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(reports_)) {
      if (e.is_directory() && !IsReservedReportEntry(e.path().filename().string())) {
        out.push_back(e.path().filename().string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path base_, reports_;
  std::string out_;
};

TEST(CrashDescriptorTest, ForeignFileNamesAreRefused) {
  struct Case {
    const char* text;
    bool refused;
  } cases[] = {
      {"<FileItem name=\"crashdump.dmp\"/>", false},
      {"<FileItem name=\"..\\..\\windows\\x.dll\"/>", true},
      {"<FileItem name=\"../../etc/shadow\"/>", true},
      {"<FileItem name=\"C:x.dmp\"/>", true},
      {"<FileItem name=\"a/b\"/>", true},
      {"<FileItem name=\"\"/>", true},
      {"<FileItem name='..'/>", true},
      {"<FileItem name = \".\" />", true},
      {"<FileItem\tname=\"a&amp;b\"/>", true},
      {"<FileItem filename=\"../x\"/>", false},   // not an attribute called name
      {"<FileItem name=\"ok.txt\"/><F name=\"unclosed", false},
      {"<FileItem name=\"ok\"/>\n<FileItem name=\"../x\"/>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(DescriptorNamesForeignFile(c.text), c.refused) << c.text;
}

TEST(CrashDescriptorTest, XmlEscapingAndDumpNames) {
  EXPECT_EQ(XmlEscapeText("a&b<c>\"d'\te\x01\nf"), "a&amp;b&lt;c&gt;&quot;d&apos;\te  f");
  struct Case {
    const char* name;
    const char* image;
    const char* pid;
  } cases[] = {
      {"norvand.4711.dmp", "norvand", "4711"},
      {"other.12345678901.dmp", "other", ""},
      {"app.exe.42.dmp", "app.exe", "42"},
      {"single.dmp", "single", ""},
      {"x.abc.dmp", "x", ""},
  };
  for (const Case& c : cases) {
    std::string image, pid;
    ParseWerDumpName(c.name, &image, &pid);
    EXPECT_EQ(image, c.image) << c.name;
    EXPECT_EQ(pid, c.pid) << c.name;
  }
}

TEST_F(CrashUpkeepTest, MinidumpSummaryReadsHeaderAndException) {
  Write(base_ / "with.dmp", MakeDump(1700000000, true));
  Write(base_ / "without.dmp", MakeDump(1700000000, false));
  Write(base_ / "bad.dmp", std::string("MDMQ") + std::string(40, '\0'));
  Write(base_ / "short.dmp", "MDMP");
  MinidumpSummary s;
  ASSERT_EQ(ReadMinidumpSummary((base_ / "with.dmp").string(), &s), 0);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.threadId, 4242u);
  EXPECT_EQ(s.exceptionCode, 0xC0000005u);
  EXPECT_EQ(s.exceptionAddress, 0x7ff01234abcdull);
  EXPECT_EQ(s.dumpTime, 1700000000u);
  ASSERT_EQ(ReadMinidumpSummary((base_ / "without.dmp").string(), &s), 0);
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(ReadMinidumpSummary((base_ / "bad.dmp").string(), &s), -1);
  EXPECT_EQ(ReadMinidumpSummary((base_ / "short.dmp").string(), &s), -1);
  EXPECT_EQ(ReadMinidumpSummary((base_ / "absent.dmp").string(), &s), -1);
}

TEST_F(CrashUpkeepTest, AdoptedDumpsBecomeReportFolders) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string own(exe, static_cast<size_t>(n));
  const std::string ownName = fs::path(own).filename().string();
  Write(reports_ / "wer" / (ownName + ".4711.dmp"), MakeDump(1700000000, true));
  ASSERT_EQ(AdoptWerDumps(reports_.string()), 1);
  std::vector<std::string> folders = ReportFolders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path report = reports_ / folders[0];
  EXPECT_TRUE(fs::is_regular_file(report / "crashdump.dmp"));
  EXPECT_FALSE(fs::exists(reports_ / "wer" / (ownName + ".4711.dmp")));
  const std::string d = Slurp(report / "crashrpt.xml");
  EXPECT_EQ(d.rfind("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CrashRpt version=\"1402\">\n", 0), 0u);
  for (const std::string& want : {
           "  <CrashGUID>" + folders[0] + "</CrashGUID>\n", "  <ImageName>" + own + "</ImageName>\n",
           std::string("  <SystemTimeUTC>2023-11-14T22:13:20Z</SystemTimeUTC>\n"),
           std::string("  <ExceptionAddress>0x7ff01234abcd</ExceptionAddress>\n"),
           std::string("  <ExceptionCode>-1073741819</ExceptionCode>\n"),
           "    <Prop name=\"WerFile\" value=\"" + ownName + ".4711.dmp\"/>\n",
           std::string("    <Prop name=\"WerPid\" value=\"4711\"/>\n"),
           std::string("    <Prop name=\"WerTid\" value=\"4242\"/>\n"),
           std::string("    <Prop name=\"AdoptedFrom\" value=\"WindowsErrorReporting\"/>\n")}) {
    EXPECT_NE(d.find(want), std::string::npos) << want << "\n" << d;
  }
  EXPECT_FALSE(DescriptorNamesForeignFile(d));
  struct stat st;
  ASSERT_EQ(stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_NE(Printed().find("(with exception detail)"), std::string::npos);

  // Another program, no exception stream, an 11-digit id part.
  fs::remove_all(report);
  Write(reports_ / "wer" / "other.12345678901.dmp", MakeDump(0, false));
  ASSERT_EQ(AdoptWerDumps(reports_.string()), 1);
  folders = ReportFolders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string d2 = Slurp(reports_ / folders[0] / "crashrpt.xml");
  EXPECT_NE(d2.find("  <ImageName>other</ImageName>\n"), std::string::npos);
  EXPECT_EQ(d2.find("Exception"), std::string::npos);
  EXPECT_EQ(d2.find("WerTid"), std::string::npos);
  EXPECT_EQ(d2.find("WerPid"), std::string::npos);
  EXPECT_NE(d2.find("<SystemTimeUTC>"), std::string::npos);  // the file's own time
  EXPECT_NE(Printed().find("(without exception detail)"), std::string::npos);
}

TEST_F(CrashUpkeepTest, AdoptionTakesAtMost256DumpsAStart) {
  for (int i = 0; i < 300; ++i) Write(reports_ / "wer" / ("app." + std::to_string(i) + ".dmp"), "not a dump");
  Write(reports_ / "wer" / "notes.txt", "left alone");
  EXPECT_EQ(AdoptWerDumps(reports_.string()), 256);
  EXPECT_EQ(AdoptWerDumps(reports_.string()), 44);
  EXPECT_EQ(AdoptWerDumps(reports_.string()), 0);
  EXPECT_EQ(ReportFolders().size(), 300u);
  EXPECT_TRUE(fs::exists(reports_ / "wer" / "notes.txt"));
}

TEST_F(CrashUpkeepTest, LinkedWerFolderIsLeftAlone) {
  fs::remove_all(reports_ / "wer");
  Write(base_ / "elsewhere" / "app.1.dmp", MakeDump(1, true));
  fs::create_directory_symlink(base_ / "elsewhere", reports_ / "wer");
  EXPECT_EQ(AdoptWerDumps(reports_.string()), 0);
  EXPECT_TRUE(fs::exists(base_ / "elsewhere" / "app.1.dmp"));
  EXPECT_NE(Printed().find("is a reparse point - not adopting"), std::string::npos);
}

TEST_F(CrashUpkeepTest, VettingRemovesLinksAndRejectsForeignDescriptors) {
  Write(base_ / "target" / "keep.txt", "target stays");
  fs::create_directory_symlink(base_ / "target", reports_ / "linked");
  Write(reports_ / "good" / "crashrpt.xml", "<FileItem name=\"crashdump.dmp\"/>");
  Write(reports_ / "bad" / "crashrpt.xml", "<FileItem name=\"..\\..\\secret\"/>");
  Write(reports_ / "bad" / "crashrpt.xml.rejected", "older");
  EXPECT_EQ(VetReportFolders(reports_.string()), 2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(reports_ / "linked")));
  EXPECT_EQ(Slurp(base_ / "target" / "keep.txt"), "target stays");
  EXPECT_TRUE(fs::exists(reports_ / "good" / "crashrpt.xml"));
  EXPECT_FALSE(fs::exists(reports_ / "bad" / "crashrpt.xml"));
  EXPECT_EQ(Slurp(reports_ / "bad" / "crashrpt.xml.rejected"), "<FileItem name=\"..\\..\\secret\"/>");
  const std::string printed = Printed();
  EXPECT_NE(printed.find("removing the link"), std::string::npos);
  EXPECT_NE(printed.find("crashrpt: report bad has a descriptor naming a file outside its own folder"),
            std::string::npos);
}

TEST_F(CrashUpkeepTest, ReapingKeepsTheTwentyNewestGroups) {
  // 25 groups, named against their age so that the order comes from the
  // descriptor times; two share a time and are ordered by name.
  for (int i = 0; i < 25; ++i) {
    char name[16], time[32];
    snprintf(name, sizeof name, "r%02d", 24 - i);
    snprintf(time, sizeof time, "2024-02-%02dT00:00:00Z", i == 1 ? 1 : i + 1);
    Write(reports_ / name / "crashrpt.xml", std::string("<SystemTimeUTC>") + time + "</SystemTimeUTC>");
    Write(reports_ / (std::string(name) + ".zip"), "archive");
  }
  Write(reports_ / "r99x.zip", "another stem, kept");
  Write(reports_ / ".hidden", "no stem: never a group");
  Write(reports_ / "~CrashRpt.ini", "reserved");
  // r99x is a 26th group without descriptor: its file time is the newest.
  EXPECT_EQ(ReapOldReportGroups(reports_.string()), 6);
  for (const char* gone : {"r24", "r23", "r22", "r21", "r20", "r19"}) {
    EXPECT_FALSE(fs::exists(reports_ / gone)) << gone;
    EXPECT_FALSE(fs::exists(reports_ / (std::string(gone) + ".zip"))) << gone;
  }
  EXPECT_TRUE(fs::exists(reports_ / "r18"));
  EXPECT_TRUE(fs::exists(reports_ / "r18.zip"));
  EXPECT_TRUE(fs::exists(reports_ / "r99x.zip"));
  EXPECT_TRUE(fs::exists(reports_ / ".hidden"));
  EXPECT_TRUE(fs::exists(reports_ / "~CrashRpt.ini"));
  EXPECT_NE(Printed().find("crashrpt: reaped 6 old report groups (keeping 20)\n"), std::string::npos);
  EXPECT_EQ(ReapOldReportGroups(reports_.string()), 0);
}

TEST_F(CrashUpkeepTest, TreeRemovalStopsBelowEightLevels) {
  fs::path deep = reports_ / "g1";
  for (int i = 0; i < 10; ++i) deep /= "d" + std::to_string(i);
  Write(deep / "f.txt", "bottom");
  Write(reports_ / "g1" / "top.txt", "top");
  fs::create_directory_symlink(base_, reports_ / "g1" / "up");
  EXPECT_EQ(RemoveReportTree((reports_ / "g1").string(), 0), -1);
  EXPECT_TRUE(fs::exists(reports_ / "g1"));
  EXPECT_FALSE(fs::exists(reports_ / "g1" / "top.txt"));
  EXPECT_TRUE(fs::exists(deep / "f.txt"));
  EXPECT_TRUE(fs::exists(base_));  // the link was removed, not followed

  Write(reports_ / "g2" / "a" / "b" / "c.txt", "x");
  EXPECT_EQ(RemoveReportTree((reports_ / "g2").string(), 0), 0);
  EXPECT_FALSE(fs::exists(reports_ / "g2"));
}

TEST_F(CrashUpkeepTest, LegacyFolderMovesWholeOrMerges) {
  fs::remove_all(reports_);
  Write(base_ / "crashrpt" / "r1" / "crashrpt.xml", "one");
  EXPECT_EQ(MigrateLegacyReports(base_.string()), 1);
  EXPECT_TRUE(fs::exists(reports_ / "r1" / "crashrpt.xml"));
  EXPECT_FALSE(fs::exists(base_ / "crashrpt"));
  EXPECT_EQ(MigrateLegacyReports(base_.string()), -1);  // nothing to do

  Write(base_ / "crashrpt" / "wer" / "a.1.dmp", "new dump");
  Write(base_ / "crashrpt" / "r1" / "crashrpt.xml", "clash");
  Write(base_ / "crashrpt" / "r2" / "crashrpt.xml", "two");
  Write(base_ / "crashrpt" / "r2.zip", "two's archive");
  Write(base_ / "crashrpt" / "r3.zip", "a lone file");
  Write(base_ / "crashrpt" / "~CrashRpt.ini", "settings");
  Write(base_ / "crashrpt" / "Logs" / "kit.log", "log");
  EXPECT_EQ(MigrateLegacyReports(base_.string()), 1);
  EXPECT_EQ(Slurp(reports_ / "wer" / "a.1.dmp"), "new dump");
  EXPECT_EQ(Slurp(reports_ / "r1" / "crashrpt.xml"), "one");
  EXPECT_EQ(Slurp(reports_ / "r2" / "crashrpt.xml"), "two");
  EXPECT_TRUE(fs::exists(reports_ / "r2.zip"));
  EXPECT_TRUE(fs::exists(reports_ / "r3.zip"));
  EXPECT_TRUE(fs::exists(reports_ / "~CrashRpt.ini"));
  EXPECT_FALSE(fs::exists(base_ / "crashrpt" / "Logs"));
  EXPECT_TRUE(fs::exists(base_ / "crashrpt" / "r1"));  // left in place: the folder stays
  const std::string printed = Printed();
  EXPECT_NE(printed.find("crashrpt: legacy group r1 already exists in"), std::string::npos);
  EXPECT_NE(printed.find("crashrpt: moved 1 legacy group out of"), std::string::npos);
}

}  // namespace
