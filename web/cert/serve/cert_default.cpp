// The default web certificate, the self-signed generator and the PEM
// helpers shared by the certificate stage and the certificate API.
#include "web/cert/serve/cert_default.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files/nofollow_files.h"
#include "web/cert/cert_ossl.h"
#include "web/cert/load/cert_temp_file.h"
#include "web/cert/serve/cert_make.h"
#include "web/cert/cert_text.h"

namespace {

constexpr char kCertFolderName[] = "certs";
constexpr char kDefaultCertName[] = "norvane-web.pem";

std::string HostCommonName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return "norvane";
  name[sizeof(name) - 1] = 0;
  return name[0] ? std::string(name) : std::string("norvane");
}

// The default certificate: the shared server certificate with the common
// name alone as its subject, valid from a day ago for ten years.
X509Ptr NewSelfSigned(EVP_PKEY* key, const std::string& cn) {
  nv_cert_subject_t subject;
  subject.commonName = cn;
  X509_NAME* name = NewSubjectName(subject);
  if (name == nullptr) return nullptr;
  X509Ptr cert = BuildServerCertificate(key, name, cn, time(nullptr), -86400, 315360000L, false);
  X509_NAME_free(name);
  return cert;
}

// Key and certificate as PEM, in memory that is cleansed when released.
bool PemOfKeyAndCert(EVP_PKEY* key, X509* cert, CSecretBytes* out) {
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) return false;
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
  if (PEM_write_bio_X509(bio.get(), cert) != 1) return false;
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  if (n <= 0 || !data) return false;
  out->Wipe();
  out->Resize(static_cast<size_t>(n));
  memcpy(out->Data(), data, static_cast<size_t>(n));
  return true;
}

int ReadTwoDigits(const unsigned char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

int64_t NotAfterByHand(const ASN1_TIME* t) {
  struct tm tmv = {};
  const unsigned char* d = t ? t->data : nullptr;
  bool ok = false;
  if (t && t->type == V_ASN1_UTCTIME && t->length >= 12) {
    int yy = ReadTwoDigits(d);
    tmv.tm_year = (yy < 50 ? 2000 + yy : 1900 + yy) - 1900;
    d += 2;
    ok = true;
  } else if (t && t->type == V_ASN1_GENERALIZEDTIME && t->length >= 14) {
    tmv.tm_year = ReadTwoDigits(d) * 100 + ReadTwoDigits(d + 2) - 1900;
    d += 4;
    ok = true;
  }
  if (ok) {
    tmv.tm_mon = ReadTwoDigits(d) - 1;
    tmv.tm_mday = ReadTwoDigits(d + 2);
    tmv.tm_hour = ReadTwoDigits(d + 4);
    tmv.tm_min = ReadTwoDigits(d + 6);
    tmv.tm_sec = ReadTwoDigits(d + 8);
  }
  return static_cast<int64_t>(timegm(&tmv));
}

int RefusePassword(char*, int, int, void*) { return 0; }

}  // namespace

std::string DefaultCertPath(const std::string& dataHome) {
  if (dataHome.empty()) return "";
  std::string base = dataHome;
  if (base.back() == '/' || base.back() == '\\') base.pop_back();
  return base + "/" + kCertFolderName + "/" + kDefaultCertName;
}

std::string DefaultCertFolder(const std::string& dataHome) {
  std::string path = DefaultCertPath(dataHome);
  return path.empty() ? path : path.substr(0, path.size() - (sizeof(kDefaultCertName) - 1) - 1);
}

int GenerateSelfSignedCert(const std::string& commonName, const std::string& path, bool* generated) {
  if (generated) *generated = false;
  if (path.empty()) return -1;
  nv_node_info_t info;
  int err = FsLstat(path.c_str(), &info);
  if (err == 0) return 0;
  if (!FsIsMissingError(err)) return -1;
  std::string cn = commonName.empty() ? HostCommonName() : commonName;
  EnsureCryptoAlgorithms();
  PKeyPtr key = NewCheckedRsaKey();
  X509Ptr cert = key ? NewSelfSigned(key.get(), cn) : nullptr;
  CSecretBytes pem;
  bool built = cert && PemOfKeyAndCert(key.get(), cert.get(), &pem);
  ERR_clear_error();
  if (!built) return -1;
  std::string tmp;
  COwnedFd fd;
  if (CreateCertTempFile(path, &tmp, &fd) != 0) return -1;
  if (FsWriteAll(fd.Get(), pem.Data(), pem.Size()) != 0 || FsSync(fd.Get()) != 0 || fd.Close() != 0) {
    FsUnlink(tmp.c_str());
    return -1;
  }
  if (FsRenameNoReplace(tmp.c_str(), path.c_str()) != 0) {
    FsUnlink(tmp.c_str());
    return -1;
  }
  FsSyncParentOf(path.c_str());
  if (generated) *generated = true;
  return 0;
}

int CertFingerprintHex(const std::string& path, std::string* commonName, int64_t* notAfter,
                       std::string* fingerprint) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return -1;
  X509Ptr cert(PEM_read_X509(f, nullptr, RefusePassword, nullptr));
  fclose(f);
  ERR_clear_error();
  if (!cert) return -1;
  if (commonName) {
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof(cn)) < 0) cn[0] = 0;
    *commonName = cn;
  }
  if (notAfter) *notAfter = NotAfterByHand(X509_get0_notAfter(cert.get()));
  if (fingerprint) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert.get(), EVP_sha256(), md, &n) != 1) return -1;
    std::string hex;
    char pair[4];
    for (unsigned i = 0; i < n; ++i) {
      snprintf(pair, sizeof(pair), i ? ":%02x" : "%02x", md[i]);
      hex += pair;
    }
    *fingerprint = hex;
  }
  ERR_clear_error();
  return 0;
}

int CheckUploadedPem(const char* data, long length, std::string* reason) {
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    ERR_clear_error();
    return -1;
  };
  if (!data || length <= 0) return fail("empty upload");
  EnsureCryptoAlgorithms();
  BioPtr keyBio(BIO_new_mem_buf(data, static_cast<int>(length)));
  BioPtr certBio(BIO_new_mem_buf(data, static_cast<int>(length)));
  if (!keyBio || !certBio) return fail("the upload could not be examined (out of memory)");
  PKeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, RefusePassword, nullptr));
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, RefusePassword, nullptr));
  if (!key) return fail("no private key found in the PEM (key must be unencrypted)");
  if (!cert) return fail("no certificate found in the PEM");
  if (X509_check_private_key(cert.get(), key.get()) != 1) return fail("the private key does not match the certificate");
  ERR_clear_error();
  return 0;
}

std::string ErrnoText(int error) {
  std::string text = SystemErrorText(error);
  if (text.size() > 159) text.resize(159);
  return text;
}

std::string PathForLog(const std::string& path) {
  if (path.size() <= 260) return path;
  return path.substr(0, 120) + "..." + path.substr(path.size() - 60) + " (" + std::to_string(path.size()) +
         " characters)";
}

bool SamePath(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

