// The SCRAM-SHA-256 client functions over OpenSSL: PBKDF2, HMAC and
// SHA-256 through EVP; random bytes from the kernel, failing closed.
#include "collectors/net/stores/scram_sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdint>

#include "platform/host/random_bytes.h"

namespace {

constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kNonceLength = 18;

// Wipes a derived key before its memory is given back.
struct CWipedKey {
  std::string bytes;
  ~CWipedKey() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::string Base64Encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Sha256(const std::string& data) {
  std::string out(32, '\0');
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n, EVP_sha256(), nullptr) != 1)
    out.assign(32, '\0');
  return out;
}

// The iteration count read the way atoi reads it (leading blanks, a sign,
// digits up to the first other character), or 0 when it is not a number
// from 1 to kScramMaxIterations.
int Iterations(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kScramMaxIterations) return 0;
  }
  if (negative || value < 1) return 0;
  return static_cast<int>(value);
}

}  // namespace

std::string RandomAlnumNonce() {
  unsigned char bytes[kNonceLength];
  if (RandomBytes(bytes, sizeof bytes) != 0) return "";
  std::string nonce;
  for (unsigned char b : bytes) nonce += kAlnum[b % 62];
  return nonce;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out += static_cast<char>((bits >> pending) & 0xFF);
    }
  }
  return out;
}

std::string ScramHmacSha256(const std::string& key, const std::string& data) {
  std::string out(32, '\0');
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), reinterpret_cast<unsigned char*>(out.data()), &n))
    out.assign(32, '\0');
  return out;
}

std::string ScramAttr(const std::string& message, char letter) {
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find(',', start);
    if (end == std::string::npos) end = message.size();
    if (end - start >= 2 && message[start] == letter && message[start + 1] == '=')
      return message.substr(start + 2, end - start - 2);
    start = end + 1;
  }
  return "";
}

bool ScramSha256ClientFinal(const std::string& password, const std::string& clientNonce,
                            const std::string& serverFirst, const std::string& clientFirstBare,
                            std::string* withoutProof, std::string* proofBase64, std::string* authMessage,
                            std::string* serverSignatureBase64) {
  const std::string r = ScramAttr(serverFirst, 'r');
  const std::string s = ScramAttr(serverFirst, 's');
  const std::string i = ScramAttr(serverFirst, 'i');
  if (r.empty() || s.empty() || i.empty()) return false;
  if (r.compare(0, clientNonce.size(), clientNonce) != 0 || r.size() < clientNonce.size()) return false;
  const int iterations = Iterations(i);
  if (iterations < 1) return false;
  const std::string salt = Base64Decode(s);

  CWipedKey salted, clientKey, storedKey, serverKey, clientSignature;
  salted.bytes.assign(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), 32, reinterpret_cast<unsigned char*>(salted.bytes.data())) != 1)
    return false;
  clientKey.bytes = ScramHmacSha256(salted.bytes, "Client Key");
  storedKey.bytes = Sha256(clientKey.bytes);
  const std::string finalWithoutProof = "c=biws,r=" + r;
  const std::string auth = clientFirstBare + "," + serverFirst + "," + finalWithoutProof;
  clientSignature.bytes = ScramHmacSha256(storedKey.bytes, auth);
  CWipedKey proof;
  proof.bytes.assign(32, '\0');
  for (size_t k = 0; k < 32; ++k) proof.bytes[k] = static_cast<char>(clientKey.bytes[k] ^ clientSignature.bytes[k]);
  serverKey.bytes = ScramHmacSha256(salted.bytes, "Server Key");
  const std::string serverSignature = ScramHmacSha256(serverKey.bytes, auth);

  if (withoutProof) *withoutProof = finalWithoutProof;
  if (proofBase64) *proofBase64 = Base64Encode(proof.bytes);
  if (authMessage) *authMessage = auth;
  if (serverSignatureBase64) *serverSignatureBase64 = Base64Encode(serverSignature);
  return true;
}
