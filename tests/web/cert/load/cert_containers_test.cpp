// Password-protected containers: the password forms and their order, the
// empty-password and non-Latin PKCS#12 files, Latin-1 passwords written by
// 8-bit tools, and the iteration ceiling.
#include "web/cert/load/cert_containers.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/load/cert_reader.h"
#include "web/cert/cert_text.h"

namespace {

class CertContainersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureCryptoAlgorithms();
    fx = new CCertFixture();
    fx->MakeKey("k.pem", "ec256");
    CCertFixture::nv_mint_t m;
    m.keyFile = fx->Path("k.pem");
    fx->Mint("c.pem", m);
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  // Reads one file with a typed password; returns the context's error code
  // and the number of keys collected.
  static int32_t Open(const std::string& file, const char* typed, size_t* keys = nullptr) {
    nv_cert_password_t pw;
    PreparePasswordForms(pw, typed, -1);
    std::string bytes = fx->Read(file);
    nv_cert_collection_t coll;
    nv_cert_load_ctx_t ctx;
    ctx.collection = &coll;
    ctx.password = &pw;
    ParseContent(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    WipePassword(pw);
    if (keys) *keys = coll.keys.size();
    return ctx.error;
  }

  static CCertFixture* fx;
};
CCertFixture* CertContainersTest::fx = nullptr;

TEST(CertPasswordTest, FormsAndCandidateOrder) {
  struct {
    const char* typed;
    bool latin1;
    size_t withNoPassword;  // candidates when the no-password one is asked for
  } cases[] = {
      {"plain", false, 3},                     // typed, none, empty
      {"p\xc3\xa4ss", true, 4},                // typed, Latin-1, none, empty
      {"\xd0\xbf\xd0\xb0\xd1\x80", false, 3},  // Cyrillic: no Latin-1 form
      {"", false, 2},                          // none, empty
  };
  for (const auto& c : cases) {
    nv_cert_password_t pw;
    PreparePasswordForms(pw, c.typed, -1);
    EXPECT_EQ(pw.latin1Present != 0, c.latin1) << c.typed;
    auto list = PasswordCandidates(&pw, kCandidateNoPassword);
    ASSERT_EQ(list.size(), c.withNoPassword) << c.typed;
    EXPECT_EQ(list.back().bytes != nullptr && list.back().length == 0, true);  // the empty password is last
    EXPECT_EQ(list[list.size() - 2].bytes, nullptr);                           // no password just before it
    EXPECT_EQ(PasswordCandidates(&pw, 0).size(), c.withNoPassword - 1);
    if (c.latin1) {
      EXPECT_EQ(pw.latin1, "p\xe4ss");
    }
  }
}

TEST_F(CertContainersTest, Pkcs12WithEmptyPasswordOpensWithOrWithoutTypedPassword) {
  for (const char* legacy : {"", "-legacy"}) {
    SCOPED_TRACE(legacy);
    std::string file = std::string("empty") + legacy + ".p12";
    fx->Run(std::string("openssl pkcs12 -export ") + legacy + " -in c.pem -inkey k.pem -passout pass: -out " + file);
    size_t keys = 0;
    EXPECT_EQ(Open(file, nullptr, &keys), 0);
    EXPECT_EQ(keys, 1u);
    EXPECT_EQ(Open(file, "unrelated", &keys), 0);
    EXPECT_EQ(keys, 1u);
  }
}

TEST_F(CertContainersTest, Pkcs12WithNonLatinPasswordOpens) {
  const std::string password =
      "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c-\xe5\xaf\x86\xe7\xa0\x81";  // пароль-密码
  fx->Write("pw.txt", password + "\n");
  for (const char* legacy : {"", "-legacy"}) {
    SCOPED_TRACE(legacy);
    std::string file = std::string("wide") + legacy + ".p12";
    fx->Run(std::string("openssl pkcs12 -export ") + legacy + " -in c.pem -inkey k.pem -passout file:pw.txt -out " +
            file);
    size_t keys = 0;
    EXPECT_EQ(Open(file, password.c_str(), &keys), 0);
    EXPECT_EQ(keys, 1u);
    EXPECT_EQ(Open(file, "\xd0\xbf", &keys), kCertErrWrongPassword);
    EXPECT_EQ(Open(file, nullptr, &keys), kCertErrNeedPassword);
  }
}

TEST_F(CertContainersTest, Latin1PasswordWrittenByAn8BitToolOpensWithTheTypedText) {
  // The tool stored "pässwörd" as Latin-1 bytes; the administrator types it
  // in UTF-8.
  fx->Write("latin1.txt", std::string("p\xe4ssw\xf6rd\n"));
  const char* typed = "p\xc3\xa4ssw\xc3\xb6rd";
  struct {
    const char* name;
    const char* command;
  } cases[] = {
      {"pbes2.pem", "openssl pkcs8 -topk8 -in k.pem -v2 aes-256-cbc -passout file:latin1.txt -out $O"},
      {"traditional.pem", "openssl ec -in k.pem -aes256 -passout file:latin1.txt -out $O"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cmd = c.command;
    cmd.replace(cmd.find("$O"), 2, c.name);
    fx->Run(cmd);
    size_t keys = 0;
    EXPECT_EQ(Open(c.name, typed, &keys), 0);
    EXPECT_EQ(keys, 1u);
  }
}

TEST_F(CertContainersTest, IterationCountAboveCeilingIsAnUnreadableMethod) {
  // A PBES2 header asking for 10,000,001 PBKDF2 rounds, refused before any
  // key derivation runs (so the test writes it without running them).
  unsigned char salt[16], iv[16];
  RAND_bytes(salt, sizeof salt);
  RAND_bytes(iv, sizeof iv);
  for (int iter : {10000000, 10000001}) {
    X509_ALGOR* alg = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iter, salt, sizeof salt, iv, NID_hmacWithSHA256);
    ASSERT_NE(alg, nullptr);
    X509SigPtr sig(X509_SIG_new());
    X509_ALGOR* into = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(sig.get(), &into, &digest);
    ASSERT_EQ(X509_ALGOR_copy(into, alg), 1);
    X509_ALGOR_free(alg);
    unsigned char junk[48] = {1};
    ASN1_OCTET_STRING_set(digest, junk, sizeof junk);
    nv_cert_password_t pw;
    PreparePasswordForms(pw, iter == 10000000 ? nullptr : "secret", -1);
    nv_cert_collection_t coll;
    nv_cert_load_ctx_t ctx;
    ctx.collection = &coll;
    ctx.password = &pw;
    if (iter == 10000001) {
      CollectEncryptedPkcs8Key(ctx, sig.get());
      EXPECT_EQ(ctx.error, kCertErrMethod);
    } else {
      // At the ceiling the check lets it through (no decryption is tried
      // here: the derivation would take seconds).
      const X509_ALGOR* a = nullptr;
      X509_SIG_get0(sig.get(), &a, nullptr);
      EXPECT_TRUE(CheckPbeAlgorithm(a));
    }
  }
}

TEST_F(CertContainersTest, Pkcs12MacAboveTheCeilingIsSkippedNotVerified) {
  // The MAC iteration count is rewritten after the fact (so the MAC itself
  // no longer verifies): above the ceiling the MAC is not checked and the
  // safes open with the password; at a normal count the broken MAC closes
  // the file.
  fx->Run("openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass:secret -out mac.p12");
  for (long iter : {10000001L, 2049L}) {
    SCOPED_TRACE(iter);
    std::string der = fx->Read("mac.p12");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(p12);
    const ASN1_INTEGER* count = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12.get());
    ASSERT_NE(count, nullptr);
    ASN1_INTEGER_set(const_cast<ASN1_INTEGER*>(count), iter);
    unsigned char* out = nullptr;
    int n = i2d_PKCS12(p12.get(), &out);
    ASSERT_GT(n, 0);
    fx->Write("mac-edited.p12", std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)));
    OPENSSL_free(out);
    size_t keys = 0;
    if (iter > 10000000) {
      EXPECT_EQ(Open("mac-edited.p12", "secret", &keys), 0);
      EXPECT_EQ(keys, 1u);
      EXPECT_EQ(Open("mac-edited.p12", "wrong"), kCertErrWrongPassword);
    } else {
      EXPECT_EQ(Open("mac-edited.p12", "secret", &keys), kCertErrWrongPassword);
      EXPECT_EQ(keys, 0u);
    }
  }
}

}  // namespace
