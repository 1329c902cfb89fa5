// The gateway's CA files as the start-up loads them, checked with OpenSSL's
// command line, and the certificate helpers' refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "probes/central/gateway_pki.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/read_file_buffer.h"
#include "service/buffer/string_buffer.h"
#include "tests/probes/link/test_pki.h"

namespace {

std::string FileText(const std::string& path) {
  CStringBuffer b;
  if (ReadFileToStringBuffer(path.c_str(), &b) != 0) return "";
  return std::string(b.CStr(), static_cast<size_t>(b.Length()));
}

unsigned Mode(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string Fingerprint(X509* cert) {
  unsigned char md[32];
  unsigned n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

const char* kFiles[] = {"ca.pem", "ca.key", "gateway.pem", "gateway.key"};

class GatewayPkiFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewTempFolder();
    ASSERT_FALSE(root_.empty());
    folder_ = root_ + "/certs";
  }
  void TearDown() override {
    std::string ignored;
    RunShell("rm -rf '" + root_ + "'", &ignored);
  }
  std::string Path(const char* name) const { return folder_ + "/" + name; }
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const char* f : kFiles) files[f] = FileText(Path(f));
    return files;
  }
  std::string root_, folder_;
};

TEST_F(GatewayPkiFiles, FreshFolderGetsAPrivateCaAndGatewayThatOpenSslAccepts) {
  EXPECT_EQ(root_ + "/certs", GatewayPkiFolder(root_));
  EXPECT_EQ("", GatewayPkiFolder(""));
  EXPECT_EQ(folder_ + "/ca.pem", CaPemPath(folder_));
  EXPECT_EQ("", CaPemPath(""));

  GatewayPki pki;
  ASSERT_EQ(0, LoadOrCreateGatewayPki(folder_, &pki));
  ASSERT_TRUE(pki.caCert && pki.caKey && pki.gatewayCert && pki.gatewayKey);
  EXPECT_EQ(0700u, Mode(folder_));
  for (const char* f : kFiles) EXPECT_FALSE(FileText(Path(f)).empty()) << f;
  EXPECT_EQ(0600u, Mode(Path("ca.key")));
  EXPECT_EQ(0600u, Mode(Path("gateway.key")));

  std::string out;
  EXPECT_EQ(0, RunShell("openssl verify -CAfile " + Path("ca.pem") + " " + Path("gateway.pem"), &out)) << out;
  ASSERT_EQ(0, RunShell("openssl x509 -noout -text -in " + Path("ca.pem"), &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Issuer: CN = Norvane Probe CA")) << out;
  EXPECT_NE(std::string::npos, out.find("Subject: CN = Norvane Probe CA")) << out;
  EXPECT_NE(std::string::npos, out.find("ASN1 OID: prime256v1")) << out;
  size_t basic = out.find("X509v3 Basic Constraints: critical\n                CA:TRUE");
  size_t usage = out.find("X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign");
  size_t ski = out.find("X509v3 Subject Key Identifier:");
  ASSERT_NE(std::string::npos, basic) << out;
  ASSERT_NE(std::string::npos, usage) << out;
  ASSERT_NE(std::string::npos, ski) << out;
  EXPECT_LT(basic, usage);
  EXPECT_LT(usage, ski);

  ASSERT_EQ(0, RunShell("openssl x509 -noout -text -in " + Path("gateway.pem"), &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Subject: CN = norvane-gateway")) << out;
  size_t order[] = {out.find("X509v3 Basic Constraints: critical\n                CA:FALSE"),
                    out.find("X509v3 Subject Key Identifier:"), out.find("X509v3 Authority Key Identifier:"),
                    out.find("X509v3 Extended Key Usage: \n                TLS Web Server Authentication"),
                    out.find("X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment"),
                    out.find("X509v3 Subject Alternative Name: \n                DNS:norvane-gateway")};
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_NE(std::string::npos, order[i]) << i << "\n" << out;
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << i;
    }
  }

  // A second start takes the files as they are.
  std::map<std::string, std::string> before = Snapshot();
  GatewayPki again;
  ASSERT_EQ(0, LoadOrCreateGatewayPki(folder_, &again));
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(Fingerprint(pki.caCert), Fingerprint(again.caCert));
}

TEST_F(GatewayPkiFiles, WorkingCaIsKeptAndOnlyTheGatewayPairIssuedAnew) {
  GatewayPki first;
  ASSERT_EQ(0, LoadOrCreateGatewayPki(folder_, &first));
  std::map<std::string, std::string> before = Snapshot();
  struct Case {
    const char* name;
    const char* setup;  // shell commands in the folder
  };
  const Case cases[] = {
      {"gateway pair missing", "rm gateway.pem gateway.key"},
      {"gateway key missing", "rm gateway.key"},
      {"gateway certificate damaged", "echo damaged > gateway.pem"},
      {"gateway certificate from another CA",
       "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=x -keyout gateway.key "
       "-out gateway.pem -days 1 2>/dev/null"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(0, RunShell("cd " + folder_ + " && " + c.setup, &out)) << c.name << out;
    GatewayPki pki;
    ASSERT_EQ(0, LoadOrCreateGatewayPki(folder_, &pki)) << c.name;
    EXPECT_EQ(Fingerprint(first.caCert), Fingerprint(pki.caCert)) << c.name;
    std::map<std::string, std::string> now = Snapshot();
    EXPECT_EQ(before["ca.pem"], now["ca.pem"]) << c.name;
    EXPECT_EQ(before["ca.key"], now["ca.key"]) << c.name;
    EXPECT_NE(before["gateway.pem"], now["gateway.pem"]) << c.name;
    EXPECT_EQ(0600u, Mode(Path("gateway.key"))) << c.name;
    EXPECT_EQ(0, RunShell("openssl verify -CAfile " + Path("ca.pem") + " " + Path("gateway.pem"), &out))
        << c.name << out;
    before = now;
  }
}

TEST_F(GatewayPkiFiles, UnusableCaIsLeftAsItIsAndRefused) {
  GatewayPki first;
  ASSERT_EQ(0, LoadOrCreateGatewayPki(folder_, &first));
  std::string otherKey = root_ + "/other.key";
  std::string out;
  ASSERT_EQ(0, RunShell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + otherKey, &out));
  const struct {
    const char* name;
    std::string setup;
  } cases[] = {
      {"damaged ca.pem", "echo '-----BEGIN CERTIFICATE-----' > ca.pem"},
      {"ca.key of another CA", "cp " + otherKey + " ca.key"},
      {"only ca.pem left", "rm ca.key"},
      {"only ca.key left", "rm ca.pem"},
  };
  std::string saved = root_ + "/saved";
  ASSERT_EQ(0, RunShell("cp -a " + folder_ + " " + saved, &out));
  for (const auto& c : cases) {
    ASSERT_EQ(0, RunShell("rm -rf " + folder_ + " && cp -a " + saved + " " + folder_ + " && cd " + folder_ +
                              " && " + c.setup,
                          &out))
        << c.name << out;
    std::map<std::string, std::string> before = Snapshot();
    GatewayPki pki;
    EXPECT_EQ(1, LoadOrCreateGatewayPki(folder_, &pki)) << c.name;
    EXPECT_TRUE(!pki.caCert && !pki.caKey && !pki.gatewayCert && !pki.gatewayKey) << c.name;
    EXPECT_EQ(before, Snapshot()) << c.name;
  }
  GatewayPki none;
  EXPECT_EQ(1, LoadOrCreateGatewayPki("", &none));
}

TEST_F(GatewayPkiFiles, FolderThatCannotBeMadeFailsTheLoad) {
  std::string out;
  ASSERT_EQ(0, RunShell("touch " + root_ + "/plain-file", &out));
  GatewayPki pki;
  EXPECT_EQ(1, LoadOrCreateGatewayPki(root_ + "/plain-file/certs", &pki));
  EXPECT_EQ(nullptr, pki.caCert);
}

// The helpers' refusals and what they issue.
class GatewayPkiIssue : public ::testing::Test {
 protected:
  void SetUp() override {
    caKey_ = EcKeyForCurveName("P-256");
    ASSERT_NE(nullptr, caKey_);
    ca_ = NewCaCertificate(caKey_, "Norvane Probe CA", 3600);
    ASSERT_NE(nullptr, ca_);
    key_ = EcKeyForCurveName("prime256v1");
    ASSERT_NE(nullptr, key_);
  }
  void TearDown() override {
    X509_free(ca_);
    EVP_PKEY_free(caKey_);
    EVP_PKEY_free(key_);
  }
  X509* ca_ = nullptr;
  EVP_PKEY* caKey_ = nullptr;
  EVP_PKEY* key_ = nullptr;
};

TEST_F(GatewayPkiIssue, CurveNamesMapToTheirCurves) {
  for (const char* name : {"P-256", "P-384", "P-521", "secp384r1"}) {
    EVP_PKEY* k = EcKeyForCurveName(name);
    EXPECT_NE(nullptr, k) << name;
    EVP_PKEY_free(k);
  }
  EXPECT_EQ(nullptr, EcKeyForCurveName("P-999"));
  EXPECT_EQ(nullptr, EcKeyForCurveName(nullptr));
}

TEST_F(GatewayPkiIssue, RequestsAreCheckedAndSubjectsAndNamesBounded) {
  X509_REQ* req = BuildCsr(key_, "probe-request-name");
  ASSERT_NE(nullptr, req);
  CStringBuffer der;
  ASSERT_EQ(0, X509ReqToDer(req, &der));
  X509_REQ* back = X509ReqFromDer(der.Data(), der.Length());
  ASSERT_NE(nullptr, back);
  X509_REQ_free(back);

  // The request's own signature must match its key.
  EVP_PKEY* otherKey = EcKeyForCurveName("P-256");
  X509_REQ* forged = BuildCsr(key_, "forged");
  ASSERT_NE(nullptr, forged);
  X509_REQ_set_pubkey(forged, otherKey);
  EXPECT_EQ(nullptr, IssueCertFromCsr(ca_, forged, caKey_, 365, 0, nullptr, nullptr));
  X509_REQ_free(forged);
  EVP_PKEY_free(otherKey);

  // The override is the one subject entry.
  X509* client = IssueCertFromCsr(ca_, req, caKey_, 365, 0, nullptr, "the-probe-guid");
  ASSERT_NE(nullptr, client);
  X509_NAME* subject = X509_get_subject_name(client);
  ASSERT_EQ(1, X509_NAME_entry_count(subject));
  char cn[64] = "";
  X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
  EXPECT_STREQ("the-probe-guid", cn);
  EXPECT_GE(X509_get_ext_by_NID(client, NID_ext_key_usage, -1), 0);
  EXPECT_LT(X509_get_ext_by_NID(client, NID_subject_alt_name, -1), 0);
  X509_free(client);

  std::string name319(319, 'a'), name320(320, 'a');
  X509* longest = IssueCertFromCsr(ca_, req, caKey_, 365, 1, name319.c_str(), nullptr);
  EXPECT_NE(nullptr, longest);
  X509_free(longest);
  EXPECT_EQ(nullptr, IssueCertFromCsr(ca_, req, caKey_, 365, 1, name320.c_str(), nullptr));
  EXPECT_EQ(nullptr, IssueCertFromCsr(nullptr, req, caKey_, 365, 1, nullptr, nullptr));
  EXPECT_EQ(nullptr, IssueCertFromCsr(ca_, req, nullptr, 365, 1, nullptr, nullptr));

  // openssl checks the request the helper wrote.
  std::string folder = NewTempFolder(), out;
  FILE* f = fopen((folder + "/req.der").c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(der.Data(), 1, static_cast<size_t>(der.Length()), f);
  fclose(f);
  EXPECT_EQ(0, RunShell("openssl req -inform DER -in " + folder + "/req.der -noout -verify -subject", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("subject=CN = probe-request-name")) << out;
  RunShell("rm -rf " + folder, &out);
  X509_REQ_free(req);
}

TEST_F(GatewayPkiIssue, SerialsArePositiveAndDiffer) {
  X509_REQ* req = BuildCsr(key_, "s");
  ASSERT_NE(nullptr, req);
  X509* a = IssueCertFromCsr(ca_, req, caKey_, 1, 0, nullptr, nullptr);
  X509* b = IssueCertFromCsr(ca_, req, caKey_, 1, 0, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  const ASN1_INTEGER* sa = X509_get0_serialNumber(a);
  const ASN1_INTEGER* sb = X509_get0_serialNumber(b);
  EXPECT_NE(0, ASN1_INTEGER_cmp(sa, sb));
  BIGNUM* na = ASN1_INTEGER_to_BN(sa, nullptr);
  BIGNUM* nb = ASN1_INTEGER_to_BN(sb, nullptr);
  EXPECT_FALSE(BN_is_negative(na));
  EXPECT_FALSE(BN_is_zero(na));
  EXPECT_FALSE(BN_is_negative(nb));
  EXPECT_LE(BN_num_bits(na), 127);
  BN_free(na);
  BN_free(nb);
  X509_free(a);
  X509_free(b);
  X509_REQ_free(req);

  CStringBuffer pem;
  ASSERT_EQ(0, PrivateKeyToPem(key_, &pem));
  EVP_PKEY* again = PrivateKeyFromPem(pem.Data(), pem.Length());
  EXPECT_NE(nullptr, again);
  EVP_PKEY_free(again);
  EXPECT_EQ(nullptr, PrivateKeyFromPem("junk", 4));
  EXPECT_EQ(nullptr, X509FromPem(nullptr, 10));
  EXPECT_EQ(nullptr, X509FromDer("x", 0));
}

TEST(ReadFileToStringBuffer, ReadsWholeFilesAndRefusesEmptyOrMissingOnes) {
  std::string folder = NewTempFolder(), out;
  ASSERT_EQ(0, RunShell("printf 'abc\\000def' > " + folder + "/f && : > " + folder + "/empty", &out));
  CStringBuffer b;
  ASSERT_EQ(0, ReadFileToStringBuffer((folder + "/f").c_str(), &b));
  EXPECT_EQ(std::string("abc\0def", 7), std::string(b.CStr(), static_cast<size_t>(b.Length())));
  EXPECT_EQ(1, ReadFileToStringBuffer((folder + "/empty").c_str(), &b));
  EXPECT_EQ(1, ReadFileToStringBuffer((folder + "/missing").c_str(), &b));
  EXPECT_EQ(7, b.Length()) << "a failed read leaves the buffer alone";
  RunShell("rm -rf " + folder, &out);
}

}  // namespace
