// Uploads of MIB texts and ZIP archives into a real folder: safe names,
// free names, duplicates by content, refusals with their reasons, archives
// made by zip(1) of the Debian MIB set, and the compile that follows.
#include "mibs/upload/mib_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mibs/compile/mib_compiler.h"
#include "tests/service/source_tree.h"

namespace {

namespace fs = std::filesystem;

const char kIfMib[] =
    "IF-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS mib-2 FROM SNMPv2-SMI;\n"
    "interfaces OBJECT IDENTIFIER ::= { mib-2 2 }\n"
    "END\n";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class MibUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("nv.mibup." + std::to_string(getpid()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "mib-local");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Folder() const { return (dir_ / "mib-local").string(); }
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "mib-local")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int Upload(const std::string& bytes, const char* name) {
    return MibUpload(bytes.data(), bytes.size(), name, Folder(), &stored_, &report_);
  }
  // The Debian MIB set zipped with the given flags; empty when it is missing.
  std::string DebianZip(const std::string& flags) {
    const std::string set = nvtest::SourceFile("third_party/mibs");
    if (!fs::is_directory(set)) return {};
    fs::path zip = dir_ / "set.zip";
    fs::remove(zip);
    std::string cmd = "cd '" + set + "' && zip -q " + flags + " '" + zip.string() + "' . >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return {};
    return Slurp(zip);
  }

  fs::path dir_;
  std::vector<std::string> stored_;
  MibUploadReport report_;
};

TEST(MibUploadNames, SafeAndNumberedNames) {
  struct {
    const char* in;
    const char* safe;
  } safe[] = {{"../../x y.mib", "x_y.mib"}, {"a/b/", "mib"},        {"IF-MIB", "IF-MIB"},
              {"..", "mib"},                {"", "mib"},            {"C:\\mibs\\A.mib", "A.mib"},
              {"caf\xc3\xa9.mib", "caf__.mib"}, {"x;rm -rf.mib", "x_rm_-rf.mib"}};
  for (const auto& c : safe) EXPECT_EQ(c.safe, MibUploadSafeName(c.in)) << c.in;
  EXPECT_EQ("MY-MIB_1.txt", MibNumberedName("MY-MIB.txt", 1));
  EXPECT_EQ(".mib_1", MibNumberedName(".mib", 1));
  EXPECT_EQ("NOEXT_2", MibNumberedName("NOEXT", 2));
  EXPECT_EQ("a.b_3.c", MibNumberedName("a.b.c", 3));
}

TEST_F(MibUploadTest, TextIsStoredOnceUnderASafeFreeNameWithPrivateMode) {
  EXPECT_EQ(1, Upload(kIfMib, "../../x y.mib"));
  EXPECT_EQ(std::vector<std::string>{"x_y.mib"}, stored_);
  EXPECT_EQ(std::vector<std::string>{"IF-MIB"}, report_.storedModules);
  struct stat st;
  ASSERT_EQ(0, stat((dir_ / "mib-local" / "x_y.mib").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(kIfMib, Slurp(dir_ / "mib-local" / "x_y.mib"));

  // The same text again under any name: a duplicate, nothing written.
  EXPECT_EQ(0, Upload(kIfMib, "other.mib"));
  EXPECT_EQ(1, report_.duplicates);
  EXPECT_EQ(std::vector<std::string>{"other.mib"}, report_.duplicateFiles);

  // Different texts under a taken name get the next free names.
  for (int i = 1; i <= 3; ++i) {
    std::string text = std::string(kIfMib) + "-- revision " + std::to_string(i) + "\n";
    EXPECT_EQ(1, Upload(text, "IF-MIB.txt"));
  }
  EXPECT_EQ((std::vector<std::string>{"IF-MIB.txt", "IF-MIB_1.txt", "IF-MIB_2.txt", "x_y.mib"}), FolderNames());
  EXPECT_EQ(4, report_.stored);
  EXPECT_EQ(0, report_.rejected);
}

TEST_F(MibUploadTest, AFileOrLinkAlreadyAtTheNameIsNeverWrittenThrough) {
  fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, dir_ / "mib-local" / "IF-MIB.txt");
  EXPECT_EQ(1, Upload(kIfMib, "IF-MIB.txt"));
  EXPECT_EQ(std::vector<std::string>{"IF-MIB_1.txt"}, stored_);
  EXPECT_EQ("keep", Slurp(outside));
}

TEST_F(MibUploadTest, RefusalsCarryTheirReasons) {
  struct {
    std::string bytes;
    const char* name;
    const char* reason;
  } cases[] = {
      {std::string("A DEFINITIONS ::= BEGIN\n\0x\nEND\n", 30), "bin.mib", "binary, not MIB text"},
      {"PK\x03\x04", "four.mib",
       "no MIB definitions in it (no \"<NAME> DEFINITIONS ::= BEGIN\" and no object definitions)"},
      {"PK\x01\x02 not an archive", "third.mib",
       "no MIB definitions in it (no \"<NAME> DEFINITIONS ::= BEGIN\" and no object definitions)"},
      {"just some words\n", nullptr,
       "no MIB definitions in it (no \"<NAME> DEFINITIONS ::= BEGIN\" and no object definitions)"},
      {"PK\x05\x06" + std::string(18, '\0'), "empty.zip", "the ZIP archive holds no file"},
      {"PK\x03\x04 garbage, no end record", "bad.zip", "not a readable ZIP archive"},
      {"PK\x03\x04 garbage, no end record", nullptr, "not a readable ZIP archive"},
  };
  const char* names[] = {"bin.mib", "four.mib", "third.mib", "uploaded.mib", "empty.zip", "bad.zip", "uploaded.zip"};
  for (const auto& c : cases) EXPECT_EQ(0, Upload(c.bytes, c.name));
  ASSERT_EQ(7, report_.rejected);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(names[i], report_.rejectedFiles[i]);
    EXPECT_EQ(cases[i].reason, report_.rejectedReasons[i]);
  }
  EXPECT_EQ(0, MibUpload(nullptr, 0, "none.mib", Folder(), nullptr, &report_));
  EXPECT_EQ("empty", report_.rejectedReasons.back());
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(MibUploadTest, TextWithoutAModuleHeaderIsStoredWithANote) {
  std::string text = "myObject OBJECT IDENTIFIER ::= { enterprises 99999 }\n";
  EXPECT_EQ(1, Upload(text, "loose.mib"));
  ASSERT_EQ(1u, report_.storedModules.size());
  EXPECT_EQ("", report_.storedModules[0]);
  ASSERT_EQ(1u, report_.notes.size());
  EXPECT_EQ("loose.mib: stored without a module header (no \"<NAME> DEFINITIONS ::= BEGIN\"), so its objects belong "
            "to no module",
            report_.notes[0]);
}

TEST_F(MibUploadTest, ZipOfTwoIdenticalFilesStoresTheFirst) {
  fs::create_directories(dir_ / "z");
  std::ofstream(dir_ / "z" / "A.mib") << kIfMib;
  std::ofstream(dir_ / "z" / "B.mib") << kIfMib;
  ASSERT_EQ(0, system(("cd '" + (dir_ / "z").string() + "' && zip -q ../two.zip A.mib B.mib").c_str()));
  EXPECT_EQ(1, Upload(Slurp(dir_ / "two.zip"), "two.zip"));
  EXPECT_EQ(std::vector<std::string>{"A.mib"}, stored_);
  EXPECT_EQ(std::vector<std::string>{"B.mib"}, report_.duplicateFiles);
}

TEST_F(MibUploadTest, DebianSetAsDeflatedAndStoredZipThenAgainAndCompiled) {
  std::string deflated = DebianZip("-r");
  ASSERT_FALSE(deflated.empty()) << "third_party/mibs is missing (scripts/prepare.d/mibs.sh)";
  int stored = Upload(deflated, "set.zip");
  EXPECT_GT(stored, 30);
  EXPECT_EQ(0, report_.rejected) << (report_.rejectedFiles.empty() ? "" : report_.rejectedFiles[0] + ": " + report_.rejectedReasons[0]);
  size_t files = FolderNames().size();
  EXPECT_EQ(static_cast<size_t>(stored), files);

  // The same set stored (zip -0) and deflated again: every file a duplicate.
  MibUploadReport again;
  std::string plain = DebianZip("-r -0");
  EXPECT_EQ(0, MibUpload(plain.data(), plain.size(), "set0.zip", Folder(), nullptr, &again));
  EXPECT_EQ(stored, again.duplicates);
  EXPECT_EQ(0, again.stored);
  EXPECT_EQ(files, FolderNames().size());

  std::string store = (dir_ / "miblocal.db").string();
  ASSERT_GT(CompileMibStore(store.c_str(), Folder().c_str(), nullptr, nullptr), 0);
  std::vector<MibModuleCount> counts;
  MibModuleCounts(store.c_str(), &counts);
  ASSERT_GT(counts.size(), 30u);
  for (size_t i = 1; i < counts.size(); ++i) {
    EXPECT_TRUE(counts[i - 1].objects > counts[i].objects ||
                (counts[i - 1].objects == counts[i].objects && counts[i - 1].module <= counts[i].module));
  }
  bool mib2 = false;
  for (const auto& c : counts) mib2 = mib2 || (c.module == "RFC1213-MIB" && c.objects > 100);
  EXPECT_TRUE(mib2);
  std::vector<MibModuleCount> none;
  MibModuleCounts((dir_ / "missing.db").c_str(), &none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
