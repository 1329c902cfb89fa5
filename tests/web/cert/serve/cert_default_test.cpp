// The default web certificate and the settings check: where the default
// file lives, what the generator writes, what the PEM reader and the upload
// test say, and the texts the certificate stage logs.
#include "web/cert/serve/cert_default.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/check/cert_check.h"

namespace {

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name[0] ? name : "norvane";
}

TEST(CertDefault, DefaultPathAndFolderFromTheDataHome) {
  struct Case {
    const char* home;
    const char* path;
    const char* folder;
  } cases[] = {
      {"/var/lib/nv", "/var/lib/nv/certs/norvane-web.pem", "/var/lib/nv/certs"},
      {"/var/lib/nv/", "/var/lib/nv/certs/norvane-web.pem", "/var/lib/nv/certs"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.path, DefaultCertPath(c.home)) << c.home;
    EXPECT_EQ(c.folder, DefaultCertFolder(c.home)) << c.home;
  }
}

TEST(CertDefault, GeneratedFileHoldsKeyThenCertificateForTheHostPrivately) {
  CCertFixture fx;
  std::string path = fx.Path("web.pem");
  bool generated = false;
  ASSERT_EQ(0, GenerateSelfSignedCert("", path, &generated));
  EXPECT_TRUE(generated);
  std::string text = fx.Read("web.pem");
  size_t key = text.find("-----BEGIN PRIVATE KEY-----");
  size_t cert = text.find("-----BEGIN CERTIFICATE-----");
  ASSERT_NE(std::string::npos, key);
  ASSERT_NE(std::string::npos, cert);
  EXPECT_LT(key, cert);
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  std::string cn, fp;
  int64_t notAfter = 0;
  ASSERT_EQ(0, CertFingerprintHex(path, &cn, &notAfter, &fp));
  EXPECT_EQ(HostName(), cn);
  EXPECT_EQ(95u, fp.size());
  int64_t days = (notAfter - static_cast<int64_t>(time(nullptr))) / 86400;
  EXPECT_GE(days, 3649);
  EXPECT_LE(days, 3650);

  std::string dump = fx.Run("openssl x509 -in web.pem -noout -text");
  EXPECT_NE(std::string::npos, dump.find("DNS:" + HostName())) << dump;
  EXPECT_NE(std::string::npos, dump.find("CA:FALSE")) << dump;
  EXPECT_NE(std::string::npos, dump.find("Public-Key: (2048 bit)")) << dump;
  EXPECT_NE(std::string::npos, dump.find("sha256WithRSAEncryption")) << dump;
  EXPECT_EQ(std::string::npos, dump.find("Key Usage")) << dump;
  // Nothing but the final file is left in the folder.
  EXPECT_EQ("web.pem\n", fx.Run("ls -A | grep -v '^.stderr$'"));
}

TEST(CertDefault, GeneratorLeavesAnExistingFileAlone) {
  CCertFixture fx;
  fx.Write("web.pem", "not a certificate");
  bool generated = true;
  EXPECT_EQ(0, GenerateSelfSignedCert("", fx.Path("web.pem"), &generated));
  EXPECT_FALSE(generated);
  EXPECT_EQ("not a certificate", fx.Read("web.pem"));
  EXPECT_EQ(-1, GenerateSelfSignedCert("", fx.Path("missing-folder/web.pem"), &generated));
  EXPECT_EQ(-1, GenerateSelfSignedCert("", "", &generated));
}

TEST(CertDefault, UploadedPemNeedsAMatchingUnencryptedKey) {
  CCertFixture fx;
  fx.MakeKey("a.key", "ec256");
  fx.MakeKey("b.key", "ec256");
  CCertFixture::nv_mint_t m;
  m.keyFile = fx.Path("a.key");
  fx.Mint("a.pem", m);
  fx.Run("openssl pkcs8 -topk8 -in a.key -passout pass:pw -out a-enc.key");
  struct Case {
    std::string text;
    int result;
    std::string reason;
  } cases[] = {
      {"", -1, "empty upload"},
      {fx.Read("a.pem"), -1, "no private key found in the PEM (key must be unencrypted)"},
      {fx.Read("a-enc.key") + fx.Read("a.pem"), -1, "no private key found in the PEM (key must be unencrypted)"},
      {fx.Read("a.key"), -1, "no certificate found in the PEM"},
      {fx.Read("b.key") + fx.Read("a.pem"), -1, "the private key does not match the certificate"},
      {fx.Read("a.key") + fx.Read("a.pem"), 0, ""},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(c.result, CheckUploadedPem(c.text.data(), static_cast<long>(c.text.size()), &reason)) << c.reason;
    EXPECT_EQ(c.reason, reason);
  }
}

TEST(CertDefault, TextHelpers) {
  std::string longPath(300, 'a');
  longPath.replace(0, 1, "/");
  longPath.replace(290, 10, "0123456789");
  std::string shown = PathForLog(longPath);
  EXPECT_EQ(longPath.substr(0, 120) + "..." + longPath.substr(240) + " (300 characters)", shown);
  EXPECT_EQ("/short", PathForLog("/short"));
  EXPECT_TRUE(SamePath("/d/certs/x.pem", "/d/certs/x.pem"));
  EXPECT_FALSE(SamePath("/d/certs/x.pem", "/d/certs/X.pem"));
  EXPECT_FALSE(SamePath("", ""));
}

TEST(CertCheck, SettingsThatDoNotFitTheServerFields) {
  nv_cert_settings_t files;
  files.certPath = std::string(390, 'c');
  nv_cert_settings_t longCert = files;
  longCert.certPath += "c";
  nv_cert_settings_t longChain;
  longChain.chainPath = std::string(400, 'h');
  longChain.storeSpec = std::string(500, 's');
  nv_cert_settings_t store;
  store.source = kCertSourceStore;
  store.certPath = std::string(500, 'c');
  nv_cert_settings_t storeLong = store;
  storeLong.storeSpec = std::string(391, 's');
  struct Case {
    const nv_cert_settings_t* s;
    int password;
    std::string problem;
  } cases[] = {
      {&files, 1023, ""},
      {&files, 1024, "the HTTPS password is longer than 1023 bytes"},
      {&longCert, 0, "the certificate file path is 391 characters long; the web server accepts at most 390"},
      {&longChain, 0, "the chain file path is 400 characters long; the web server accepts at most 390"},
      {&store, 0, "no certificate is chosen from the certificate store"},
      {&storeLong, 0, "the certificate store choice is 391 characters long; the web server accepts at most 390"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.problem, CertSettingsLengthProblem(*c.s, c.password));
}

TEST(CertCheck, ExpiryCommonNameAndSourceTexts) {
  EXPECT_EQ("[web] WARNING: certificate expired 3 days ago (2026-01-01 00:00:00 UTC) -- browsers refuse it; renew it",
            CertExpiryWarning(-3, "2026-01-01 00:00:00 UTC"));
  EXPECT_EQ("[web] WARNING: certificate expires in 14 days -- renew it", CertExpiryWarning(14, ""));
  EXPECT_EQ("", CertExpiryWarning(15, "x"));

  EXPECT_EQ("Acme, Inc", CommonNameOf("O=Org,CN=Acme\\, Inc,C=DE"));
  EXPECT_EQ("host", CommonNameOf("cn=host"));
  EXPECT_EQ("O=NoName,C=DE", CommonNameOf("O=NoName,C=DE"));
  EXPECT_EQ("x", CommonNameOf("OCN=y, CN=x"));

  nv_cert_settings_t s;
  EXPECT_EQ("the certificate file (none)", CertSourceDescription(s));
  s.certPath = "/c\x01.pem";
  s.keyPath = "/k.pem";
  EXPECT_EQ("the certificate file /c?.pem, key file /k.pem", CertSourceDescription(s));
  s.source = kCertSourceStore;
  EXPECT_EQ("the Windows certificate store certificate (none chosen)", CertSourceDescription(s));
}

TEST(CertCheck, GeneratedCertificatePassesTheListenerCheck) {
  CCertFixture fx;
  ASSERT_EQ(0, GenerateSelfSignedCert("check.example", fx.Path("web.pem"), nullptr));
  nv_cert_settings_t s;
  s.certPath = fx.Path("web.pem");
  nv_cert_check_t check;
  ASSERT_EQ(1, CheckWebCertificate(s, nullptr, 0, &check)) << check.text;
  EXPECT_EQ(2u, check.state);
  EXPECT_EQ("check.example", check.commonName);
  EXPECT_EQ(1u, check.selfSigned);
  EXPECT_EQ("RSA", check.keyType);
  std::string fp;
  ASSERT_EQ(0, CertFingerprintHex(s.certPath, nullptr, nullptr, &fp));
  EXPECT_EQ(fp, check.sha256);

  s.certPath = fx.Path("absent.pem");
  EXPECT_EQ(0, CheckWebCertificate(s, nullptr, 0, &check));
  EXPECT_FALSE(check.text.empty());
  EXPECT_EQ(0, check.ok);
}

}  // namespace
