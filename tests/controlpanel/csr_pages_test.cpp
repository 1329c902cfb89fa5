// The certificate signing request and self-signed certificate dialogs'
// work on real files: the file names on an injected day, the pair kept
// free, the import of a subject from PEM, DER and unreadable files, the
// field and length refusals, and YES putting the new certificate into the
// pending HTTPS settings.
#include "controlpanel/certificates/csr_pages.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controlpanel/nvgui_state.h"
#include "tests/web/cert/cert_fixture.h"

namespace {

// 31 January 2027, noon local time.
time_t January31() {
  struct tm t {};
  t.tm_year = 127;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return mktime(&t);
}

void Fields(nv_csr_dialog_t* d, const char* cn) {
  snprintf(d->fields[kCsrCn], sizeof d->fields[kCsrCn], "%s", cn);
  snprintf(d->fields[kCsrOu], sizeof d->fields[kCsrOu], "Operations");
  snprintf(d->fields[kCsrO], sizeof d->fields[kCsrO], "Example Works");
  snprintf(d->fields[kCsrL], sizeof d->fields[kCsrL], "Springfield");
  snprintf(d->fields[kCsrSt], sizeof d->fields[kCsrSt], "Illinois");
}

struct ClockScope {
  ClockScope() { SetCsrClockForTest(January31); }
  ~ClockScope() { SetCsrClockForTest(nullptr); }
};

}  // namespace

TEST(CsrPages, TheCountryListAndTheFileNames) {
  const std::vector<CsrCountry>& list = CsrCountryList();
  ASSERT_EQ(list.size(), 248u);
  EXPECT_STREQ(list[0].name, "Afghanistan");
  EXPECT_STREQ(list[kCsrDefaultCountry].code, "US");
  EXPECT_STREQ(list[247].code, "ZW");
  EXPECT_EQ(CsrBaseName("Net*Mon:01"), "Net_Mon_01");
  EXPECT_EQ(CsrBaseName("a \"b\"/c<d>e?f\\g|h"), "a__b__c_d_e_f_g_h");
  std::string req, key;
  CsrFilePaths("/srv/certs", "Net*Mon:01", January31(), &req, &key);
  EXPECT_EQ(req, "/srv/certs/20270131_Net_Mon_01.csr");
  EXPECT_EQ(key, "/srv/certs/20270131_Net_Mon_01.key");
  EXPECT_EQ(SelfSignedCertPath("/srv/certs", January31()), "/srv/certs/sslcert_selfsigned_20270131.pem");
}

TEST(CsrPages, CreateWritesThePairAndASecondCreateThatDayTheDash2Pair) {
  CCertFixture fx;
  ClockScope clock;
  nv_csr_dialog_t d;
  Fields(&d, "Net*Mon:01");
  std::string req, key;
  ASSERT_EQ(CreateCsrInFolder(&d, fx.Dir(), &req, &key), 0);
  EXPECT_EQ(req, fx.Path("20270131_Net_Mon_01.csr"));
  struct stat st;
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string first = fx.Read("20270131_Net_Mon_01.csr") + fx.Read("20270131_Net_Mon_01.key");
  ASSERT_EQ(CreateCsrInFolder(&d, fx.Dir(), &req, &key), 0);
  EXPECT_EQ(req, fx.Path("20270131_Net_Mon_01-2.csr"));
  EXPECT_EQ(key, fx.Path("20270131_Net_Mon_01-2.key"));
  EXPECT_EQ(fx.Read("20270131_Net_Mon_01.csr") + fx.Read("20270131_Net_Mon_01.key"), first);
  EXPECT_EQ(fx.Run("openssl req -in " + Quote(req) + " -noout -subject -nameopt RFC2253"),
            "subject=CN=Net*Mon:01,OU=Operations,O=Example Works,L=Springfield,ST=Illinois,C=US\n");
  // The request asks for the name the self-signed certificate carries as
  // its subjectAltName; an address is asked for as an IP entry.
  EXPECT_NE(fx.Run("openssl req -in " + Quote(req) + " -noout -text").find("DNS:Net*Mon:01"), std::string::npos);
  nv_csr_dialog_t byAddress;
  Fields(&byAddress, "192.0.2.7");
  ASSERT_EQ(CreateCsrInFolder(&byAddress, fx.Dir(), &req, &key), 0);
  EXPECT_NE(fx.Run("openssl req -in " + Quote(req) + " -noout -text").find("IP Address:192.0.2.7"), std::string::npos)
      << fx.Run("openssl req -in " + Quote(req) + " -noout -text");

  // An empty field, and a folder that makes a path of 391 characters.
  d.fields[kCsrO][0] = 0;
  EXPECT_EQ(CreateCsrInFolder(&d, fx.Dir(), &req, &key), 2);
  Fields(&d, "x");
  const std::string name = "/20270131_x.csr";
  const std::string folder = "/" + std::string(391 - name.size() - 1, 'f');
  EXPECT_EQ(CreateCsrInFolder(&d, folder, &req, &key), 1);
  EXPECT_EQ(req.size(), 391u);
  EXPECT_EQ(CreateCsrInFolder(&d, folder.substr(1), &req, &key), 3);  // 390: accepted, the folder is missing
}

TEST(CsrPages, ImportFillsTheSixFieldsFromARequestOrACertificate) {
  CCertFixture fx;
  fx.Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout r.key -out r.csr "
         "-subj '/C=DE/ST=Bayern/L=Passau/O=Donau AG/OU=IT/CN=req.example' 2>/dev/null");
  fx.Run("openssl req -x509 -key r.key -out c.pem -days 9 -subj '/C=us/O=Certs Inc/CN=cert.example' 2>/dev/null");
  fx.Run("openssl req -x509 -key r.key -out nc.pem -days 9 -subj '/O=Nowhere/CN=nc.example' 2>/dev/null");
  fx.Run("openssl x509 -in c.pem -outform DER -out c.der");
  nv_csr_dialog_t d;
  ASSERT_EQ(ImportSubject(&d, fx.Path("r.csr")), 0);
  EXPECT_STREQ(d.fields[kCsrCn], "req.example");
  EXPECT_STREQ(d.fields[kCsrOu], "IT");
  EXPECT_STREQ(d.fields[kCsrO], "Donau AG");
  EXPECT_STREQ(d.fields[kCsrL], "Passau");
  EXPECT_STREQ(d.fields[kCsrSt], "Bayern");
  EXPECT_STREQ(CsrCountryList()[size_t(d.country)].code, "DE");
  ASSERT_EQ(ImportSubject(&d, fx.Path("c.pem")), 0);
  EXPECT_STREQ(d.fields[kCsrCn], "cert.example");
  EXPECT_STREQ(d.fields[kCsrOu], "");
  EXPECT_EQ(d.country, kCsrDefaultCountry);  // "us"
  ASSERT_EQ(ImportSubject(&d, fx.Path("nc.pem")), 0);
  EXPECT_EQ(d.country, 0);  // no country: Afghanistan
  EXPECT_EQ(ImportSubject(&d, fx.Path("c.der")), 2);
  EXPECT_STREQ(d.fields[kCsrCn], "");
  EXPECT_EQ(d.country, kCsrDefaultCountry);

  // A file the panel's account cannot open.
  ASSERT_EQ(ImportSubject(&d, fx.Path("r.csr")), 0);
  chmod(fx.Path("r.csr").c_str(), 0600);
  chmod(fx.Dir().c_str(), 0755);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    const int rc = ImportSubject(&d, fx.Path("r.csr"));
    _exit(rc == 1 && d.fields[kCsrCn][0] == 0 ? 0 : 10 + rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CsrPages, TheSelfSignedCertificateGoesBesideThePendingOneAndYesMakesItPending) {
  CCertFixture fx;
  ClockScope clock;
  CNVGUI gui;
  nv_general_settings_t& gs = gui.generalSettings;
  snprintf(gs.certPath, sizeof gs.certPath, "%s", fx.Path("old.pem").c_str());
  snprintf(gs.keyPath, sizeof gs.keyPath, "%s", fx.Path("old.key").c_str());
  snprintf(gs.certPassword, sizeof gs.certPassword, "secret");
  gs.certSource = 1;
  gs.keepStored = kKeepCertPath | kKeepKeyPath | kKeepChainPath | kKeepCertPassword | kKeepStoreSpec;
  nv_csr_dialog_t& d = gs.selfSigned;
  EXPECT_EQ(CreateSelfSignedCert(gui, &d), 2);
  Fields(&d, "panel.example");
  ASSERT_EQ(CreateSelfSignedCert(gui, &d), 0);
  EXPECT_EQ(d.written, fx.Path("sslcert_selfsigned_20270131.pem"));
  // NO changes nothing: the pending settings are as they were.
  EXPECT_STREQ(gs.certPath, fx.Path("old.pem").c_str());
  UseNewCertificate(gui, d.written);
  EXPECT_EQ(gs.certSource, 0);
  EXPECT_STREQ(gs.certPath, d.written.c_str());
  EXPECT_STREQ(gs.keyPath, "");
  EXPECT_STREQ(gs.certPassword, "");
  EXPECT_EQ(gs.keepStored, uint32_t(kKeepStoreSpec));
  // A second one that day does not replace the one now in use.
  const std::string inUse = fx.Read("sslcert_selfsigned_20270131.pem");
  ASSERT_EQ(CreateSelfSignedCert(gui, &d), 0);
  EXPECT_EQ(d.written, fx.Path("sslcert_selfsigned_20270131-2.pem"));
  EXPECT_EQ(fx.Read("sslcert_selfsigned_20270131.pem"), inUse);
}
