// "/probe/download" over a real console server: the refusals before any
// secret is minted (gateway off, Host headers that would change the probe's
// configuration, unknown formats, no ca.pem, no Windows probe), the Linux
// zip as unzip, zipinfo and python read it with a fresh secret each time
// and its pending row, a failed build voiding its secret, the installer
// generated around a Windows program as msitools reads it, and the bundle
// around a signed installer, falling back when its signature fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pages/settings/probes/probes_controller.h"
#include "pages/settings/probes/probes_routes.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/central/registry/probe_registry.h"
#include "service/log/log.h"
#include "tests/pages/console_pages_fixture.h"
#include "tests/probes/packaging/zip_check.h"

namespace {

using packtest::RunTool;
namespace fs = std::filesystem;

class ProbeDownload : public pagestest::ConsolePages {
 protected:
  void SetUp() override {
    ConsolePages::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    char path[] = "/tmp/nv-download-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    log_ = path;
    ASSERT_EQ(0, LogOpen(log_.c_str(), 0, 0));
    tokens_ = std::make_unique<CEnrollTokenStore>(Db().Db());
    registry_ = std::make_unique<CProbeRegistry>(Db().Db());
    probes_.SetDatabaseSource([](void* c) { return static_cast<ProbeDownload*>(c)->Db().Db(); }, this);
    size_t n = 0;
    const nv_probes_route_t* r = ProbesRoutes(&n);
    for (size_t i = 0; i < n; ++i) server_->AddHandler(r[i].uri, &probes_, ProbesRouteAccess(r[i]));
    senior_ = SignIn("senior");
    bin_ = Db().Dir() / "bin";
    fs::create_directories(bin_);
    program_ = (bin_ / "norvand").string();
    std::ofstream(program_, std::ios::binary) << std::string("\x7f" "ELF") + std::string(20000, 'p');
    probes_.SetProgramPath(program_);
    const auto ca = RunTool("sh -c 'cd " + Db().Dir().string() +
                            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
                            "-out ca.pem -subj /CN=Norvane\\ Probe\\ CA -days 30'");
    ASSERT_EQ(0, ca.status) << ca.output;
  }
  void TearDown() override {
    LogClose();
    unlink(log_.c_str());
    ConsolePages::TearDown();
  }
  void GatewayOn() {
    probes_.SetGateway(tokens_.get(), registry_.get(), nullptr, nullptr, 8444, (Db().Dir() / "ca.pem").string());
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A download with this Host header.
  nv_http_reply_t Download(const std::string& query, const std::string& host = "") {
    std::string req = "GET /probe/download" + query + " HTTP/1.1\r\nHost: " +
                      (host.empty() ? "127.0.0.1:" + std::to_string(Port()) : host) +
                      "\r\nConnection: close\r\nCookie: " + senior_ + "\r\nSec-Fetch-Site: same-origin\r\n\r\n";
    return HttpExchange(Port(), req);
  }
  int64_t Live() { return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_enroll_token WHERE COALESCE(used_at, 0) = 0"); }
  int64_t Minted() { return Db().Scalar("SELECT COUNT(*) FROM nrvn_s_enroll_token"); }
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = (Db().Dir() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string Secret(const std::string& config) {
    const size_t at = config.find("enrollsecret = ");
    return at == std::string::npos ? "" : config.substr(at + 15, 64);
  }

  std::string log_;
  std::unique_ptr<CEnrollTokenStore> tokens_;
  std::unique_ptr<CProbeRegistry> registry_;
  CWGUIModelViewControllerNV_Probes probes_{nullptr};
  std::string senior_;
  fs::path bin_;
  std::string program_;
};

TEST_P(ProbeDownload, RefusalsBeforeTheMintMintNothing) {
  const nv_http_reply_t off = Download("?format=zip");
  EXPECT_EQ(409, off.status);
  EXPECT_EQ(0u, off.body.find("The probe gateway is not enabled. Set the remote probe gateway port")) << off.body;
  EXPECT_EQ("nosniff", off.HeaderValue("X-Content-Type-Options"));
  GatewayOn();
  for (const std::string& host : {std::string("a\x0fmode=central"), std::string("x=y"), std::string(254, 'n'),
                                  std::string("probe central")}) {
    const nv_http_reply_t r = Download("?format=zip", host);
    EXPECT_EQ(400, r.status) << host;
    // The web server itself refuses a header with a control byte.
    if (host[1] != '\x0f') {
      EXPECT_EQ("Could not determine this server's address from the request.", r.body) << host;
    }
  }
  const nv_http_reply_t tar = Download("?format=tar");
  EXPECT_EQ(400, tar.status);
  EXPECT_EQ(0u, tar.body.find("Unknown package format: use format=zip")) << tar.body;
  const nv_http_reply_t msi = Download("?format=msi");
  EXPECT_EQ(409, msi.status);
  EXPECT_EQ("This server ships no Windows probe installer: place a signed NorvaneProbe.msi (with "
            "NorvaneProbe.msi.sig) or a Windows norvand.exe beside the service program, or download format=zip for a "
            "Linux probe.", msi.body);
  EXPECT_NE(std::string::npos, Log().find("NorvaneProbe.msi is not there (a development build ships none)"));
  probes_.SetGateway(tokens_.get(), registry_.get(), nullptr, nullptr, 8444, (Db().Dir() / "none.pem").string());
  const nv_http_reply_t noCa = Download("");
  EXPECT_EQ(500, noCa.status);
  EXPECT_EQ("ca.pem not found -- the gateway has not initialized its PKI yet.", noCa.body);
  GatewayOn();
  probes_.SetProgramPath((bin_ / "gone").string());
  const nv_http_reply_t noProgram = Download("");
  EXPECT_EQ(500, noProgram.status);
  EXPECT_EQ("Could not locate the service binary.", noProgram.body);
  EXPECT_EQ(0, Minted());
  EXPECT_NE(std::string::npos, Get("/api/probes", senior_).body.find("\"windows_package\":false"));
}

TEST_P(ProbeDownload, LinuxZipCarriesTheProgramAndAFreshSecretEachTime) {
  GatewayOn();
  std::string secrets[2];
  const char* queries[] = {"", "?format=ZIP"};
  for (int i = 0; i < 2; ++i) {
    const nv_http_reply_t r = Download(queries[i]);
    ASSERT_EQ(200, r.status) << r.body;
    EXPECT_EQ("application/zip", r.HeaderValue("Content-Type"));
    EXPECT_EQ("attachment; filename=\"Norvane-Probe.zip\"", r.HeaderValue("Content-Disposition"));
    EXPECT_NE(std::string::npos, r.HeaderValue("Cache-Control").find("no-store"));
    const std::string zip = Save("p.zip", r.body);
    const auto test = RunTool("unzip -t " + zip);
    EXPECT_EQ(0, test.status) << test.output;
    const auto info = RunTool("unzip -Z " + zip);
    EXPECT_NE(std::string::npos, info.output.find("-rwxr-xr-x")) << info.output;
    const auto py = packtest::PythonZipList(zip);
    EXPECT_EQ(0u, py.output.find("norvand 20004 0o100755\nnorvand.cnf ")) << py.output;
    const std::string config = RunTool("unzip -p " + zip + " norvand.cnf").output;
    EXPECT_NE(std::string::npos, config.find("centraladdr = 127.0.0.1\x0f")) << config;
    EXPECT_NE(std::string::npos, config.find("centralport = 8444\x0f")) << config;
    secrets[i] = Secret(config);
    EXPECT_EQ(64u, secrets[i].size());
    EXPECT_NE(std::string::npos, RunTool("unzip -p " + zip + " README.txt").output.find("(127.0.0.1:8444)"));
  }
  EXPECT_NE(secrets[0], secrets[1]) << "every download carries its own secret";
  EXPECT_EQ(2, Live()) << Log();
  const std::string list = Get("/api/probes", senior_).body;
  EXPECT_NE(std::string::npos, list.find("\"kind\":\"download\"")) << list;
  EXPECT_NE(std::string::npos, list.find("\"from\":\"127.0.0.1\"")) << list;
  EXPECT_EQ(std::string::npos, list.find(secrets[0])) << list;
}

TEST_P(ProbeDownload, AFailedBuildVoidsTheSecretItMinted) {
  GatewayOn();
  probes_.SetProgramPath(bin_.string());  // opens, but reads as no program
  const nv_http_reply_t r = Download("?format=zip");
  EXPECT_EQ(500, r.status);
  EXPECT_EQ("Could not assemble the probe package.", r.body);
  EXPECT_EQ(1, Minted());
  EXPECT_EQ(0, Live());
  const std::string log = Log();
  EXPECT_NE(std::string::npos, log.find("[probes] probe package not assembled (build failed) - answered 500")) << log;
  EXPECT_NE(std::string::npos, log.find("the enrollment secret minted for it was voided (never handed out)")) << log;
  EXPECT_EQ(std::string::npos, Get("/api/probes", senior_).body.find("\"kind\":\"download\""));
  // A HEAD request gets no package, so its secret is voided too.
  probes_.SetProgramPath(program_);
  const nv_http_reply_t head = Send("HEAD", "/probe/download", senior_);
  EXPECT_EQ(200, head.status);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(2, Minted());
  EXPECT_EQ(0, Live());
}

TEST_P(ProbeDownload, WindowsFormsGenerateAroundTheWindowsProgramOrBundleTheSignedInstaller) {
  GatewayOn();
  const std::string exe = (bin_ / "norvand.exe").string();
  std::ofstream(exe, std::ios::binary) << "MZ" + std::string(5000, 'w');
  EXPECT_NE(std::string::npos, Get("/api/probes", senior_).body.find("\"windows_package\":true"));
  const nv_http_reply_t msi = Download("?format=msi");
  ASSERT_EQ(200, msi.status) << msi.body;
  EXPECT_EQ("application/x-msi", msi.HeaderValue("Content-Type"));
  EXPECT_EQ("attachment; filename=NorvaneProbe.msi", msi.HeaderValue("Content-Disposition"));
  const std::string msiPath = Save("got.msi", msi.body);
  const auto tables = RunTool("msiinfo tables " + msiPath);
  EXPECT_EQ(0, tables.status) << tables.output;
  EXPECT_NE(std::string::npos, tables.output.find("File")) << tables.output;
  const auto files = RunTool("msiinfo export " + msiPath + " File");
  EXPECT_NE(std::string::npos, files.output.find("\t5002\t")) << files.output;
  const auto extract = RunTool("sh -c 'mkdir -p " + Db().Dir().string() + "/x && cd " + Db().Dir().string() +
                               "/x && msiextract ../got.msi'");
  EXPECT_EQ(0, extract.status) << extract.output;
  EXPECT_NE(std::string::npos, Log().find("[probes] MSI package built ("));

  // The signed installer: bundled unchanged while its signature holds.
  const std::string d = Db().Dir().string();
  const std::string signedMsi = (bin_ / "NorvaneProbe.msi").string();
  std::ofstream(signedMsi, std::ios::binary) << "MSI bytes " + std::string(70000, 's');
  const auto sign = RunTool(
      "sh -c 'cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout cs.key "
      "-out cs.csr -subj /CN=signer && printf \"extendedKeyUsage=codeSigning\\n\" > cs.ext && "
      "openssl x509 -req -in cs.csr -CA ca.pem "
      "-CAkey ca.key -CAcreateserial -days 5 -extfile cs.ext -out cs.pem && openssl cms -sign -binary -md sha256 "
      "-outform DER -in " + signedMsi + " -signer cs.pem -inkey cs.key -out " + signedMsi + ".sig'");
  ASSERT_EQ(0, sign.status) << sign.output;
  const nv_http_reply_t bundle = Download("?format=msi");
  ASSERT_EQ(200, bundle.status) << bundle.body;
  EXPECT_EQ("application/zip", bundle.HeaderValue("Content-Type"));
  EXPECT_EQ("attachment; filename=\"Norvane-Probe-127.0.0.1.zip\"", bundle.HeaderValue("Content-Disposition"));
  const std::string zip = Save("b.zip", bundle.body);
  const auto py = packtest::PythonZipList(zip);
  EXPECT_EQ(0, py.status) << py.output;
  EXPECT_EQ(0u, py.output.find("NorvaneProbe.msi 70010 0o100644\nnorvand.cnf ")) << py.output;
  EXPECT_EQ("same\n",
            RunTool("sh -c 'unzip -p " + zip + " NorvaneProbe.msi | cmp - " + signedMsi + " && echo same'").output);
  EXPECT_NE(std::string::npos, Log().find("[probes] probe installer bundle built (" +
                                          std::to_string(bundle.body.size()) + " bytes: the signed " + signedMsi +
                                          ", 70010 bytes, unchanged) for download"));
  // Changed after signing: the generated installer again, and the reason.
  std::ofstream(signedMsi, std::ios::binary | std::ios::app) << "x";
  const nv_http_reply_t fallback = Download("?format=msi");
  EXPECT_EQ("application/x-msi", fallback.HeaderValue("Content-Type"));
  EXPECT_NE(std::string::npos,
            Log().find(signedMsi + " is not validly signed (the signature does not match the file (TRUST_E_BAD_DIGEST "
                                   "0x80096010)), so the MSI is generated here, unsigned"));
  EXPECT_EQ(3, Live());
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ProbeDownload, ::testing::Values(CDBU::kSqlite), enginetest::DialectName);

}  // namespace
