// RS256 signatures for the service-account assertion.
#include "collectors/mgmt/cloud/jwt_signing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "protocols/http/http_auth.h"
#include "service/config/sealed_value.h"

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Never asks for a pass phrase: an encrypted key fails to read.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// A key pasted from a service-account file may carry "\n" escapes instead of
// line breaks, and a one-line form field loses its line breaks: both are
// given back the PEM lines (header, base64 in lines of 64, footer).
std::string KeyTextWithLineBreaks(const std::string& pem) {
  std::string out;
  out.reserve(pem.size() + pem.size() / 64 + 4);
  for (size_t i = 0; i < pem.size(); ++i) {
    if (pem[i] == '\\' && i + 1 < pem.size() && pem[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(pem[i]);
    }
  }
  if (out.find('\n') != std::string::npos) return out;
  const size_t begin = out.find("-----BEGIN "), headEnd = begin == std::string::npos ? begin : out.find("-----", begin + 11);
  const size_t end = headEnd == std::string::npos ? headEnd : out.find("-----END ", headEnd + 5);
  if (end == std::string::npos) return out;
  std::string lines = out.substr(begin, headEnd + 5 - begin) + "\n";
  size_t inLine = 0;
  for (size_t i = headEnd + 5; i < end; ++i) {
    if (out[i] == ' ' || out[i] == '\t' || out[i] == '\r') continue;
    lines.push_back(out[i]);
    if (++inLine == 64) {
      lines.push_back('\n');
      inLine = 0;
    }
  }
  if (inLine) lines.push_back('\n');
  lines += out.substr(end) + "\n";
  WipeString(&out);
  return lines;
}

}  // namespace

std::string Base64UrlEncode(const void* bytes, size_t length) {
  std::string raw(static_cast<const char*>(bytes), length);
  std::string out = Base64Encode(raw);
  WipeString(&raw);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

bool RsaSha256SignBase64Url(const std::string& privateKeyPem, const std::string& data, std::string* signature,
                            std::string* reason) {
  std::string why;
  std::string pem = KeyTextWithLineBreaks(privateKeyPem);
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr));
  }
  const bool encrypted = pem.find("ENCRYPTED") != std::string::npos;
  WipeString(&pem);
  if (!key) {
    if (reason)
      *reason = encrypted ? "the private key is encrypted; the credential needs the key without a pass phrase"
                          : "the private key is not a readable PEM private key";
    return false;
  }
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    if (reason) *reason = "the private key is not an RSA key";
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t length = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1 || length == 0 || length > 1024) {
    if (reason) *reason = "the private key could not sign the assertion";
    return false;
  }
  unsigned char buffer[1024];
  if (EVP_DigestSign(ctx.get(), buffer, &length, in, data.size()) != 1 || length == 0 || length > 1024) {
    if (reason) *reason = "the private key could not sign the assertion";
    return false;
  }
  if (signature) *signature = Base64UrlEncode(buffer, length);
  return true;
}
