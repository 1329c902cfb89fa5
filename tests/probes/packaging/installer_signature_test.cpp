// The shipped installer's signature check against certificates and
// signatures OpenSSL's own tools make: a code-signing certificate issued by
// the gateway CA passes (and openssl cms -verify agrees); no .sig, an
// installer changed after signing, another CA's signer, a signer without
// code signing and an expired signer each fail with their reason.
#include "probes/packaging/installer_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/probes/packaging/packaging_tools.h"

namespace {

using packtest::RunTool;

class InstallerSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = dir_.Dir() + "/";
    // Two CAs, and leaf certificates: code signing (now, expired), TLS only,
    // and code signing from the other CA.
    const std::string script =
        "set -e; cd " + d + "; K='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes';"
        "openssl req -x509 $K -keyout ca.key -out ca.pem -subj '/CN=Norvane Probe CA' -days 30;"
        "openssl req -x509 $K -keyout other.key -out other.pem -subj '/CN=Another CA' -days 30;"
        "printf 'extendedKeyUsage=codeSigning\\n' > cs.ext; printf 'extendedKeyUsage=serverAuth\\n' > tls.ext;"
        "for n in cs old tls foreign; do openssl req $K -keyout $n.key -out $n.csr -subj \"/CN=$n\"; done;"
        "openssl x509 -req -in cs.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 5 -extfile cs.ext -out cs.pem;"
        "openssl x509 -req -in old.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days -1 -extfile cs.ext -out old.pem;"
        "openssl x509 -req -in tls.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 5 -extfile tls.ext -out tls.pem;"
        "openssl x509 -req -in foreign.csr -CA other.pem -CAkey other.key -CAcreateserial -days 5 -extfile cs.ext "
        "-out foreign.pem; head -c 300000 /dev/urandom > NorvaneProbe.msi";
    const auto made = RunTool("sh -c \"" + Escape(script) + "\"");
    ASSERT_EQ(0, made.status) << made.output;
  }
  static std::string Escape(const std::string& s) {
    std::string out;
    for (const char c : s) {
      if (c == '"' || c == '$' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out;
  }
  void Sign(const std::string& signer) {
    const auto signed_ = RunTool("openssl cms -sign -binary -md sha256 -outform DER -in " + Msi() + " -signer " +
                                 dir_.Path(signer + ".pem") + " -inkey " + dir_.Path(signer + ".key") + " -out " +
                                 Msi() + ".sig");
    ASSERT_EQ(0, signed_.status) << signed_.output;
  }
  std::string Msi() const { return dir_.Path("NorvaneProbe.msi"); }
  std::string Check() {
    const int fd = open(Msi().c_str(), O_RDONLY | O_CLOEXEC);
    std::string reason;
    const int trusted = CheckAuthenticode(Msi().c_str(), fd, dir_.Path("ca.pem"), &reason);
    if (fd >= 0) close(fd);
    return trusted == 1 ? "trusted" : reason;
  }

  packtest::CScratch dir_;
};

TEST_F(InstallerSignature, CodeSigningCertificateOfTheGatewayCaIsTrusted) {
  ASSERT_NO_FATAL_FAILURE(Sign("cs"));
  EXPECT_EQ("trusted", Check());
  const auto verify = RunTool("openssl cms -verify -binary -inform DER -in " + Msi() + ".sig -content " + Msi() +
                              " -CAfile " + dir_.Path("ca.pem") + " -purpose any -out /dev/null");
  EXPECT_EQ(0, verify.status) << verify.output;
  std::string reason;
  EXPECT_EQ(0, CheckAuthenticode(Msi().c_str(), -1, dir_.Path("ca.pem"), &reason));
  EXPECT_EQ("no file", reason);
}

TEST_F(InstallerSignature, EachUntrustedInstallerSaysWhy) {
  const struct {
    const char* what;
    const char* signer;  // none: no .sig
    bool changeAfter;
    const char* reason;
  } rows[] = {
      {"no .sig", nullptr, false, "no signature (TRUST_E_NOSIGNATURE 0x800B0100)"},
      {"changed after signing", "cs", true, "the signature does not match the file (TRUST_E_BAD_DIGEST 0x80096010)"},
      {"another CA", "foreign", false,
       "the signature does not chain to a root this machine trusts (CERT_E_UNTRUSTEDROOT 0x800B0109)"},
      {"no codeSigning", "tls", false,
       "a certificate in the chain cannot be used for code signing (CRYPT_E_SECURITY_SETTINGS 0x80092026)"},
      {"expired", "old", false,
       "the signing certificate has expired and the signature carries no time stamp (CERT_E_EXPIRED 0x800B0101)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    unlink((Msi() + ".sig").c_str());
    if (r.signer) {
      ASSERT_NO_FATAL_FAILURE(Sign(r.signer));
    }
    if (r.changeAfter) {
      const int fd = open(Msi().c_str(), O_WRONLY);
      ASSERT_EQ(1, pwrite(fd, "x", 1, 1000));
      close(fd);
    }
    EXPECT_EQ(r.reason, Check());
  }
  dir_.Write("NorvaneProbe.msi.sig", "not a signature");
  EXPECT_EQ(0u, Check().find("the signature is not valid (OpenSSL: ")) << Check();
}

}  // namespace
