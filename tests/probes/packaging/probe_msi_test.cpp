// The probe installer as msitools, gcab, cabextract, olefile and gsf read it:
// its tables and rows, the summary, the embedded cabinet and the installed
// files, fresh GUIDs per package, and the refusals of a missing or empty
// program. Installing it needs Windows Installer and is not tried here.
#include "probes/packaging/probe_msi.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "service/buffer/string_buffer.h"
#include "service/log/log.h"
#include "tests/probes/packaging/packaging_tools.h"
#include "tests/service/source_tree.h"

namespace {

using packtest::RunTool;
using packtest::tool_run_t;

const char* kConfig = "probeName=site-a\ncentral=198.51.100.7:23570\n";
const char* kCa = "-----BEGIN CERTIFICATE-----\nMIIBdzCCAR2gAwIBAgIUZ3Vlc3Mgd2hhdA==\n-----END CERTIFICATE-----\n";
const std::regex kGuid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");

std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    size_t tab = line.find('\t', from);
    out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
    if (tab == std::string::npos) return out;
    from = tab + 1;
  }
}

// A package written into a scratch folder with its inputs beside it.
struct package_t {
  packtest::CScratch scratch;
  std::string program;
  std::string msi;  // path
  int rc = -99;

  package_t(size_t programSize, const char* ca, int caLength) : program(Bytes(programSize, 7)) {
    const std::string programPath = scratch.Write("norvand", program);
    CStringBuffer out;
    rc = BuildProbeMsi(programPath.c_str(), kConfig, ca, caLength, "1.0.0", &out);
    msi = scratch.Write("probe.msi", std::string(out.Data() ? out.Data() : "", static_cast<size_t>(out.Length())));
  }
  tool_run_t Export(const std::string& table) const { return RunTool("msiinfo export " + msi + " " + table); }
};

const char* const kTables[] = {"AppSearch",  "Property",       "Directory",      "Component",  "Feature",
                               "FeatureComponents", "File",    "InstallExecuteSequence", "Media",
                               "ServiceControl", "ServiceInstall", "Signature", "DrLocator", "RegLocator",
                               "LaunchCondition", "Upgrade"};

class ProbeMsiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { big_ = new package_t(20u << 20, kCa, static_cast<int>(strlen(kCa))); }
  static void TearDownTestSuite() {
    delete big_;
    big_ = nullptr;
  }
  static package_t* big_;
};
package_t* ProbeMsiTest::big_ = nullptr;

TEST_F(ProbeMsiTest, TablesAreTheSixteenOfTheInstaller) {
  ASSERT_EQ(big_->rc, 0);
  const tool_run_t r = RunTool("msiinfo tables " + big_->msi);
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> names;
  for (const std::string& line : packtest::Lines(r.output))
    if (!line.empty() && line[0] != '_') names.push_back(line);  // msitools' own views begin with '_'
  EXPECT_EQ(names, std::vector<std::string>(std::begin(kTables), std::end(kTables))) << r.output;
}

TEST_F(ProbeMsiTest, ExportedRowsMatchTheGoldenTables) {
  const std::string size = std::to_string(big_->program.size());
  const std::string conf = std::to_string(strlen(kConfig)), ca = std::to_string(strlen(kCa));
  const char* upgrade = "{6C172F21-7A5C-4D1C-A822-93C1721B7A20}";
  // Each table: its three header lines, then its rows; "<guid>" stands for
  // a fresh GUID checked by form.
  const std::map<std::string, std::vector<std::string>> golden = {
      {"Property",
       {"Property\tValue", "s72\ts0", "Property\tProperty", "ALLUSERS\t1", "ARPNOMODIFY\t1", "Manufacturer\tNorvane",
        "ProductCode\t<guid>", "ProductLanguage\t1033", "ProductName\tNorvane Probe", "ProductVersion\t1.0.0",
        std::string("UpgradeCode\t") + upgrade,
        "SecureCustomProperties\tWIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED"}},
      {"Directory",
       {"Directory\tDirectory_Parent\tDefaultDir", "s72\tS72\ts255", "Directory\tDirectory",
        "APPDATADIR\tCommonAppDataFolder\tNORVAN~1|NorvaneProbe", "CommonAppDataFolder\tTARGETDIR\t.",
        "TARGETDIR\t\tSourceDir", "INSTALLDIR\tProgramFilesFolder\tNORVAN~1|NorvaneProbe",
        "ProgramFilesFolder\tTARGETDIR\t."}},
      {"Component",
       {"Component\tComponentId\tDirectory_\tAttributes\tCondition\tKeyPath", "s72\tS38\ts72\ti2\tS255\tS72",
        "Component\tComponent", "C_Data\t<guid>\tAPPDATADIR\t0\t\tF_Conf", "C_Exe\t<guid>\tINSTALLDIR\t0\t\tF_Exe"}},
      {"File",
       {"File\tComponent_\tFileName\tFileSize\tVersion\tLanguage\tAttributes\tSequence",
        "s72\ts72\ts255\ti4\tS72\tS20\tI2\ti2", "File\tFile",
        "F_Conf\tC_Data\tNORVAND.CNF|norvand.cnf\t" + conf + "\t\t\t512\t2",
        "F_Exe\tC_Exe\tNORVAN~1.EXE|NorvaneProbe.exe\t" + size + "\t\t\t512\t1",
        "F_Cert\tC_Data\tca.pem\t" + ca + "\t\t\t512\t3"}},
      {"Media",
       {"DiskId\tLastSequence\tDiskPrompt\tCabinet\tVolumeLabel\tSource", "i2\ti2\tS64\tS255\tS32\tS72",
        "Media\tDiskId", "1\t3\t\t#probe.cab\t\t"}},
      {"ServiceInstall",
       {"ServiceInstall\tName\tDisplayName\tServiceType\tStartType\tErrorControl\tLoadOrderGroup\tDependencies\t"
        "StartName\tPassword\tArguments\tComponent_\tDescription",
        "s72\ts255\tS255\ti4\ti4\ti4\tS255\tS255\tS255\tS255\tS255\ts72\tS255", "ServiceInstall\tServiceInstall",
        "SvcInst\tNorvaneProbe\tNorvane Probe\t16\t2\t1\t\t\t\t\t\tC_Exe\tNorvane remote monitoring probe"}},
      {"ServiceControl",
       {"ServiceControl\tName\tEvent\tArguments\tWait\tComponent_", "s72\ts255\ti2\tS255\tI2\ts72",
        "ServiceControl\tServiceControl", "SvcCtl\tNorvaneProbe\t161\t\t1\tC_Exe"}},
      {"LaunchCondition",
       {"Condition\tDescription", "s255\ts255", "LaunchCondition\tCondition",
        "Installed OR (NOT CENTRALCNF AND NOT CENTRALREG)\tA Norvane central server is installed on this machine "
        "(its configuration or its data-folder registry value was found). The remote probe cannot be installed on "
        "the central server - central already includes a built-in local probe. Install this probe on the site "
        "machine instead.",
        "NOT WIX_DOWNGRADE_DETECTED\tA newer version of Norvane Probe is already installed."}},
      {"Upgrade",
       {"UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\tActionProperty",
        "s38\tS20\tS20\tS255\ti4\tS255\ts72", "Upgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes",
        std::string(upgrade) + "\t\t1.0.0\t\t513\t\tWIX_UPGRADE_DETECTED",
        std::string(upgrade) + "\t1.0.0\t\t\t2\t\tWIX_DOWNGRADE_DETECTED"}},
  };
  ASSERT_EQ(big_->rc, 0);
  for (const auto& [table, want] : golden) {
    SCOPED_TRACE(table);
    const tool_run_t r = big_->Export(table);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> got = packtest::Lines(r.output);
    ASSERT_EQ(got.size(), want.size()) << r.output;
    for (size_t i = 0; i < want.size(); ++i) {
      const std::vector<std::string> g = Cells(got[i]), w = Cells(want[i]);
      ASSERT_EQ(g.size(), w.size()) << got[i];
      for (size_t c = 0; c < w.size(); ++c) {
        if (w[c] == "<guid>")
          EXPECT_TRUE(std::regex_match(g[c], kGuid)) << "row " << i << " cell " << c << ": " << g[c];
        else
          EXPECT_EQ(g[c], w[c]) << "row " << i << " cell " << c;
      }
    }
  }
}

TEST_F(ProbeMsiTest, SummaryNamesTheProbeAndThePackageCode) {
  const tool_run_t r = RunTool("msiinfo suminfo " + big_->msi);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Title: Installation Database\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Subject: Norvane Probe 1.0.0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Author: Norvane\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Template: Intel;1033\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Version: 200 "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Source: 2 "), std::string::npos) << r.output;
  std::smatch m;
  const std::regex rev("Revision number \\(UUID\\): (\\S+)");
  ASSERT_TRUE(std::regex_search(r.output, m, rev)) << r.output;
  const std::string revision = m[1];
  EXPECT_TRUE(std::regex_match(revision, kGuid)) << revision;
  const tool_run_t p = big_->Export("Property");
  EXPECT_EQ(p.output.find(revision), std::string::npos) << "the package code is not the ProductCode";
}

TEST_F(ProbeMsiTest, EmbeddedCabinetHoldsTheThreeFiles) {
  const tool_run_t s = RunTool("msiinfo streams " + big_->msi);
  ASSERT_EQ(s.status, 0) << s.output;
  const std::vector<std::string> streams = packtest::Lines(s.output);
  EXPECT_NE(std::find(streams.begin(), streams.end(), "probe.cab"), streams.end()) << s.output;

  const std::string cab = big_->scratch.Path("probe.cab");
  const tool_run_t x = RunTool("msiinfo extract " + big_->msi + " probe.cab > " + cab);
  ASSERT_EQ(x.status, 0) << x.output;
  const tool_run_t t = RunTool("cabextract -t " + cab);
  EXPECT_EQ(t.status, 0) << t.output;
  EXPECT_NE(t.output.find("All done, no errors."), std::string::npos) << t.output;
  const std::string dir = big_->scratch.Path("cab");
  const tool_run_t e = RunTool("cabextract -q -d " + dir + " " + cab);
  ASSERT_EQ(e.status, 0) << e.output;
  EXPECT_TRUE(packtest::ReadFileBytes(dir + "/F_Exe") == big_->program);
  EXPECT_EQ(packtest::ReadFileBytes(dir + "/F_Conf"), kConfig);
  EXPECT_EQ(packtest::ReadFileBytes(dir + "/F_Cert"), kCa);
  const tool_run_t l = RunTool("gcab -l " + cab);
  ASSERT_EQ(l.status, 0) << l.output;
  EXPECT_EQ(packtest::Lines(l.output).size(), 3u) << l.output;
}

TEST_F(ProbeMsiTest, MsiextractInstallsTheFilesUnderTheirNames) {
  const std::string dir = big_->scratch.Path("installed");
  const tool_run_t r = RunTool("mkdir -p " + dir + " && msiextract -C " + dir + " " + big_->msi);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(packtest::ReadFileBytes(dir + "/Program Files/NorvaneProbe/NorvaneProbe.exe") == big_->program)
      << r.output;
  EXPECT_EQ(packtest::ReadFileBytes(dir + "/NorvaneProbe/norvand.cnf"), kConfig) << r.output;
  EXPECT_EQ(packtest::ReadFileBytes(dir + "/NorvaneProbe/ca.pem"), kCa) << r.output;
}

TEST_F(ProbeMsiTest, CompoundFileReadersAcceptThePackage) {
  const tool_run_t ole = RunTool("/usr/bin/python3 " + nvtest::SourceFile("tests/probes/packaging/cfb_check.py") + " " + big_->msi);
  ASSERT_EQ(ole.status, 0) << ole.output;
  EXPECT_NE(ole.output.find("issues 0"), std::string::npos) << ole.output;
  size_t streams = 0;
  for (const std::string& line : packtest::Lines(ole.output)) streams += line.rfind("stream ", 0) == 0;
  EXPECT_EQ(streams, 1u + 4u + 16u + 1u);  // summary, pool and system tables, the tables, the cabinet
  const tool_run_t gsf = RunTool("gsf list " + big_->msi);
  ASSERT_EQ(gsf.status, 0) << gsf.output;
}

// Every cell of every table of a package, with the summary's revision.
std::vector<std::string> AllCells(const package_t& p) {
  std::vector<std::string> out;
  for (const char* t : kTables) {
    const tool_run_t r = p.Export(t);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const std::string& line : packtest::Lines(r.output))
      for (const std::string& cell : Cells(line)) out.push_back(std::string(t) + ":" + cell);
  }
  const tool_run_t s = RunTool("msiinfo suminfo " + p.msi);
  for (const std::string& line : packtest::Lines(s.output)) out.push_back("suminfo:" + line);
  return out;
}

TEST(ProbeMsi, TwoPackagesDifferOnlyInTheirFreshGuids) {
  const package_t a(5000, kCa, static_cast<int>(strlen(kCa))), b(5000, kCa, static_cast<int>(strlen(kCa)));
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  const std::vector<std::string> ca = AllCells(a), cb = AllCells(b);
  ASSERT_EQ(ca.size(), cb.size());
  std::vector<std::string> differing;
  std::set<std::string> guidsA, guidsB;
  for (size_t i = 0; i < ca.size(); ++i) {
    if (ca[i] == cb[i]) continue;
    differing.push_back(ca[i].substr(0, ca[i].find(':')));
    std::smatch m;
    if (std::regex_search(ca[i], m, kGuid)) guidsA.insert(m.str());
    if (std::regex_search(cb[i], m, kGuid)) guidsB.insert(m.str());
  }
  // ProductCode, both component ids and the package code.
  EXPECT_EQ(differing, (std::vector<std::string>{"Property", "Component", "Component", "suminfo"}));
  EXPECT_EQ(guidsA.size(), 4u);
  EXPECT_EQ(guidsB.size(), 4u);
  for (const std::string& g : guidsA) EXPECT_EQ(guidsB.count(g), 0u) << g;
}

TEST(ProbeMsi, NoCertificateGivesAnEmptyCaFile) {
  for (int length : {0, -5}) {
    SCOPED_TRACE(length);
    const package_t p(3000, length ? kCa : nullptr, length);
    ASSERT_EQ(p.rc, 0);
    const tool_run_t f = p.Export("File");
    EXPECT_NE(f.output.find("F_Cert\tC_Data\tca.pem\t0\t\t\t512\t3"), std::string::npos) << f.output;
    const std::string dir = p.scratch.Path("installed");
    const tool_run_t r = RunTool("mkdir -p " + dir + " && msiextract -C " + dir + " " + p.msi);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir + "/NorvaneProbe/ca.pem")) << r.output;
    EXPECT_EQ(packtest::ReadFileBytes(dir + "/NorvaneProbe/ca.pem"), "");
    EXPECT_EQ(packtest::ReadFileBytes(dir + "/NorvaneProbe/norvand.cnf"), kConfig);
  }
}

TEST(ProbeMsi, MissingOrEmptyProgramWritesNothing) {
  packtest::CScratch scratch;
  const std::string empty = scratch.Write("empty", "");
  const std::string missing = scratch.Path("missing");
  for (const char* path : {empty.c_str(), missing.c_str(), "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path ? path : "(null)");
    CStringBuffer out;
    out.Assign("old", 3);
    EXPECT_EQ(BuildProbeMsi(path, kConfig, kCa, 10, "1.0.0", &out), -1);
    EXPECT_EQ(out.Length(), 0);
  }
  EXPECT_EQ(BuildProbeMsi(empty.c_str(), kConfig, kCa, 10, "1.0.0", nullptr), -1);
}

// Makes getrandom fail with ENOSYS in this process from now on.
bool DenyGetrandom() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST(ProbeMsi, NoRandomBytesWritesNoPackage) {
  packtest::CScratch scratch;
  const std::string program = scratch.Write("norvand", Bytes(3000, 1));
  const std::string log = scratch.Path("log");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child alone loses its random source.
    if (!DenyGetrandom() || LogOpen(log.c_str(), 0, 0) != 0) _exit(3);
    CStringBuffer out;
    out.Assign("old", 3);
    const int rc = BuildProbeMsi(program.c_str(), kConfig, kCa, 10, "1.0.0", &out);
    LogClose();
    _exit(rc == -1 && out.Length() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(packtest::ReadFileBytes(log).find("[probes] probe MSI not assembled: no random bytes for its GUIDs"),
            std::string::npos)
      << packtest::ReadFileBytes(log);
}

TEST(MsiGuidText, VersionFourUpperCaseInBraces) {
  std::string a, b;
  ASSERT_EQ(MsiGuidText(&a), 0);
  ASSERT_EQ(MsiGuidText(&b), 0);
  EXPECT_TRUE(std::regex_match(a, kGuid)) << a;
  EXPECT_NE(a, b);
}

TEST(ReadWholeFile, ReadsEveryByteOrFails) {
  packtest::CScratch scratch;
  const std::string bytes = Bytes(200000, 3);
  CStringBuffer out;
  ASSERT_EQ(ReadWholeFile(scratch.Write("f", bytes).c_str(), &out), 0);
  EXPECT_TRUE(std::string(out.Data(), static_cast<size_t>(out.Length())) == bytes);
  EXPECT_EQ(ReadWholeFile(scratch.Path("none").c_str(), &out), -1);
  EXPECT_EQ(out.Length(), 0);
  EXPECT_EQ(ReadWholeFile(scratch.Dir().c_str(), &out), -1);  // a folder
}

}  // namespace
