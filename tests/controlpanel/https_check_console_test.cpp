// The HTTPS settings check against the service itself: for each kind of
// certificate settings the panel's prediction is made, the settings are
// saved through General Settings, and norvand -console is started on them
// in a loopback-only namespace; its start lines, its HTTPS listener and its
// exit must agree with what the panel said.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "controlpanel/certificates/csr_pages.h"
#include "controlpanel/certificates/https_check.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/settings/general_settings.h"
#include "service/config/config.h"
#include "service/config/sealed_value_key.h"
#include "service/datahome/credential_key_file_store.h"
#include "service/datahome/data_home_prepare.h"
#include "tests/norvand/norvand_fixture.h"
#include "tests/web/cert/cert_fixture.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_stage.h"

namespace fs = std::filesystem;

namespace {

class HttpsPrediction : public nvtest::CtrlCStopped<nvtest::NorvandFixture> {
 protected:
  void SetUp() override {
    nvtest::NorvandFixture::SetUp();
    InstallCertOwnerCheck(FileOwnerCheck);
    fs::create_directories(home_ / "data");
    fs::permissions(home_ / "data", fs::perms::owner_all);
    ASSERT_TRUE(CredentialKeyLoad((home_ / "data" / "dat.bin").string(), true));
    WriteConfig([](CNVConfig& c) {
      c.httpport = 0;
      c.httpsport = 8443;
    });
  }
  void TearDown() override {
    InstallCertOwnerCheck(nullptr);
    CredentialKeyWipe();
    nvtest::CtrlCStopped<nvtest::NorvandFixture>::TearDown();
  }

  // The panel's prediction for the fields, then the fields saved through
  // General Settings as the dialog saves them.
  WebCertCheckResult PredictAndSave(const std::string& cert, const std::string& password, bool store = false) {
    CNVConfig config;
    const std::string path = (home_ / "norvand.cnf").string();
    config.path.Assign(path.data(), int32_t(path.size()));
    CNVGUI gui;
    gui.SetConfig(&config);
    LoadSettingsIntoDialog(gui);
    nv_general_settings_t& gs = gui.generalSettings;
    snprintf(gs.certPath, sizeof gs.certPath, "%s", cert.c_str());
    snprintf(gs.certPassword, sizeof gs.certPassword, "%s", password.c_str());
    gs.certSource = store ? 1 : 0;
    WebCertCheckResult r;
    HttpsSettingsCheck(PendingCertSettings(gui), gs.certPassword, -1, home_.string(), &r);
    EXPECT_EQ(SaveGeneralSettings(gui, false), 0) << gs.saveMessage;
    return r;
  }
  // Starts the service; true once HTTPS answers on 8443, false when it ended.
  bool StartsServingHttps() {
    Start({"-console"});
    if (!WaitForStdout("[web] ")) return false;
    for (int i = 0; i < 3000; ++i) {
      if (Curl("https://127.0.0.1:8443/").find("\n000") == std::string::npos) return true;
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = st;
        return false;
      }
      nvtest::SleepMs(100);
    }
    return false;
  }
  // The certificate the service serves: its subject line.
  std::string ServedSubject() {
    return Shell("nsenter --net=/proc/" + std::to_string(pid_) +
                 "/ns/net timeout 20 openssl s_client -connect 127.0.0.1:8443 </dev/null 2>/dev/null | "
                 "openssl x509 -noout -subject");
  }
  // A service-mode start (its exit status is the service's exit pair).
  int ExitStatusAfterStart() {
    Start({});
    return WaitExit();
  }

  CCertFixture fx_;
  int exitStatus_ = -1;
};

std::string Pem(CCertFixture& fx, const std::string& name, const std::string& cn) {
  CCertFixture::nv_mint_t m;
  m.cn = cn;
  m.san = "DNS:" + cn;
  m.keyFile = fx.MakeKey(name + ".key", "ec256");
  fx.Mint(name + ".crt", m);
  return fx.Cat(name, {name + ".key", name + ".crt"});
}

}  // namespace

TEST_F(HttpsPrediction, NoSettingsAndNoDefaultFileTheServiceMakesItsDefault) {
  const std::string def = DefaultCertPath(home_.string());
  const WebCertCheckResult r = PredictAndSave("", "");
  EXPECT_EQ(r.mode, 3);
  EXPECT_NE(r.status.find("generates its default self-signed certificate at " + def), std::string::npos) << r.status;
  ASSERT_TRUE(StartsServingHttps()) << Stdout();
  EXPECT_TRUE(fs::exists(def));
}

TEST_F(HttpsPrediction, AUsablePemIsServedByTheWebServer) {
  const std::string pem = Pem(fx_, "site.pem", "site.example");
  chmod(fx_.Dir().c_str(), 0755);
  const WebCertCheckResult r = PredictAndSave(pem, "");
  EXPECT_EQ(r.mode, 1) << r.detail;
  ASSERT_TRUE(StartsServingHttps()) << Stdout();
  EXPECT_NE(ServedSubject().find("site.example"), std::string::npos);
}

TEST_F(HttpsPrediction, AnEncryptedKeyWithItsPasswordIsServedByTheLoader) {
  Pem(fx_, "site.pem", "locked.example");
  fx_.Run("openssl pkey -in site.pem.key -aes256 -passout pass:pw1 -out enc.key");
  const std::string enc = fx_.Cat("enc.pem", {"enc.key", "site.pem.crt"});
  chmod(fx_.Dir().c_str(), 0755);
  const WebCertCheckResult r = PredictAndSave(enc, "pw1");
  EXPECT_EQ(r.mode, 2);
  EXPECT_EQ(r.status.rfind("The web server's own PEM reader cannot take this file (it ", 0), 0u) << r.status;
  ASSERT_TRUE(StartsServingHttps()) << Stdout();
  EXPECT_NE(ServedSubject().find("locked.example"), std::string::npos);
}

TEST_F(HttpsPrediction, AMissingFileIsGeneratedThere) {
  const std::string later = (home_ / "later.pem").string();
  const WebCertCheckResult r = PredictAndSave(later, "");
  EXPECT_EQ(r.mode, 4);
  ASSERT_EQ(r.warnings.size(), 1u);
  ASSERT_TRUE(StartsServingHttps()) << Stdout();
  EXPECT_TRUE(fs::exists(later));
}

TEST_F(HttpsPrediction, GarbageAndTheStoreWithoutAChoiceStopTheService) {
  fx_.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  chmod(fx_.Dir().c_str(), 0755);
  WebCertCheckResult r = PredictAndSave(fx_.Path("garbage.pem"), "");
  EXPECT_EQ(r.status, kCertStopSentence);
  int st = ExitStatusAfterStart();
  ASSERT_TRUE(WIFEXITED(st)) << Log();
  EXPECT_EQ(WEXITSTATUS(st), 13) << Log();

  r = PredictAndSave("", "", true);
  EXPECT_EQ(r.detail, "no certificate is chosen from the certificate store");
  EXPECT_EQ(r.status, kCertStopSentence);
  st = ExitStatusAfterStart();
  ASSERT_TRUE(WIFEXITED(st)) << Log();
  EXPECT_EQ(WEXITSTATUS(st), 13) << Log();
  EXPECT_NE(Log().find("no certificate is chosen from the certificate store"), std::string::npos) << Log();
}

TEST_F(HttpsPrediction, ADefaultCertificateOfAnotherAccountIsSetAside) {
  const std::string def = DefaultCertPath(home_.string());
  fs::create_directories(DefaultCertFolder(home_.string()));
  bool generated = false;
  ASSERT_EQ(GenerateSelfSignedCert("old.example", def, &generated), 0);
  ASSERT_EQ(chown(def.c_str(), 65534, 65534), 0);
  const WebCertCheckResult r = PredictAndSave("", "");
  EXPECT_EQ(r.mode, 3);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("the service sets it aside"), std::string::npos) << r.warnings[0];
  ASSERT_TRUE(StartsServingHttps()) << Stdout();
  EXPECT_NE(Stdout().find("moved aside"), std::string::npos) << Stdout();
  EXPECT_EQ(ServedSubject().find("old.example"), std::string::npos);
}

// A self-signed certificate made in the panel, taken with YES and saved:
// the service serves it, and a client that checks the chain and the host
// name against that file accepts it.
TEST_F(HttpsPrediction, ASelfSignedCertificateFromThePanelIsServedAndVerified) {
  chmod(fx_.Dir().c_str(), 0755);
  CNVConfig config;
  const std::string path = (home_ / "norvand.cnf").string();
  config.path.Assign(path.data(), int32_t(path.size()));
  CNVGUI gui;
  gui.SetConfig(&config);
  LoadSettingsIntoDialog(gui);
  nv_general_settings_t& gs = gui.generalSettings;
  snprintf(gs.certPath, sizeof gs.certPath, "%s", fx_.Path("placeholder.pem").c_str());
  nv_csr_dialog_t& d = gs.selfSigned;
  snprintf(d.fields[kCsrCn], sizeof d.fields[kCsrCn], "panel.example");
  for (int i = kCsrOu; i <= kCsrSt; ++i) snprintf(d.fields[i], sizeof d.fields[i], "field %d", i);
  ASSERT_EQ(CreateSelfSignedCert(gui, &d), 0);
  UseNewCertificate(gui, d.written);
  ASSERT_EQ(SaveGeneralSettings(gui, false), 0) << gs.saveMessage;
  ASSERT_TRUE(StartsServingHttps()) << Stdout();
  EXPECT_NE(Stdout().find(d.written), std::string::npos) << Stdout();
  const std::string verdict = Shell("nsenter --net=/proc/" + std::to_string(pid_) +
                                    "/ns/net timeout 20 openssl s_client -connect 127.0.0.1:8443 -CAfile " +
                                    Quote(d.written) +
                                    " -verify_hostname panel.example -verify_return_error </dev/null 2>&1");
  EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;
}
