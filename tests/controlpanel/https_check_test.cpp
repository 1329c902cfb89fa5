// The HTTPS settings check and the certificate store list on files made
// with openssl: each prediction of what the service does at its next start,
// the report and summary texts, and the store list over a file-backed store.
#include "controlpanel/certificates/https_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "controlpanel/certificates/store_list.h"
#include "controlpanel/nvgui_state.h"
#include "service/datahome/data_home.h"
#include "service/datahome/data_home_prepare.h"
#include "tests/web/cert/cert_fixture.h"
#include "web/cert/serve/cert_default.h"
#include "web/cert/serve/cert_stage.h"

namespace {

class HttpsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fx_.Path("home");
    fx_.Run("mkdir -p home/certs && chmod 700 home");
    InstallCertOwnerCheck(FileOwnerCheck);
  }
  void TearDown() override { InstallCertOwnerCheck(nullptr); }

  // A PEM file with an unencrypted key and its certificate.
  std::string Pem(const std::string& name, const std::string& cn, int64_t notAfter = 365 * 86400) {
    CCertFixture::nv_mint_t m;
    m.cn = cn;
    m.san = "DNS:" + cn;
    m.keyFile = fx_.MakeKey(name + ".key", "ec256");
    m.notAfter = notAfter;
    fx_.Mint(name + ".crt", m);
    return fx_.Cat(name, {name + ".key", name + ".crt"});
  }
  WebCertCheckResult Check(const WebCertSettings& s, const char* password = "") {
    WebCertCheckResult r;
    HttpsSettingsCheck(s, password, -1, home_, &r);
    return r;
  }
  static WebCertSettings Files(const std::string& cert) {
    WebCertSettings s;
    s.certPath = cert;
    return s;
  }

  CCertFixture fx_;
  std::string home_;
};

bool HasWarning(const WebCertCheckResult& r, const std::string& part) {
  for (const std::string& w : r.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(HttpsCheck, TheDefaultCertificateIsGeneratedServedOrSetAside) {
  const std::string def = DefaultCertPath(home_);
  WebCertCheckResult r = Check(WebCertSettings());
  EXPECT_EQ(r.usable, 1);
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.status, "No certificate file is set: the service generates its default self-signed certificate at " +
                          def + " at its next start.");
  // The default named explicitly is the default.
  EXPECT_EQ(Check(Files(def)).status, r.status);

  bool generated = false;
  ASSERT_EQ(GenerateSelfSignedCert("panel.example", def, &generated), 0);
  r = Check(WebCertSettings());
  EXPECT_EQ(r.mode, 3);
  EXPECT_EQ(r.status, "No certificate file is set: the service serves its default self-signed certificate " + def + ".");
  EXPECT_EQ(r.details.commonName.empty() ? CommonNameOf(r.details.subject) : r.details.commonName, "panel.example");
  EXPECT_TRUE(r.warnings.empty());

  // Written by another account: served no more, set aside at the next start.
  ASSERT_EQ(chown(def.c_str(), 65534, 65534), 0);
  r = Check(WebCertSettings());
  EXPECT_EQ(r.usable, 1);
  EXPECT_EQ(r.mode, 3);
  EXPECT_TRUE(HasWarning(r, "the service sets it aside and generates a new one at its next start")) << r.warnings[0];
  EXPECT_NE(CertificateReportText(r).find("HTTPS certificate warning: the default certificate " + def), std::string::npos);
}

TEST_F(HttpsCheck, ConfiguredFilesAreReadByTheWebServerTheLoaderOrStopTheService) {
  // A usable PEM: the web server reads it itself.
  const std::string pem = Pem("site.pem", "site.example");
  WebCertCheckResult r = Check(Files(pem));
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.status, "The web server reads this PEM file itself.");
  EXPECT_NE(CertificateSummaryText(r).find("site.example, expires "), std::string::npos) << CertificateSummaryText(r);

  // An encrypted key with its password: the certificate loader serves it.
  fx_.Run("openssl pkey -in site.pem.key -aes256 -passout pass:pw1 -out enc.key");
  const std::string enc = fx_.Cat("enc.pem", {"enc.key", "site.pem.crt"});
  r = Check(Files(enc), "pw1");
  EXPECT_EQ(r.usable, 1);
  EXPECT_EQ(r.mode, 2);
  EXPECT_EQ(r.status.rfind("The web server's own PEM reader cannot take this file (it ", 0), 0u) << r.status;
  EXPECT_NE(r.status.find("), so the service's certificate loader serves it."), std::string::npos) << r.status;

  // A file that does not exist yet: generated there, with the warning.
  r = Check(Files(fx_.Path("later.pem")));
  EXPECT_EQ(r.mode, 4);
  EXPECT_TRUE(HasWarning(r, "does not exist: the service generates a self-signed certificate there"));

  // Garbage: the stop sentence.
  fx_.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  r = Check(Files(fx_.Path("garbage.pem")));
  EXPECT_EQ(r.usable, 0);
  EXPECT_EQ(r.status, kCertStopSentence);
  EXPECT_EQ(r.detail.rfind("the certificate file " + fx_.Path("garbage.pem") + " ", 0), 0u) << r.detail;
  EXPECT_EQ(CertificateReportText(r).rfind("HTTPS certificate could not be loaded: ", 0), 0u);
}

TEST_F(HttpsCheck, PathLengthExpiryAndTheStoreWithoutAChoice) {
  // Folders of 50 characters, then the missing file.
  std::string dir = fx_.Dir() + "/";
  while (dir.size() < 300) dir += std::string(49, 'd') + "/";
  fx_.Run("mkdir -p " + Quote(dir));
  const std::string path390 = dir + std::string(390 - dir.size(), 'p');
  WebCertCheckResult r = Check(Files(path390));
  EXPECT_EQ(r.mode, 4) << r.detail;
  r = Check(Files(path390 + "q"));
  EXPECT_EQ(r.usable, 0);
  EXPECT_NE(r.detail.find("is 391 characters long; the web server accepts at most 390"), std::string::npos) << r.detail;
  EXPECT_EQ(r.status, kCertStopSentence);

  const std::string old = Pem("old.pem", "old.example", -3 * 86400 + 60);
  r = Check(Files(old));
  EXPECT_EQ(r.usable, 1) << r.detail;
  EXPECT_NE(CertificateSummaryText(r).find("(-3 days left)"), std::string::npos) << CertificateSummaryText(r);

  WebCertSettings store;
  store.store = true;
  r = Check(store);
  EXPECT_EQ(r.usable, 0);
  EXPECT_EQ(r.detail, "no certificate is chosen from the certificate store");
  EXPECT_EQ(r.status, kCertStopSentence);
}

TEST_F(HttpsCheck, TheCheckRunsTwoFramesAfterTheRequestAndFillsTheState) {
  CNVGUI gui;
  nv_cert_check_state_t& c = gui.generalSettings.check;
  snprintf(gui.generalSettings.certPath, sizeof gui.generalSettings.certPath, "%s", Pem("a.pem", "a.example").c_str());
  StartCertificateCheck(gui);
  EXPECT_EQ(c.summary, "Checking ...");
  RunPendingCertificateTasks(gui);
  EXPECT_EQ(c.status, 1);
  RunPendingCertificateTasks(gui);
  EXPECT_EQ(c.status, 2);
  EXPECT_FALSE(c.stop);
  EXPECT_NE(c.summary.find("a.example, expires "), std::string::npos) << c.summary;
  ResetCertificateCheck(gui);
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(c.summary.empty());
}

// The store: PEM files and PKCS#12 files made with openssl pkcs12 -export.
TEST_F(HttpsCheck, TheStoreListHoldsTheCertificatesWithKeys) {
  const std::string certs = home_ + "/certs";
  fx_.Run("mkdir -p home/certs/store/LocalMachine/My home/certs/store/LocalMachine/WebHosting "
          "home/certs/store/CurrentUser/My");
  Pem("one.pem", "one.example");
  fx_.Run("openssl pkcs12 -export -in one.pem.crt -inkey one.pem.key -passout pass:storepw "
          "-out home/certs/store/LocalMachine/My/one.pfx");
  Pem("user.pem", "user.example");
  fx_.Run("cp user.pem home/certs/store/CurrentUser/My/");
  // No CN and no DNS names; and a certificate without its key.
  fx_.Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout nocn.key -out nocn.crt "
          "-days 30 -subj /O=Nameless 2>/dev/null && cat nocn.key nocn.crt > home/certs/store/LocalMachine/WebHosting/"
          "nocn.pem && cp one.pem.crt home/certs/store/LocalMachine/WebHosting/keyless.crt");
  std::vector<StoreCertEntry> list;
  std::string error;
  // Without the password the PKCS#12 file does not open.
  ASSERT_EQ(ReadCertificateStoreList(certs, "", &list, &error), 1) << error;
  EXPECT_EQ(list[0].storeName, "LocalMachine\\WebHosting");
  EXPECT_EQ(list[0].subject, "");
  ASSERT_EQ(ReadCertificateStoreList(certs, "storepw", &list, &error), 2) << error;
  const StoreCertEntry& one = list[0];
  EXPECT_EQ(one.storeName, "LocalMachine\\My");
  EXPECT_EQ(one.subject, "one.example");
  EXPECT_EQ(one.dnsNames, "one.example");
  EXPECT_EQ(one.thumbprint, fx_.Thumbprint(fx_.Path("one.pem.crt")));
  EXPECT_EQ(one.storeChoice, "LocalMachine\\My:" + one.thumbprint);
  EXPECT_EQ(one.expiry.size(), 23u);
  EXPECT_TRUE(one.exportable);

  CNVGUI gui;
  gui.generalSettings.store.entries = list;
  EXPECT_EQ(StoreListCellText(gui, 0, 0), "one.example");
  EXPECT_EQ(StoreListCellText(gui, 0, 1), one.expiry.substr(0, 10));
  EXPECT_EQ(StoreListCellText(gui, 0, 2), one.thumbprint.substr(0, 6) + "..." + one.thumbprint.substr(36));
  EXPECT_EQ(StoreListCellText(gui, 0, 3), "LocalMachine\\My");
  EXPECT_EQ(StoreListCellText(gui, 0, 4), "exportable");
  EXPECT_EQ(StoreListCellText(gui, 0, -1), "0");
  EXPECT_EQ(StoreListCellText(gui, 1, 0), "");
  EXPECT_EQ(StoreListCellText(gui, 5, -1), "0");
  EXPECT_EQ(StoreListCellText(gui, 5, 0), "");

  // A store that cannot be opened, beside one that does not exist.
  fx_.Run("rm -rf home/certs/store/LocalMachine/WebHosting && chmod 000 home/certs/store/LocalMachine/My");
  if (geteuid() == 0) {
    // root opens it anyway; a link to itself cannot be opened by anyone.
    fx_.Run("chmod 755 home/certs/store/LocalMachine/My && rm -rf home/certs/store/LocalMachine/My && "
            "ln -s My home/certs/store/LocalMachine/My");
  }
  EXPECT_EQ(ReadCertificateStoreList(certs, "", &list, &error), -1);
  EXPECT_EQ(error.rfind("Certificate store: the certificate stores cannot be opened (", 0), 0u) << error;
  EXPECT_TRUE(list.empty());
}

TEST_F(HttpsCheck, AStoreOf300CertificatesListsThe256FirstAndSelectsAChoiceInOtherCase) {
  fx_.Run("mkdir -p home/certs/store/LocalMachine/My && cd home/certs/store/LocalMachine/My && "
          "openssl ecparam -name prime256v1 -genkey -noout -out ../k.pem && "
          "for i in $(seq 100 399); do openssl req -x509 -key ../k.pem -out c$i.crt -days 30 -subj /CN=n$i "
          "2>/dev/null && cat ../k.pem c$i.crt > c$i.pem && rm c$i.crt; done");
  std::vector<StoreCertEntry> list;
  std::string error;
  EXPECT_EQ(ReadCertificateStoreList(home_ + "/certs", "", &list, &error), 256) << error;

  // The row of a stored choice written in other letter case is selected; the
  // choice stays as written.
  setenv("NORVANE_VARLIB", fx_.Path("varlib").c_str(), 1);
  setenv("NORVANE_ETC", fx_.Path("etc").c_str(), 1);
  fx_.Run("mkdir -p varlib/norvane etc && ln -s ../../home varlib/norvane/monitor");
  DataHomeResetForTest();
  CNVGUI gui;
  nv_general_settings_t& gs = gui.generalSettings;
  std::string upper = list[7].storeChoice;
  for (char& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
  snprintf(gs.storeSpec, sizeof gs.storeSpec, "%s", upper.c_str());
  RequestStoreRead(gui);
  RunPendingStoreRead(gui);
  EXPECT_EQ(gs.store.request, 2);
  RunPendingStoreRead(gui);
  EXPECT_TRUE(gs.store.loaded);
  EXPECT_EQ(gs.store.selected, 7) << gs.store.error;
  EXPECT_EQ(std::string(gs.storeSpec), upper);
  unsetenv("NORVANE_VARLIB");
  unsetenv("NORVANE_ETC");
  DataHomeResetForTest();
}
