// The certificate store source: the setting's accepted spellings and the
// file-backed store under certs/store/<Location>/<Store>/.
#include "web/cert/load/cert_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/load/cert_loader.h"

namespace {

const std::string kHex = "0123456789ABCDEF0123456789abcdef01234567";

TEST(CertStoreSpecTest, AcceptedAndRefusedSettings) {
  std::string pairs;
  for (size_t i = 0; i < kHex.size(); i += 2) pairs += (i ? " " : "") + kHex.substr(i, 2);
  struct {
    std::string setting;
    int ok;
    int location;
    const char* store;
  } cases[] = {
      {"LocalMachine\\My:" + pairs, 1, 1, "My"},
      {"cert:/localmachine/my/" + kHex, 1, 1, "My"},
      {"\"LocalMachine\\Personal:" + kHex + "\"", 1, 1, "My"},
      {"\xE2\x80\x8E \tLocalMachine/MY:" + kHex, 1, 1, "My"},
      {"CurrentUser\\Web Hosting:" + kHex, 1, 0, "WebHosting"},
      {"currentuser\\Remote_Desktop-2 :" + kHex, 1, 0, "Remote_Desktop-2"},
      {"LocalMachine:My:" + kHex, 0, 0, ""},
      {"LocalMachine\\My:" + kHex.substr(0, 39), 0, 0, ""},
      {"LocalMachine\\My:" + kHex + "0", 0, 0, ""},
      {"LocalMachine\\My.Store:" + kHex, 0, 0, ""},
      {"LocalMachine\\:" + kHex, 0, 0, ""},
      {"Elsewhere\\My:" + kHex, 0, 0, ""},
      {"LocalMachine\\My", 0, 0, ""},
  };
  for (const auto& c : cases) {
    nv_store_spec_t spec;
    EXPECT_EQ(ParseStoreSpec(c.setting, spec), c.ok) << c.setting;
    if (!c.ok) continue;
    EXPECT_EQ(spec.location, c.location) << c.setting;
    EXPECT_EQ(spec.storeName, c.store) << c.setting;
    EXPECT_EQ(spec.thumbprintText, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(spec.displayName, std::string(c.location ? "LocalMachine\\" : "CurrentUser\\") + c.store);
  }
}

class CertStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.MakeKey("root.key", "ec256");
    fx.MakeKey("inter.key", "ec256");
    fx.MakeKey("leaf.key", "ec256");
    CCertFixture::nv_mint_t m;
    m.ca = true;
    m.cn = "Store Root";
    m.keyFile = fx.Path("root.key");
    fx.Mint("root.pem", m);
    m.cn = "Store Intermediate";
    m.keyFile = fx.Path("inter.key");
    m.issuerCert = fx.Path("root.pem");
    m.issuerKey = fx.Path("root.key");
    fx.Mint("inter.pem", m);
    CCertFixture::nv_mint_t leaf;
    leaf.keyFile = fx.Path("leaf.key");
    leaf.issuerCert = fx.Path("inter.pem");
    leaf.issuerKey = fx.Path("inter.key");
    fx.Mint("leaf.pem", leaf);
    fx.Run(
        "mkdir -p certs/store/LocalMachine/My certs/store/LocalMachine/CA certs/store/LocalMachine/Root"
        " && chmod -R go= certs"
        " && openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass: -out "
        "certs/store/LocalMachine/My/web.pfx"
        " && cp inter.pem certs/store/LocalMachine/CA/ && cp root.pem certs/store/LocalMachine/Root/"
        " && cp root.pem certs/store/LocalMachine/My/unrelated.pem");
  }

  int Load(const std::string& setting, nv_cert_bundle_t& b, nv_cert_report_t& r, std::string& error) {
    nv_cert_request_t req;
    req.source = kCertRequestStore;
    req.storeSetting = setting;
    req.certsDir = fx.Path("certs");
    req.trustFile = fx.Path("no-trust.pem");
    return LoadCertificateBundle(req, b, r, error);
  }

  CCertFixture fx;
};

TEST_F(CertStoreTest, CertificateIsFoundByThumbprintWithKeyAndChain) {
  nv_cert_bundle_t b;
  nv_cert_report_t r;
  std::string error;
  std::string thumb = fx.Thumbprint(fx.Path("leaf.pem"));
  ASSERT_EQ(Load("LocalMachine\\My:" + thumb, b, r, error), 0) << error;
  EXPECT_EQ(r.fingerprint, thumb);
  ASSERT_EQ(b.chain.size(), 1u);  // the intermediate; the root is not sent
  EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
  EXPECT_EQ(r.sourceText, "certificate store LocalMachine\\My (key read from " +
                              fx.Path("certs/store/LocalMachine/My/web.pfx") + ")");

  // Without the intermediate in the CA store the chain is empty and the
  // administrator is told where to put it.
  fx.Run("rm -r certs/store/LocalMachine/CA");
  ASSERT_EQ(Load("LocalMachine\\My:" + thumb, b, r, error), 0) << error;
  EXPECT_TRUE(b.chain.empty());
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0],
            "the issuer of \"CN=Store Intermediate\" was not found in the certificate stores or the system CA bundle - "
            "browsers may report a missing intermediate certificate; install the intermediate certificate in the store "
            "LocalMachine\\CA");
}

TEST_F(CertStoreTest, RefusalSentencesNameTheStoreAndThumbprint) {
  std::string rootThumb = fx.Thumbprint(fx.Path("root.pem"));
  struct {
    std::string setting;
    std::string sentence;
  } cases[] = {
      {"LocalMachine My",
       "certificate store: the store setting 'LocalMachine My' is not valid - use "
       "LocalMachine\\My:<40-hex thumbprint>"},
      {"LocalMachine\\My:" + kHex,
       "certificate store: no certificate with thumbprint 0123456789abcdef0123456789abcdef01234567 in "
       "LocalMachine\\My"},
      {"CurrentUser\\My:" + kHex,
       "certificate store: no certificate with thumbprint 0123456789abcdef0123456789abcdef01234567 in "
       "CurrentUser\\My"},
      {"LocalMachine\\My:" + rootThumb, "certificate store: the certificate " + rootThumb + " has no private key"},
  };
  for (const auto& c : cases) {
    nv_cert_bundle_t b;
    nv_cert_report_t r;
    std::string error;
    EXPECT_EQ(Load(c.setting, b, r, error), 1) << c.setting;
    EXPECT_EQ(error, c.sentence);
  }
}

}  // namespace
