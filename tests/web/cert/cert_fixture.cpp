// Fixture generation for the certificate tests.
#include "tests/web/cert/cert_fixture.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CCertFixture::CCertFixture() {
  std::string tmpl = (fs::temp_directory_path() / "nvcert-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  m_dir = tmpl;
}

CCertFixture::~CCertFixture() {
  std::error_code ec;
  fs::remove_all(m_dir, ec);
}

std::string CCertFixture::Run(const std::string& command, bool allowFail, int* status) const {
  std::string full = "cd " + Quote(m_dir) + " && " + command + " 2>" + Quote(m_dir + "/.stderr");
  FILE* p = popen(full.c_str(), "r");
  std::string out;
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  if (status) *status = code;
  if (!allowFail && code != 0)
    ADD_FAILURE() << "command failed (" << code << "): " << command << "\n" << Read(".stderr");
  return out;
}

std::string CCertFixture::MakeKey(const std::string& name, const std::string& kind) const {
  std::string algo;
  if (kind == "rsa2048")
    algo = "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
  else if (kind == "rsa1024")
    algo = "-algorithm RSA -pkeyopt rsa_keygen_bits:1024";
  else if (kind == "ec256")
    algo = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  else if (kind == "ec-secp256k1")
    algo = "-algorithm EC -pkeyopt ec_paramgen_curve:secp256k1";
  else
    algo = "-algorithm ED25519";
  Run("openssl genpkey " + algo + " -out " + Quote(name));
  return Path(name);
}

namespace {
PKeyPtr ReadKey(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  return PKeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

X509Ptr ReadCert(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}
}  // namespace

std::string CCertFixture::Mint(const std::string& name, const nv_mint_t& m) const {
  PKeyPtr key = ReadKey(m.keyFile);
  EXPECT_TRUE(key) << m.keyFile;
  X509Ptr issuer;
  PKeyPtr issuerKey;
  if (!m.issuerCert.empty()) {
    issuer = ReadCert(m.issuerCert);
    issuerKey = ReadKey(m.issuerKey);
    EXPECT_TRUE(issuer && issuerKey);
  }
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), m.serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), m.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), m.notAfter);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(m.cn.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer.get()) : subject);
  X509_set_pubkey(cert.get(), key.get());
  X509* iss = issuer ? issuer.get() : cert.get();
  AddExt(cert.get(), iss, NID_subject_key_identifier, "hash");
  if (issuer) AddExt(cert.get(), iss, NID_authority_key_identifier, "keyid");
  if (m.ca) {
    AddExt(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    if (!m.san.empty()) AddExt(cert.get(), iss, NID_subject_alt_name, m.san);
    if (!m.eku.empty()) AddExt(cert.get(), iss, NID_ext_key_usage, m.eku);
    if (!m.keyUsage.empty()) AddExt(cert.get(), iss, NID_key_usage, m.keyUsage);
  }
  EVP_PKEY* signer = issuerKey ? issuerKey.get() : key.get();
  const EVP_MD* md = EVP_PKEY_get_base_id(signer) == EVP_PKEY_ED25519 ? nullptr : m.sha1 ? EVP_sha1() : EVP_sha256();
  EXPECT_GT(X509_sign(cert.get(), signer, md), 0);
  BioPtr out(BIO_new_file(Path(name).c_str(), "w"));
  PEM_write_bio_X509(out.get(), cert.get());
  return Path(name);
}

std::string CCertFixture::Read(const std::string& name) const {
  std::ifstream in(name.rfind('/', 0) == 0 ? name : Path(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void CCertFixture::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(name.rfind('/', 0) == 0 ? name : Path(name), std::ios::binary);
  out << bytes;
}

std::string CCertFixture::Cat(const std::string& name, std::initializer_list<std::string> parts) const {
  std::string all;
  for (const auto& p : parts) all += Read(p);
  Write(name, all);
  return Path(name);
}

std::string CCertFixture::Thumbprint(const std::string& certFile) const {
  std::string out = Run("openssl x509 -in " + Quote(certFile) + " -noout -fingerprint -sha1");
  std::string hex;
  for (char c : out.substr(out.find('=') + 1))
    if (isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return hex;
}
