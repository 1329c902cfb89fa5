// The certificate and key file reader: every accepted form with its format
// description, every refused form with its error code and sentence, the
// size limits and the text-level rules of PEM scanning.
#include "web/cert/load/cert_reader.h"

#include <gtest/gtest.h>

#include "tests/web/cert/cert_fixture.h"
#include "web/cert/load/cert_password.h"
#include "web/cert/cert_text.h"

namespace {

class CertReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    EnsureCryptoAlgorithms();
    fx = new CCertFixture();
    fx->MakeKey("k.pem", "ec256");
    fx->MakeKey("r.pem", "rsa2048");
    CCertFixture::nv_mint_t m;
    m.keyFile = fx->Path("k.pem");
    fx->Mint("c.pem", m);
    m.keyFile = fx->Path("r.pem");
    m.cn = "rsa.example";
    fx->Mint("rc.pem", m);
  }
  static void TearDownTestSuite() {
    delete fx;
    fx = nullptr;
  }

  struct nv_read_t {
    int ok = 0;
    int missing = 0;
    std::string format, error;
    size_t certs = 0, keys = 0;
    int32_t code = 0;  // the load context's error code
  };

  // Reads a file as the loader does, and parses its bytes once more to see
  // the context's error code.
  static nv_read_t ReadAs(const std::string& file, const char* password) {
    nv_cert_password_t pw;
    PreparePasswordForms(pw, password, -1);
    nv_read_t r;
    nv_cert_collection_t coll;
    r.ok = ReadCertificateFile(fx->Path(file), 0, coll, &pw, r.format, r.error, r.missing);
    r.certs = coll.certs.size();
    r.keys = coll.keys.size();
    std::string bytes = fx->Read(file);
    nv_cert_collection_t again;
    nv_cert_load_ctx_t ctx;
    ctx.collection = &again;
    ctx.password = &pw;
    ParseContent(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    r.code = ctx.error;
    if (r.code == 0 && ctx.found == 0)
      r.code = ctx.requestSeen ? kCertErrRequest : ctx.publicKeySeen ? kCertErrPublicKey : kCertErrNothing;
    WipePassword(pw);
    return r;
  }

  static CCertFixture* fx;
};
CCertFixture* CertReaderTest::fx = nullptr;

struct nv_form_case_t {
  const char* name;
  const char* command;  // writes the file "in-<name>"; $O is the output file
  const char* password;
  const char* format;
  size_t certs, keys;
};

std::string Expand(const char* command, const std::string& out) {
  std::string s = command;
  for (size_t at; (at = s.find("$O")) != std::string::npos;) s.replace(at, 2, out);
  return s;
}

TEST_F(CertReaderTest, AcceptedFormsAreReadWithTheirDescription) {
  const nv_form_case_t cases[] = {
      {"pem-pair", "cat c.pem k.pem > $O", nullptr, "PEM", 1, 1},
      {"der-cert", "openssl x509 -in c.pem -outform DER -out $O", nullptr, "DER certificate", 1, 0},
      {"der-certs",
       "openssl x509 -in c.pem -outform DER -out a.der && openssl x509 -in rc.pem -outform DER -out b.der && cat a.der "
       "b.der > $O",
       nullptr, "DER certificates", 2, 0},
      {"base64-der", "openssl x509 -in c.pem -outform DER | openssl base64 -out $O", nullptr, "base64 DER certificate",
       1, 0},
      {"pkcs7-der", "openssl crl2pkcs7 -nocrl -certfile c.pem -certfile rc.pem -outform DER -out $O", nullptr, "PKCS#7",
       2, 0},
      {"pkcs7-pem", "openssl crl2pkcs7 -nocrl -certfile c.pem -certfile rc.pem -out $O", nullptr, "PEM", 2, 0},
      {"pkcs8-der", "openssl pkcs8 -topk8 -nocrypt -in k.pem -outform DER -out $O", nullptr, "DER PKCS#8 key", 0, 1},
      {"rsa-der", "openssl rsa -in r.pem -traditional -outform DER -out $O", nullptr, "DER RSA key", 0, 1},
      {"ec-der", "openssl ec -in k.pem -outform DER -out $O", nullptr, "DER EC key", 0, 1},
      {"rsa-pem-traditional", "openssl rsa -in r.pem -traditional -out $O", nullptr, "PEM", 0, 1},
      {"pvk", "openssl rsa -in r.pem -outform PVK -pvk-none -out $O", nullptr, "PVK", 0, 1},
      {"pvk-encrypted",
       "openssl rsa -in r.pem -outform PVK -provider legacy -provider default -passout pass:secret -out $O", "secret",
       "PVK", 0, 1},
      {"key-blob", "openssl rsa -in r.pem -outform MSBLOB -out $O", nullptr, "Microsoft key blob", 0, 1},
      {"pkcs12-aes", "openssl pkcs12 -export -in rc.pem -inkey r.pem -passout pass:secret -out $O", "secret", "PKCS#12",
       1, 1},
      {"pkcs12-legacy", "openssl pkcs12 -export -legacy -in rc.pem -inkey r.pem -passout pass:secret -out $O", "secret",
       "PKCS#12", 1, 1},
      {"pkcs12-nomac", "openssl pkcs12 -export -nomac -in c.pem -inkey k.pem -passout pass:secret -out $O", "secret",
       "PKCS#12", 1, 1},
      {"pkcs8-encrypted-der",
       "openssl pkcs8 -topk8 -in k.pem -v2 aes-256-cbc -v2prf hmacWithSHA256 -passout pass:secret -outform DER -out $O",
       "secret", "DER encrypted PKCS#8 key", 0, 1},
      {"pkcs8-encrypted-pem", "openssl pkcs8 -topk8 -in k.pem -v2 aes-128-cbc -passout pass:secret -out $O", "secret",
       "PEM", 0, 1},
      {"pkcs8-pbes1-3des", "openssl pkcs8 -topk8 -in k.pem -v1 PBE-SHA1-3DES -passout pass:secret -out $O", "secret",
       "PEM", 0, 1},
      {"rsa-pem-des3", "openssl rsa -in r.pem -des3 -traditional -passout pass:secret -out $O", "secret", "PEM", 0, 1},
      {"ec-pem-aes", "openssl ec -in k.pem -aes256 -passout pass:secret -out $O", "secret", "PEM", 0, 1},
      {"utf16le", "iconv -f ascii -t UTF-16LE c.pem > $O", nullptr, "PEM (UTF-16LE)", 1, 0},
      {"utf16le-bom", "printf '\\377\\376' > $O && iconv -f ascii -t UTF-16LE c.pem >> $O", nullptr,
       "PEM (UTF-16LE, BOM)", 1, 0},
      {"utf16be", "iconv -f ascii -t UTF-16BE c.pem > $O", nullptr, "PEM (UTF-16BE)", 1, 0},
      {"utf32le", "iconv -f ascii -t UTF-32LE c.pem > $O", nullptr, "PEM (UTF-32LE)", 1, 0},
      {"utf8-bom", "printf '\\357\\273\\277' > $O && cat c.pem >> $O", nullptr, "PEM (UTF-8, BOM)", 1, 0},
      {"crlf-indented", "sed 's/^/  \\t/; s/$/\\r/' c.pem > $O", nullptr, "PEM", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = std::string("in-") + c.name;
    fx->Run(Expand(c.command, file));
    nv_read_t r = ReadAs(file, c.password);
    EXPECT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.certs, c.certs);
    EXPECT_EQ(r.keys, c.keys);
  }
}

struct nv_refusal_case_t {
  const char* name;
  const char* command;
  const char* password;
  int32_t code;
  const char* sentence;
};

TEST_F(CertReaderTest, RefusedFormsGiveTheirErrorAndSentence) {
  const char* kNothing =
      "contains no certificate or private key in a known format (PEM, DER, PKCS#7, PKCS#12/PFX, PVK)";
  const char* kNeed = "is password-protected - enter its password or passphrase";
  const char* kWrong = "the password or passphrase is wrong";
  const char* kMethod =
      "is protected with an encryption method this server cannot read - export it again with AES-256 or 3DES";
  const nv_refusal_case_t cases[] = {
      {"csr", "openssl req -new -key k.pem -subj /CN=x -out $O", nullptr, 6,
       "is a certificate request (CSR), not a certificate - use the certificate your certificate authority issued "
       "for it"},
      {"public-key", "openssl pkey -in k.pem -pubout -out $O", nullptr, 7,
       "contains only a public key - the server needs the private key"},
      {"openssh",
       "printf -- '-----BEGIN OPENSSH PRIVATE KEY-----\\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\\n-----END OPENSSH PRIVATE "
       "KEY-----\\n' > $O",
       nullptr, 4,
       "holds a key type this server cannot use (an OpenSSH key file - convert it with: ssh-keygen -p -m PEM)"},
      {"ed25519", "openssl genpkey -algorithm ED25519 -out $O", nullptr, 4,
       "holds a key type this server cannot use (Ed25519)"},
      {"pkcs8-no-password", "openssl pkcs8 -topk8 -in k.pem -v2 aes-256-cbc -passout pass:secret -out $O", nullptr, 2,
       kNeed},
      {"pkcs8-wrong-password", "openssl pkcs8 -topk8 -in k.pem -v2 aes-256-cbc -passout pass:secret -out $O", "other",
       3, kWrong},
      {"pkcs8-scrypt", "openssl pkcs8 -topk8 -in k.pem -scrypt -passout pass:secret -out $O", "secret", 5, kMethod},
      {"pkcs12-no-password", "openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass:secret -out $O", nullptr, 2,
       kNeed},
      {"pkcs12-wrong-password", "openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass:secret -out $O", "other",
       3, kWrong},
      {"pkcs12-legacy-wrong-password",
       "openssl pkcs12 -export -legacy -in c.pem -inkey k.pem -passout pass:secret -out $O", "other", 3, kWrong},
      {"pkcs12-nomac-wrong-password",
       "openssl pkcs12 -export -nomac -in c.pem -inkey k.pem -passout pass:secret -out $O", "other", 3, kWrong},
      {"traditional-no-password", "openssl rsa -in r.pem -des3 -traditional -passout pass:secret -out $O", nullptr, 2,
       kNeed},
      {"traditional-wrong-password", "openssl rsa -in r.pem -des3 -traditional -passout pass:secret -out $O", "other",
       3, kWrong},
      {"traditional-unknown-cipher",
       "openssl rsa -in r.pem -des3 -traditional -passout pass:secret | sed 's/DEK-Info: DES-EDE3-CBC/DEK-Info: "
       "NOSUCH-CBC/' > $O",
       "secret", 5, kMethod},
      {"pvk-no-password",
       "openssl rsa -in r.pem -outform PVK -provider legacy -provider default -passout pass:secret -out $O", nullptr, 2,
       kNeed},
      {"pvk-wrong-password",
       "openssl rsa -in r.pem -outform PVK -provider legacy -provider default -passout pass:secret -out $O", "other", 3,
       kWrong},
      {"pvk-truncated", "openssl rsa -in r.pem -outform PVK -pvk-none | head -c 100 > $O", nullptr, 1, kNothing},
      {"text", "echo 'just some words' > $O", nullptr, 1, kNothing},
      {"crl-only", "printf -- '-----BEGIN X509 CRL-----\\nMAA=\\n-----END X509 CRL-----\\n' > $O", nullptr, 1,
       kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = std::string("bad-") + c.name;
    fx->Run(Expand(c.command, file));
    nv_read_t r = ReadAs(file, c.password);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.error, fx->Path(file) + ": " + c.sentence);
    EXPECT_EQ(r.missing, 0);
  }
}

TEST_F(CertReaderTest, FileSizeAndPresenceLimits) {
  // Exactly 1 MiB (a certificate padded with blank lines) is read; one byte
  // more is refused.
  std::string pem = fx->Read("c.pem");
  std::string big = pem + std::string(kMaxCertFileBytes - pem.size(), '\n');
  fx->Write("big", big);
  nv_read_t r = ReadAs("big", nullptr);
  EXPECT_EQ(r.ok, 1) << r.error;
  fx->Write("big", big + "\n");
  r = ReadAs("big", nullptr);
  EXPECT_EQ(r.error, fx->Path("big") + ": is larger than 1 MB - not a certificate or key file");

  fx->Write("empty", "");
  r = ReadAs("empty", nullptr);
  EXPECT_EQ(r.error, fx->Path("empty") + ": is empty");
  EXPECT_EQ(r.missing, 1);

  nv_cert_collection_t coll;
  std::string format, error;
  int missing = 0;
  EXPECT_EQ(ReadCertificateFile(fx->Path("absent"), 1, coll, nullptr, format, error, missing), 0);
  EXPECT_EQ(error, fx->Path("absent") + ": cannot be opened (No such file or directory)");
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(ReadCertificateFile(fx->Dir(), 1, coll, nullptr, format, error, missing), 0);
  EXPECT_EQ(error, fx->Dir() + ": cannot be opened (it is a folder, not a file)");
  EXPECT_EQ(missing, 0);
}

TEST_F(CertReaderTest, ControlCharactersInPathAreShownAsQuestionMarks) {
  std::string name = "odd\x01name";
  nv_cert_collection_t coll;
  std::string format, error;
  int missing = 0;
  ReadCertificateFile(fx->Path(name), 0, coll, nullptr, format, error, missing);
  EXPECT_EQ(error, fx->Path("odd?name") + ": cannot be opened (No such file or directory)");
}

TEST_F(CertReaderTest, DuplicateCertificateIsHeldOnceButCounted) {
  std::string twice = fx->Read("c.pem") + fx->Read("c.pem");
  nv_cert_collection_t coll;
  nv_cert_load_ctx_t ctx;
  ctx.collection = &coll;
  ParseContent(ctx, reinterpret_cast<const unsigned char*>(twice.data()), twice.size());
  EXPECT_EQ(coll.certs.size(), 1u);
  EXPECT_EQ(ctx.found, 2);
}

TEST_F(CertReaderTest, SeventeenthKeySetsTooManyKeysWithoutError) {
  std::string all;
  for (int i = 0; i < 17; i++) all += fx->Read(fx->MakeKey("many" + std::to_string(i) + ".pem", "ec256"));
  nv_cert_collection_t coll;
  nv_cert_load_ctx_t ctx;
  ctx.collection = &coll;
  ParseContent(ctx, reinterpret_cast<const unsigned char*>(all.data()), all.size());
  EXPECT_EQ(ctx.error, 0);
  EXPECT_EQ(coll.keys.size(), 16u);
  EXPECT_EQ(coll.tooManyKeys, 1);
  EXPECT_EQ(ctx.found, 17);
}

TEST_F(CertReaderTest, PemLabelRulesAndMismatchedEndLine) {
  std::string pem = fx->Read("c.pem");
  std::string body = pem.substr(pem.find('\n') + 1);
  body = body.substr(0, body.find("-----END"));
  struct {
    std::string label;
    size_t certs;
  } cases[] = {
      {std::string(63, 'X'), 1},  // an unknown label of 63 is a block; its body is read as DER
      {"CERTIFICATE", 1},
      {"x509 certificate  ", 1},  // case and trailing spaces do not matter
  };
  for (const auto& c : cases) {
    std::string text = "-----BEGIN " + c.label + "-----\n" + body + "-----END SOMETHING ELSE-----\n";
    nv_cert_collection_t coll;
    nv_cert_load_ctx_t ctx;
    ctx.collection = &coll;
    ParseContent(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EXPECT_EQ(coll.certs.size(), c.certs) << c.label;
    EXPECT_EQ(ctx.formats & kFmtPem, kFmtPem) << c.label;
  }
  // A 64-character label is no block at all.
  std::string text = "-----BEGIN " + std::string(64, 'X') + "-----\n" + body + "-----END X-----\n";
  nv_cert_collection_t coll;
  nv_cert_load_ctx_t ctx;
  ctx.collection = &coll;
  ParseContent(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_EQ(ctx.formats & kFmtPem, 0u);
}

TEST_F(CertReaderTest, DamagedFilesAreRefusedWithoutHarm) {
  // Every form cut short and with flipped bytes: the reader must answer
  // with a sentence (or what it could still read), never crash or hang.
  fx->Run(
      "openssl x509 -in c.pem -outform DER -out d.der && openssl rsa -in r.pem -outform MSBLOB -out d.blob"
      " && openssl rsa -in r.pem -outform PVK -pvk-none -out d.pvk"
      " && openssl pkcs12 -export -in c.pem -inkey k.pem -passout pass: -out d.p12"
      " && openssl crl2pkcs7 -nocrl -certfile c.pem -outform DER -out d.p7b"
      " && openssl pkcs8 -topk8 -in k.pem -v2 aes-128-cbc -passout pass:x -outform DER -out d.p8");
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const char* name : {"c.pem", "d.der", "d.blob", "d.pvk", "d.p12", "d.p7b", "d.p8"}) {
    const std::string original = fx->Read(name);
    for (int round = 0; round < 120; round++) {
      std::string bytes = original;
      if (round % 2 == 0) {
        bytes.resize(next() % bytes.size());
      } else {
        for (int flips = 0; flips < 4; flips++) bytes[next() % bytes.size()] ^= static_cast<char>(1 + next() % 255);
      }
      nv_cert_password_t pw;
      PreparePasswordForms(pw, "x", -1);
      nv_cert_collection_t coll;
      nv_cert_load_ctx_t ctx;
      ctx.collection = &coll;
      ctx.password = &pw;
      ParseContent(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
      EXPECT_LE(coll.certs.size(), 1u) << name;
      EXPECT_LE(coll.keys.size(), 1u) << name;
    }
  }
}

TEST(CertTextTest, SanitizedCopyCutsCleanly) {
  EXPECT_EQ(CopySanitized("a\tb\x7f"
                          "c",
                          100),
            "a?b?c");
  EXPECT_EQ(CopySanitized("abc\xc3\xa9", 5), "abc");  // é cut in half is dropped
  EXPECT_EQ(CopySanitized("abc\xc3\xa9", 6), "abc\xc3\xa9");
  EXPECT_EQ(CopySanitized("ab\xe2\x82\xac", 5), "ab");  // € cut after two bytes
}

TEST(CertTextTest, UtcTimeText) {
  EXPECT_EQ(FormatUtcTime(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(FormatUtcTime(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(FormatUtcTime(-1), "1969-12-31 23:59:59 UTC");
  EXPECT_EQ(FormatUtcTime(4102444799), "2099-12-31 23:59:59 UTC");
}

}  // namespace
