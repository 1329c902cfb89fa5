// The certificate loader: key and leaf choice, the chain sent, and the
// warnings and sentences an administrator sees.
#include "web/cert/load/cert_loader.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <ctime>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/cert_text.h"

namespace {

class CertLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fx = new CCertFixture();
    fx->MakeKey("root.key", "ec256");
    fx->MakeKey("inter.key", "ec256");
    fx->MakeKey("leaf.key", "ec256");
    fx->MakeKey("other.key", "ec256");
    CCertFixture::nv_mint_t m;
    m.ca = true;
    m.cn = "Test Root";
    m.keyFile = fx->Path("root.key");
    m.notAfter = 3650 * 86400;
    fx->Mint("root.pem", m);
    m.cn = "Test Intermediate";
    m.keyFile = fx->Path("inter.key");
    m.issuerCert = fx->Path("root.pem");
    m.issuerKey = fx->Path("root.key");
    m.serial = 2;
    fx->Mint("inter.pem", m);
    fx->Mint("leaf.pem", Leaf(3));
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  // A leaf for leaf.key issued by the intermediate.
  static CCertFixture::nv_mint_t Leaf(long serial) {
    CCertFixture::nv_mint_t m;
    m.keyFile = fx->Path("leaf.key");
    m.issuerCert = fx->Path("inter.pem");
    m.issuerKey = fx->Path("inter.key");
    m.serial = serial;
    return m;
  }

  static nv_cert_request_t Files(const std::string& cert, const std::string& key = "", const std::string& chain = "") {
    nv_cert_request_t r;
    r.certPath = cert;
    r.keyPath = key;
    r.chainPath = chain;
    r.trustFile = fx->Path("no-trust.pem");
    return r;
  }

  static long Serial(const nv_cert_bundle_t& b) { return ASN1_INTEGER_get(X509_get0_serialNumber(b.leaf.get())); }

  static CCertFixture* fx;
};
CCertFixture* CertLoaderTest::fx = nullptr;

TEST_F(CertLoaderTest, FullChainFileSendsOnlyTheIntermediate) {
  std::string all = fx->Cat("all.pem", {"leaf.key", "leaf.pem", "inter.pem", "root.pem"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(all), b, r, error), 0) << error;
  ASSERT_EQ(b.chain.size(), 1u);
  EXPECT_EQ(NameToText(X509_get_subject_name(b.chain[0].get()), 512), "CN=Test Intermediate");
  EXPECT_EQ(r.chainCount, 1);
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  EXPECT_EQ(r.sourceText, "certificate file: PEM");
  EXPECT_EQ(r.subject, "CN=test.example");
  EXPECT_EQ(r.issuer, "CN=Test Intermediate");
  EXPECT_EQ(r.keyType, "EC");
  EXPECT_EQ(r.curve, "prime256v1");
  ASSERT_EQ(r.names.size(), 2u);
  EXPECT_EQ(r.names[0], "DNS:test.example");
  EXPECT_EQ(r.names[1], "IP:127.0.0.1");
  EXPECT_EQ(r.fingerprint, fx->Thumbprint(fx->Path("leaf.pem")));
}

TEST_F(CertLoaderTest, ExpiredAndRenewedLeafServeTheRenewedOne) {
  CCertFixture::nv_mint_t old = Leaf(10);
  old.notBefore = -400 * 86400;
  old.notAfter = -30 * 86400;
  fx->Mint("expired.pem", old);
  fx->Mint("renewed.pem", Leaf(11));
  std::string file = fx->Cat("both.pem", {"expired.pem", "renewed.pem", "leaf.key", "inter.pem"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(file), b, r, error), 0) << error;
  EXPECT_EQ(Serial(b), 11);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], "1 other certificate(s) for the same key were ignored");

  // The expired one alone is served with its warning.
  std::string alone = fx->Cat("alone.pem", {"expired.pem", "leaf.key", "inter.pem"});
  ASSERT_EQ(LoadCertificateBundle(Files(alone), b, r, error), 0) << error;
  EXPECT_EQ(Serial(b), 10);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_EQ(r.warnings[0], "the certificate expired on " + r.notAfterText + " - browsers will refuse it");
}

TEST_F(CertLoaderTest, BetweenEquallyValidLeavesTheLaterNotAfterWins) {
  CCertFixture::nv_mint_t a = Leaf(20), c = Leaf(21);
  a.notAfter = 400 * 86400;
  c.notAfter = 200 * 86400;
  fx->Mint("a.pem", a);
  fx->Mint("c.pem", c);
  std::string file = fx->Cat("ac.pem", {"c.pem", "a.pem", "leaf.key", "inter.pem"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(file), b, r, error), 0) << error;
  EXPECT_EQ(Serial(b), 20);
}

TEST_F(CertLoaderTest, MissingIssuerIsWarnedUnlessTheCaBundleHoldsIt) {
  std::string file = fx->Cat("pair.pem", {"leaf.pem", "leaf.key"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(file), b, r, error), 0) << error;
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "the issuer of \"CN=Test Intermediate\" was not found in the given files - browsers may report a missing "
            "intermediate certificate; add the intermediate (chain) file");
  nv_cert_request_t req = Files(file);
  req.trustFile = fx->Path("inter.pem");
  ASSERT_EQ(LoadCertificateBundle(req, b, r, error), 0) << error;
  EXPECT_TRUE(r.warnings.empty());
}

TEST_F(CertLoaderTest, MissingKeyFileIsIgnoredWhenTheCertificateFileHoldsTheKey) {
  std::string file = fx->Cat("withkey.pem", {"leaf.pem", "leaf.key", "inter.pem"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(file, fx->Path("gone.key")), b, r, error), 0) << error;
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_EQ(r.warnings[0], fx->Path("gone.key") +
                               ": cannot be opened (No such file or directory) - the key file was ignored and the "
                               "private key in " +
                               file + " was used; clear the key file setting or point it at this certificate's key");
}

TEST_F(CertLoaderTest, RefusalSentences) {
  fx->Write("junk.pem", "not a certificate\n");
  std::string pair = fx->Cat("pair2.pem", {"leaf.pem", "leaf.key"});
  std::string keys = fx->Cat("keys.pem", {"other.key", "root.key"});
  const std::string gone = fx->Path("gone.key"), junk = fx->Path("junk.pem"), leaf = fx->Path("leaf.pem");
  const std::string nothing =
      ": contains no certificate or private key in a known format (PEM, DER, PKCS#7, PKCS#12/PFX, PVK)";
  struct {
    const char* name;
    nv_cert_request_t req;
    std::string sentence;
  } cases[] = {
      {"missing key and unreadable certificate", Files(junk, gone),
       gone + ": cannot be opened (No such file or directory); also " + junk + nothing},
      {"no files", Files(""), "no certificate file is set"},
      {"no key", Files(leaf), "no private key was found in " + leaf},
      {"key of another certificate", Files(leaf, fx->Path("other.key")),
       "no certificate in " + leaf + ", " + fx->Path("other.key") + " belongs to the private key from " +
           fx->Path("other.key")},
      {"two keys, no certificate for either", Files(leaf, keys),
       "no certificate in " + leaf + ", " + keys + " belongs to any of the 2 private keys found there"},
      {"unknown source", Files(pair), "the certificate could not be loaded (unknown certificate source 7)"},
  };
  cases[5].req.source = 7;
  for (auto& c : cases) {
    nv_cert_bundle_t b;
    nv_cert_report_t r;
    std::string error;
    EXPECT_EQ(LoadCertificateBundle(c.req, b, r, error), 1) << c.name;
    EXPECT_EQ(error, c.sentence) << c.name;
    EXPECT_FALSE(b.leaf) << c.name;
  }
}

TEST_F(CertLoaderTest, OverlongPasswordIsRefusedBeforeAnyFileIsOpened) {
  std::string password(1024, 'x');
  nv_cert_request_t req = Files(fx->Path("does-not-exist.pem"));
  req.password = password.c_str();
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  EXPECT_EQ(LoadCertificateBundle(req, b, r, error), 1);
  EXPECT_EQ(error, "the password or passphrase is longer than 1023 characters");
  password.resize(1023);
  req.password = password.c_str();
  LoadCertificateBundle(req, b, r, error);
  EXPECT_NE(error.find("does-not-exist.pem: cannot be opened"), std::string::npos) << error;
}

TEST_F(CertLoaderTest, ExtraKeysAndUnrelatedCertificatesAreWarned) {
  std::string file = fx->Cat("extra.pem", {"leaf.pem", "inter.pem", "root.pem"});
  std::string keys = fx->Cat("extra.key", {"leaf.key", "other.key"});
  CCertFixture::nv_mint_t stray;
  stray.keyFile = fx->Path("other.key");
  stray.cn = "stray";
  stray.issuerCert = fx->Path("root.pem");
  stray.issuerKey = fx->Path("root.key");
  stray.keyFile = fx->Path("root.key");  // a certificate for no collected key
  fx->Mint("stray.pem", stray);
  std::string chain = fx->Cat("chain.pem", {"stray.pem"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(file, keys, chain), b, r, error), 0) << error;
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0], "1 other private key(s) in " + keys + " belong to no certificate and were ignored");
  EXPECT_EQ(r.warnings[1],
            "1 certificate(s) in the given files are not part of this certificate's chain and are not sent");
  EXPECT_EQ(r.sourceText, "certificate file: PEM; key file: PEM; chain file: PEM");
}

TEST_F(CertLoaderTest, ExpiryWarningStartsAtFourteenDaysLeft) {
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  std::string file = fx->Cat("soon.pem", {"leaf.pem", "leaf.key", "inter.pem"});
  ASSERT_EQ(LoadCertificateBundle(Files(file), b, r, error), 0) << error;
  const int64_t notAfter = r.notAfter;
  struct {
    int64_t secondsLeft;
    int days;
    bool warned;
  } cases[] = {{14 * 86400 + 86399, 14, true}, {15 * 86400, 15, false}, {15 * 86400 + 10, 15, false}, {0, 0, true}};
  for (const auto& c : cases) {
    nv_cert_request_t req = Files(file);
    req.now = notAfter - c.secondsLeft;
    ASSERT_EQ(LoadCertificateBundle(req, b, r, error), 0) << error;
    EXPECT_EQ(r.daysLeft, c.days);
    std::string want =
        "the certificate expires in " + std::to_string(c.days) + " day(s) (" + r.notAfterText + ") - renew it soon";
    EXPECT_EQ(!r.warnings.empty() && r.warnings[0] == want, c.warned) << c.secondsLeft;
  }
}

TEST_F(CertLoaderTest, BrowserFacingWeaknessesAreWarned) {
  struct {
    const char* name;
    const char* keyKind;
    bool sha1;
    const char* eku;
    const char* keyUsage;
    const char* warning;
  } cases[] = {
      {"rsa1024", "rsa1024", false, "", "", "the RSA key has only 1024 bits - use 2048 bits or more"},
      {"secp256k1", "ec-secp256k1", false, "", "",
       "browsers may refuse an ECDSA certificate on secp256k1 - reissue it on P-256 or P-384"},
      {"sha1", "ec256", true, "", "",
       "the certificate is signed with SHA-1 - browsers refuse it; reissue it with SHA-256"},
      {"client-only", "ec256", false, "clientAuth", "",
       "the certificate is not valid for TLS server authentication (extended key usage)"},
      {"no-digital-signature", "ec256", false, "", "keyAgreement",
       "the certificate is not valid for TLS server signatures (key usage without digitalSignature) - browsers may "
       "refuse it; reissue it with digitalSignature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = fx->MakeKey(std::string(c.name) + ".key", c.keyKind);
    CCertFixture::nv_mint_t m;
    m.keyFile = key;
    m.sha1 = c.sha1;
    m.eku = c.eku;
    m.keyUsage = c.keyUsage;
    std::string cert = fx->Mint(std::string(c.name) + ".pem", m);
    nv_cert_bundle_t b;
    nv_cert_report_t r;
    std::string error;
    ASSERT_EQ(LoadCertificateBundle(Files(cert, key), b, r, error), 0) << error;
    EXPECT_EQ(r.selfSigned, 1);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], c.warning);
  }
}

TEST_F(CertLoaderTest, SummaryLine) {
  std::string file = fx->Cat("sum.pem", {"leaf.pem", "leaf.key", "inter.pem"});
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  ASSERT_EQ(LoadCertificateBundle(Files(file), b, r, error), 0) << error;
  EXPECT_EQ(CertSummaryText(r, 8165),
            "CN=test.example; issuer CN=Test Intermediate; valid " + r.notBeforeText + " to " + r.notAfterText + " (" +
                std::to_string(r.daysLeft) +
                " days left); names DNS:test.example, IP:127.0.0.1; key EC 256 bits "
                "prime256v1; chain 1 intermediate certificate(s); from certificate file: PEM");
  EXPECT_EQ(CertSummaryText(r, 10), "CN=test.ex");
}

}  // namespace

namespace {
TEST_F(CertLoaderTest, NamesBeyondSixtyFourAreCountedAndTheSummaryStaysBounded) {
  for (size_t pad : {0u, 40u}) {
    std::string san;
    for (int i = 0; i < 70; i++)
      san += (i ? ",DNS:h" : "DNS:h") + std::to_string(i) + std::string(pad, 'x') + ".example";
    CCertFixture::nv_mint_t m;
    m.keyFile = fx->Path("leaf.key");
    m.san = san;
    std::string cert = fx->Mint("many-names.pem", m);
    nv_cert_bundle_t b;
    nv_cert_report_t r;
    std::string error;
    ASSERT_EQ(LoadCertificateBundle(Files(cert, fx->Path("leaf.key")), b, r, error), 0) << error;
    EXPECT_EQ(r.names.size(), 64u);
    EXPECT_EQ(r.extraNameCount, 6);
    std::string summary = CertSummaryText(r, 8165);
    size_t listed = 0;
    for (const auto& n : r.names)
      listed += summary.find(n + ",") != std::string::npos || summary.find(n + " (") != std::string::npos;
    EXPECT_NE(summary.find(" (+" + std::to_string(70 - listed) + " more)"), std::string::npos) << summary;
    if (pad == 0) {
      EXPECT_EQ(listed, 64u);
    } else {
      EXPECT_LT(listed, 64u);
      EXPECT_LT(summary.size(), 2200u);
    }
  }
}
}  // namespace
