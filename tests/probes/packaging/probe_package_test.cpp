// The probe package builders: the Host header table, the download name, the
// configuration text parsed back by the configuration reader (with no file
// written anywhere while it is built), the Linux README, the manual zip as
// unzip, zipinfo and python read it, and the bundle with its edge cases
// (sizes, an installer that grows or shrinks while read, a file changed
// under the reader).
#include "probes/packaging/probe_package.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "probes/packaging/zip_writer.h"
#include "service/buffer/string_buffer.h"
#include "service/config/config.h"
#include "tests/probes/packaging/zip_check.h"

namespace {

using packtest::Le16;
using packtest::Le32;
using packtest::RunTool;

const std::string kCa = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
const std::string kSecret(64, 'a');


TEST(ProbePackage, HostHeaderIsValidatedBeforeItNamesTheCentral) {
  const struct {
    const char* header;
    const char* host;
  } rows[] = {
      {"10.0.0.5:8443", "10.0.0.5"},
      {"[fe80::1]:8443", "[fe80::1]"},
      {"[fe80::1]", "[fe80::1]"},
      {"[fd00::1]:8080", "[fd00::1]"},
      {"[fe80::1%25eth0]:8443", "[fe80::1%25eth0]"},
      {"[fe80::1%veth_p1]", "[fe80::1%veth_p1]"},
      {"[fe80::1%]:80", ""},
      {"[fe80::1%eth0/x]", ""},
      {"[fe80::1%0123456789abcdef]", ""},
      {"fe80::1", "fe80::1"},
      {"central.example-site.test", "central.example-site.test"},
      {"central:443", "central"},
      {"a\x0fmode=central", ""},
      {"x=y", ""},
      {"", ""},
      {"probe central", ""},
      {"host:", ""},
      {"host:99999", ""},
      {"host:80x", ""},
      {"[fe80::1", ""},
      {"[zz::1]:80", ""},
      {"[fe80::1]x", ""},
      {"a:b:c=d", ""},
      {"host\r\n", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.host, HostFromHostHeader(r.header)) << r.header;
  EXPECT_EQ("", HostFromHostHeader(nullptr));
  EXPECT_EQ(std::string(253, 'n'), HostFromHostHeader(std::string(253, 'n').c_str()));
  EXPECT_EQ("", HostFromHostHeader(std::string(254, 'n').c_str()));
  EXPECT_EQ("", HostFromHostHeader((std::string(254, 'n') + ":80").c_str()));
}

TEST(ProbePackage, ZipNameKeepsOnlyNameBytes) {
  EXPECT_EQ("Norvane-Probe-probe_central.zip", ProbeZipName("probe central"));
  EXPECT_EQ("Norvane-Probe-server.zip", ProbeZipName(""));
  EXPECT_EQ("Norvane-Probe-10.0.0.5.zip", ProbeZipName("10.0.0.5"));
  EXPECT_EQ("Norvane-Probe-_fe80__1_.zip", ProbeZipName("[fe80::1]"));
}

TEST(ProbePackage, TheConfigurationKeepsAnIpv6AddressWithoutBracketsAndALinkLocalOneWithItsZone) {
  EXPECT_EQ("fd00::1", ProbeConfigHost("[fd00::1]"));
  EXPECT_EQ("fe80::1%eth0", ProbeConfigHost("[fe80::1%25eth0]"));
  EXPECT_EQ("fe80::1%eth0", ProbeConfigHost("[fe80::1%eth0]"));
  EXPECT_EQ("fe80::1", ProbeConfigHost("fe80::1"));
  EXPECT_EQ("central.example", ProbeConfigHost("central.example"));
  std::string text;
  ASSERT_EQ(0, PackageProbeConfig("[fd00::1]", 8444, kSecret, "", &text, 0));
  EXPECT_NE(std::string::npos, text.find("centraladdr = fd00::1\x0f\r\n")) << text;
  EXPECT_EQ(std::string::npos, text.find('[' + std::string("fd00"))) << "brackets belong to the Host header";
}

// The configuration as the probe reads it, with nothing written while it
// is built: neither in the temporary folder nor in the working folder.
TEST(ProbePackage, ConfigurationTextParsesBackWithoutATemporaryFile) {
  packtest::CScratch tmp, work, saved;
  setenv("TMPDIR", tmp.Dir().c_str(), 1);
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(work.Dir().c_str()));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, tmp.Dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ASSERT_GE(inotify_add_watch(watch, work.Dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  for (const int64_t expiry : {int64_t{1900000000}, int64_t{0}, int64_t{-5}}) {
    SCOPED_TRACE(expiry);
    std::string text;
    ASSERT_EQ(0, PackageProbeConfig("10.0.0.5", 8444, kSecret, "", &text, expiry));
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 1) << "a file was written while the text was built";
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      ASSERT_GE(at, 2u);
      ASSERT_EQ("\x0f\r", text.substr(at - 2, 2)) << "every record ends with 0x0F, CR, LF";
    }
    const std::string path = saved.Write("norvand.cnf", text);
    CNVConfig loaded;
    loaded.path.Assign(path.data(), static_cast<int32_t>(path.size()));
    ASSERT_EQ(0, loaded.Load());
    EXPECT_EQ(1u, loaded.mode);
    EXPECT_STREQ("10.0.0.5", loaded.centraladdr.CStr());
    EXPECT_EQ(8444u, loaded.centralport);
    EXPECT_EQ(kSecret, loaded.enrollsecret.CStr());
    EXPECT_EQ(expiry > 0 ? expiry : 0, loaded.enrollexpires);
    EXPECT_EQ(expiry > 0, text.find("enrollexpires") != std::string::npos);
    EXPECT_EQ(5u, loaded.logmaxmb);
    EXPECT_EQ(0, loaded.probename.Length());
    // Only what a probe reads: no console, receiver, gateway or database keys.
    for (const char* key : {"httpsport", "httpport", "sysloglistenport", "traplistenport", "flowlistenport",
                            "probelistenport", "dbtype", "dbpath", "mailsendaddr", "logpath"})
      EXPECT_EQ(std::string::npos, text.find(std::string(key) + " =")) << key;
    for (const char* key : {"mode =", "probename =", "centraladdr =", "centralport =", "enrollsecret =", "spoolmb =",
                            "pollworkers =", "logmaxmb ="})
      EXPECT_NE(std::string::npos, text.find(key)) << key;
  }
  close(watch);
  ASSERT_EQ(0, chdir(cwd));
  unsetenv("TMPDIR");
  std::string text = "x";
  EXPECT_EQ(1, PackageProbeConfig("", 8444, kSecret, "", &text, 0));
  EXPECT_TRUE(text.empty());
}

TEST(ProbePackage, LinuxReadmeNamesTheLinuxStepsAndKeepsTheRest) {
  const std::string readme = ProbeZipReadme("10.0.0.5", 8444);
  const auto lines = packtest::Lines(readme);
  ASSERT_GE(lines.size(), 40u);
  for (size_t at = readme.find('\n'); at != std::string::npos; at = readme.find('\n', at + 1)) {
    ASSERT_GT(at, 0u);
    EXPECT_EQ('\r', readme[at - 1]) << "every line ends with CR LF";
  }
  EXPECT_EQ("  1. Copy norvand to /usr/local/sbin (or any folder) and make it executable (install -m 0755 norvand "
            "/usr/local/sbin/)", lines[7]);
  EXPECT_EQ("  3. As root: norvand -installauto   then   systemctl start NorvaneMonitorService", lines[9]);
  EXPECT_EQ("On first start the probe enrolls itself with the central server (10.0.0.5:8444)", lines[11]);
  EXPECT_NE(std::string::npos, readme.find("/var/lib/norvaneprobe/logs/norvand.log"));
  EXPECT_NE(std::string::npos,
            readme.find("  To watch it live: systemctl stop NorvaneMonitorService, then as root run\r\n"
                                           "    norvand -console\r\n"
                                           "  (Ctrl+C ends it), then systemctl start NorvaneMonitorService.\r\n"));
  EXPECT_NE(std::string::npos,
            readme.find("  A network that blocks outbound connections must allow TCP 8444 to 10.0.0.5."));
  EXPECT_EQ(std::string::npos, readme.find("Windows")) << readme;
  EXPECT_EQ(std::string::npos, readme.find("C:\\")) << readme;
  const std::string bundle = ProbeBundleReadme("10.0.0.5", 8444);
  EXPECT_NE(std::string::npos,
            bundle.find("\r\n                    10.0.0.5:8444 and a one-shot enrollment secret\r\n"));
  EXPECT_NE(std::string::npos,
            bundle.find("    \"C:\\Program Files (x86)\\NorvaneProbe\\NorvaneProbe.exe\" /console\r\n"));
}

// The bytes of a planned archive, written whole.
std::string Written(CZipStream* zip) {
  std::string bytes, reason;
  const auto collect = [](void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
    return true;
  };
  EXPECT_EQ(0, zip->Write(collect, &bytes, &reason)) << reason;
  EXPECT_EQ(static_cast<size_t>(zip->Size()), bytes.size());
  return bytes;
}

TEST(ProbePackage, ManualZipCarriesTheProgramExecutable) {
  packtest::CScratch dir;
  const std::string program = dir.Write("norvand", std::string("\x7f" "ELF") + std::string(5000, 'p'));
  const std::string config = "mode = probe\x0f\r\n";
  const std::string readme = ProbeZipReadme("10.0.0.5", 8444);
  CZipStream zip;
  ProbeProgramFile_t file;
  ASSERT_EQ(0, PlanProbeZip(program.c_str(), config, kCa.data(), static_cast<int>(kCa.size()), readme, &file, &zip));
  const std::string path = dir.Write("p.zip", Written(&zip));
  const auto test = RunTool("unzip -t " + path);
  EXPECT_EQ(0, test.status) << test.output;
  const auto info = RunTool("unzip -Z " + path);
  EXPECT_NE(std::string::npos, info.output.find("-rwxr-xr-x")) << info.output;
  const auto py = packtest::PythonZipList(path);
  EXPECT_EQ("norvand 5004 0o100755\nnorvand.cnf " + std::to_string(config.size()) + " 0o100644\nca.pem " +
                std::to_string(kCa.size()) + " 0o100644\nREADME.txt " + std::to_string(readme.size()) + " 0o100644\n",
            py.output);
  const auto unpacked = RunTool("sh -c 'cd " + dir.Dir() +
                                " && mkdir u && cd u && unzip -q ../p.zip && test -x norvand && cmp norvand ../norvand "
                                "&& echo same'");
  EXPECT_EQ("same\n", unpacked.output);
  // Refusals: no program, a folder for one, an empty one, no ca.pem.
  const std::string missing = dir.Path("missing"), empty = dir.Write("empty", "");
  for (const char* refused : {missing.c_str(), dir.Dir().c_str(), empty.c_str()}) {
    CZipStream other;
    ProbeProgramFile_t otherFile;
    EXPECT_EQ(1, PlanProbeZip(refused, config, kCa.data(), 10, readme, &otherFile, &other)) << refused;
  }
  CZipStream other;
  ProbeProgramFile_t otherFile;
  EXPECT_EQ(1, PlanProbeZip(program.c_str(), config, nullptr, 0, readme, &otherFile, &other));
}

// A reader over a string that can grow or shrink behind the bundle.
struct FakeReader {
  std::string bytes;
  int failAfter = -1;
  int reads = 0;
};
int FakeReadAt(void* context, int64_t offset, char* buffer, int64_t count, int64_t* got) {
  auto* r = static_cast<FakeReader*>(context);
  if (r->failAfter >= 0 && r->reads++ >= r->failAfter) return 1;
  const size_t at = std::min(static_cast<size_t>(offset), r->bytes.size());
  const size_t n = std::min(static_cast<size_t>(count), r->bytes.size() - at);
  memcpy(buffer, r->bytes.data() + at, n);
  *got = static_cast<int64_t>(n);
  return 0;
}

TEST(ProbePackage, BundleHoldsTheInstallerUnchangedAtItsComputedSize) {
  packtest::CScratch dir;
  std::string msi(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < msi.size(); ++i) msi[i] = static_cast<char>(i * 7);
  const std::string msiPath = dir.Write("NorvaneProbe.msi", msi);
  const std::string config = "mode = probe\x0f\r\n";
  const std::string readme = ProbeBundleReadme("10.0.0.5", 8444);
  const int fd = open(msiPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ProbeFileReader_t reader;
  ASSERT_EQ(0, BoundedFileOpen(&reader, fd));
  CZipStream zip;
  std::string reason;
  ASSERT_EQ(0, PlanProbeBundle(BoundedFileReadAt, &reader, static_cast<int64_t>(msi.size()), config, kCa.data(),
                               static_cast<int>(kCa.size()), readme, &zip, &reason)) << reason;
  const int64_t names = 16 + 11 + 6 + 10;
  EXPECT_EQ(ZipSizeBound(4, static_cast<int64_t>(msi.size() + config.size() + kCa.size() + readme.size()), names),
            zip.Size());
  const std::string z = Written(&zip);
  close(fd);
  EXPECT_EQ(0x06054B50u, Le32(z, z.size() - 22));
  EXPECT_EQ(4, Le16(z, z.size() - 14));
  const std::string path = dir.Write("b.zip", z);
  const auto test = RunTool("unzip -t " + path);
  EXPECT_EQ(0, test.status) << test.output;
  const auto py = packtest::PythonZipList(path);
  EXPECT_EQ(0, py.status) << py.output;
  EXPECT_EQ(0u, py.output.find("NorvaneProbe.msi " + std::to_string(msi.size()))) << py.output;
  const auto same =
      RunTool("sh -c 'cd " + dir.Dir() + " && unzip -p b.zip NorvaneProbe.msi | cmp - NorvaneProbe.msi && echo same'");
  EXPECT_EQ("same\n", same.output);
}

TEST(ProbePackage, BundleRefusesBadSizesAndAnInstallerThatChangesWhileRead) {
  const std::string config = "mode = probe\x0f\r\n";
  const std::string readme = "r\r\n";
  const struct {
    const char* what;
    int64_t size;
    std::string bytes;
    int failAfter;
    const char* reason;
  } rows[] = {
      {"empty", 0, "", -1, "bad arguments (an empty or oversized MSI, no ca.pem or no configuration)"},
      {"oversized", int64_t{2130706433}, "", -1,
       "bad arguments (an empty or oversized MSI, no ca.pem or no configuration)"},
      {"grew", 1048576 + 5, std::string(1048576 + 6, 'm'), -1, "the MSI is longer than it was when it was opened"},
      {"shrank", 1048576 + 5, std::string(1048576 + 2, 'm'), -1, "the MSI ended after 1048578 of 1048581 bytes"},
      {"read fails", 1048576 + 5, std::string(1048576 + 5, 'm'), 1,
       "the MSI could not be read after 1048576 of 1048581 bytes"},
  };
  for (const auto& r : rows) {
    FakeReader reader{r.bytes, r.failAfter};
    CZipStream zip;
    std::string reason;
    EXPECT_EQ(1, PlanProbeBundle(FakeReadAt, &reader, r.size, config, kCa.data(), static_cast<int>(kCa.size()),
                                 readme, &zip, &reason)) << r.what;
    EXPECT_EQ(r.reason, reason) << r.what;
  }
  FakeReader reader{"m"};
  std::string reason;
  EXPECT_EQ(1, PlanProbeBundle(FakeReadAt, &reader, 1, config, kCa.data(), static_cast<int>(kCa.size()), readme,
                               nullptr, &reason));
  EXPECT_EQ("no output", reason);
  CZipStream zip;
  EXPECT_EQ(1, PlanProbeBundle(FakeReadAt, &reader, 1, config, nullptr, 0, readme, &zip, &reason));
  EXPECT_EQ(1, PlanProbeBundle(FakeReadAt, &reader, 1, "", kCa.data(), 5, readme, &zip, &reason));

  // The file reader refuses a file that was written to after it was opened.
  packtest::CScratch dir;
  const std::string path = dir.Write("NorvaneProbe.msi", std::string(100, 'm'));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ProbeFileReader_t file;
  ASSERT_EQ(0, BoundedFileOpen(&file, fd));
  char buf[200];
  int64_t got = 0;
  ASSERT_EQ(0, BoundedFileReadAt(&file, 90, buf, 20, &got));
  EXPECT_EQ(10, got);
  {
    std::ofstream(path, std::ios::app) << "more";
  }
  EXPECT_EQ(1, BoundedFileReadAt(&file, 0, buf, 10, &got));
  close(fd);
}

}  // namespace
