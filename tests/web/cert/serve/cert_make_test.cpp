// Certificates made on request, checked with the openssl command line: the
// signing request and its key (subject order and text, key size and
// exponent, the pair of names kept free), and the self-signed certificate
// (issuer, validity, serial, extensions) accepted by a TLS client that
// verifies the host name.
#include "web/cert/serve/cert_make.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/serve/cert_default.h"

namespace {

nv_cert_subject_t Subject(const std::string& cn) {
  nv_cert_subject_t s;
  s.country = "DE";
  s.state = "Bayern";
  s.locality = "M\xC3\xBCnchen";
  s.organization = "M\xC3\xBCller & S\xC3\xB6hne GmbH";
  s.unit = "Netzwerk";
  s.commonName = cn;
  return s;
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(CertMake, TheRequestHoldsTheSubjectInOrderAndAMatchingRsaKey) {
  CCertFixture fx;
  std::string req = fx.Path("20270131_Net_Mon_01.csr"), key = fx.Path("20270131_Net_Mon_01.key");
  ASSERT_EQ(MakeCsr(Subject("Net*Mon:01"), &req, &key), 0);
  EXPECT_EQ(req, fx.Path("20270131_Net_Mon_01.csr"));
  EXPECT_EQ(Mode(key), 0600u);
  EXPECT_EQ(Mode(req), 0600u);
  int status = 0;
  const std::string verified =
      fx.Run("openssl req -in " + Quote(req) + " -verify -noout 2>&1 | cat", true, &status);
  EXPECT_EQ(status, 0) << verified;
  EXPECT_NE(verified.find("verify OK"), std::string::npos) << verified;
  EXPECT_EQ(fx.Run("openssl req -in " + Quote(req) + " -noout -subject -nameopt RFC2253,-esc_msb"),
            "subject=CN=Net*Mon:01,OU=Netzwerk,O=M\xC3\xBCller & S\xC3\xB6hne GmbH,L=M\xC3\xBCnchen,ST=Bayern,C=DE\n");
  const std::string text = fx.Run("openssl req -in " + Quote(req) + " -noout -text");
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos);
  EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos);
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_EQ(fx.Run("openssl req -in " + Quote(req) + " -noout -pubkey"),
            fx.Run("openssl pkey -in " + Quote(key) + " -pubout"));

  // A second request that day: the "-2" pair, the first left as it was.
  const std::string firstReq = fx.Read("20270131_Net_Mon_01.csr"), firstKey = fx.Read("20270131_Net_Mon_01.key");
  std::string req2 = fx.Path("20270131_Net_Mon_01.csr"), key2 = fx.Path("20270131_Net_Mon_01.key");
  ASSERT_EQ(MakeCsr(Subject("Net*Mon:01"), &req2, &key2), 0);
  EXPECT_EQ(req2, fx.Path("20270131_Net_Mon_01-2.csr"));
  EXPECT_EQ(key2, fx.Path("20270131_Net_Mon_01-2.key"));
  EXPECT_EQ(fx.Read("20270131_Net_Mon_01.csr"), firstReq);
  EXPECT_EQ(fx.Read("20270131_Net_Mon_01.key"), firstKey);
  // A key name taken alone moves both names on together.
  fx.Write("20270131_Net_Mon_01-3.key", "someone else's");
  std::string req3 = fx.Path("20270131_Net_Mon_01.csr"), key3 = fx.Path("20270131_Net_Mon_01.key");
  ASSERT_EQ(MakeCsr(Subject("Net*Mon:01"), &req3, &key3), 0);
  EXPECT_EQ(req3, fx.Path("20270131_Net_Mon_01-4.csr"));
  EXPECT_EQ(fx.Read("20270131_Net_Mon_01-3.key"), "someone else's");
  // A link in the way is never followed.
  fx.Run("ln -s /etc/passwd-not-there " + Quote(fx.Path("link.pem")));
  std::string link = fx.Path("link.pem");
  ASSERT_EQ(MakeSelfSignedCert(Subject("link.example"), &link), 0);
  EXPECT_EQ(link, fx.Path("link-2.pem"));
}

TEST(CertMake, TheSelfSignedCertificateIsOneBrowsersAccept) {
  CCertFixture fx;
  std::string a = fx.Path("a.pem"), b = fx.Path("a.pem"), ip = fx.Path("ip.pem");
  ASSERT_EQ(MakeSelfSignedCert(Subject("monitor.example.net"), &a), 0);
  ASSERT_EQ(MakeSelfSignedCert(Subject("monitor.example.net"), &b), 0);
  ASSERT_EQ(MakeSelfSignedCert(Subject("10.1.2.3"), &ip), 0);
  EXPECT_EQ(b, fx.Path("a-2.pem"));
  EXPECT_EQ(Mode(a), 0600u);
  const std::string pem = fx.Read("a.pem");
  EXPECT_NE(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_EQ(fx.Run("openssl x509 -in " + Quote(a) + " -noout -pubkey"),
            fx.Run("openssl pkey -in " + Quote(a) + " -pubout"));
  EXPECT_EQ(fx.Run("openssl x509 -in " + Quote(a) + " -noout -subject -nameopt RFC2253,-esc_msb").substr(8),
            fx.Run("openssl x509 -in " + Quote(a) + " -noout -issuer -nameopt RFC2253,-esc_msb").substr(7));
  // Exactly 365 days.
  EXPECT_EQ(fx.Run("openssl x509 -in " + Quote(a) +
                   " -noout -startdate -enddate | cut -d= -f2 | while read d; do date -u -d \"$d\" +%s; done | "
                   "paste -sd' ' | awk '{print $2 - $1}'"),
            "31536000\n");
  const std::string s1 = fx.Run("openssl x509 -in " + Quote(a) + " -noout -serial");
  const std::string s2 = fx.Run("openssl x509 -in " + Quote(b) + " -noout -serial");
  EXPECT_NE(s1, s2);
  EXPECT_GE(s1.size(), std::string("serial=\n").size() + 16) << s1;  // 64 bits or more
  const std::string ext = fx.Run("openssl x509 -in " + Quote(a) +
                                 " -noout -ext subjectAltName,basicConstraints,extendedKeyUsage,keyUsage");
  EXPECT_NE(ext.find("DNS:monitor.example.net"), std::string::npos) << ext;
  EXPECT_NE(ext.find("CA:FALSE"), std::string::npos) << ext;
  EXPECT_NE(ext.find("TLS Web Server Authentication"), std::string::npos) << ext;
  EXPECT_NE(ext.find("Digital Signature, Key Encipherment"), std::string::npos) << ext;
  EXPECT_NE(fx.Run("openssl x509 -in " + Quote(ip) + " -noout -ext subjectAltName").find("IP Address:10.1.2.3"),
            std::string::npos);

  // A TLS client that checks the chain and the host name accepts it: a
  // server and a client in a network namespace of the test's own.
  // (asked until the server answers: its start is waited for, not timed)
  const std::string verdict = fx.Run(
      "unshare -n sh -c 'ip link set lo up && openssl s_server -quiet -accept 127.0.0.1:18443 -cert " + Quote(a) +
          " >/dev/null 2>&1 & pid=$!; for i in $(seq 300); do out=$(echo | openssl s_client -connect "
          "127.0.0.1:18443 -CAfile " +
          Quote(a) +
          " -verify_hostname monitor.example.net -verify_return_error 2>&1); echo \"$out\" | grep -q "
          "Verification && break; sleep 0.1; done; kill $pid; echo \"$out\" | grep Verification'",
      true);
  EXPECT_NE(verdict.find("Verification: OK"), std::string::npos) << verdict;
}

TEST(CertMake, TheDefaultCertificateSharesTheBuilder) {
  CCertFixture fx;
  bool generated = false;
  const std::string path = fx.Path("norvane-web.pem");
  ASSERT_EQ(GenerateSelfSignedCert("server.example", path, &generated), 0);
  EXPECT_TRUE(generated);
  const std::string ext = fx.Run("openssl x509 -in " + Quote(path) + " -noout -text");
  EXPECT_NE(ext.find("DNS:server.example"), std::string::npos) << ext;
  EXPECT_NE(ext.find("CA:FALSE"), std::string::npos) << ext;
  EXPECT_EQ(ext.find("Key Usage"), std::string::npos) << ext;
  const std::string serial = fx.Run("openssl x509 -in " + Quote(path) + " -noout -serial");
  EXPECT_GE(serial.size(), std::string("serial=\n").size() + 16) << serial;
}
