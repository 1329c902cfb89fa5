// The two ciphers with the thread's kept contexts, and their IVs.
#include "protocols/snmp/v3/usm_privacy.h"

#include <openssl/evp.h>

#include <cstring>

#include "service/process/openssl_providers.h"

namespace {

// The thread's ciphers and cipher context, fetched and made once and set up
// anew with the key and IV of each message (a fetch takes the provider
// store's lock and a context's set-up allocates).
struct CThreadCiphers {
  EVP_CIPHER* des = nullptr;
  EVP_CIPHER* aes = nullptr;
  EVP_CIPHER_CTX* ctx = nullptr;
  ~CThreadCiphers() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    EVP_CIPHER_free(aes);
  }
  EVP_CIPHER* Cipher(int priv) {
    EVP_CIPHER*& kept = priv == SnmpUsmParams::kPrivDes ? des : aes;
    if (kept == nullptr) {
      EnsureCryptoAlgorithms();
      kept = EVP_CIPHER_fetch(nullptr, priv == SnmpUsmParams::kPrivDes ? "DES-CBC" : "AES-128-CFB", nullptr);
    }
    return kept;
  }
};

// DES-CBC or AES-128-CFB over data; false on any failure.
bool RunCipher(int priv, bool encrypt, const BerBytes& privKey, const uint8_t iv[16], const uint8_t* in, size_t n,
               BerBytes* out) {
  thread_local CThreadCiphers kept;
  EVP_CIPHER* cipher = kept.Cipher(priv);
  if (kept.ctx == nullptr) kept.ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* ctx = kept.ctx;
  if (cipher == nullptr || ctx == nullptr) return false;
  // A context that holds the cipher already takes the new key and IV alone
  // (a full set-up looks the cipher up by name again).
  if (EVP_CIPHER_CTX_get0_cipher(ctx) == cipher) {
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, privKey.data(), iv, encrypt ? 1 : 0) != 1) return false;
  } else {
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, privKey.data(), iv, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  out->resize(n + 16);
  int len1 = 0;
  int len2 = 0;
  if (EVP_CipherUpdate(ctx, out->data(), &len1, in, static_cast<int>(n)) != 1) return false;
  if (EVP_CipherFinal_ex(ctx, out->data() + len1, &len2) != 1) return false;
  out->resize(static_cast<size_t>(len1 + len2));
  return true;
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool SnmpV3UsesPrivacy(const SnmpUsmParams& user, const BerBytes& privKey) {
  return user.authProtocol != 0 && user.privProtocol != 0 && !privKey.empty();
}

bool SnmpV3EncryptScopedPdu(const snmp_v3_request_t& request, const SnmpV3Attempt& attempt, BerBytes* scoped,
                            BerBytes* privParams) {
  const SnmpUsmParams& user = *request.user;
  const BerBytes& privKey = request.target->privKey;
  const snmp_v3_engine_t& engine = request.target->engine;
  const uint64_t salt = attempt.salt;
  if (privKey.size() < 16) return false;
  uint8_t saltBytes[8];
  uint8_t iv[16] = {0};
  if (user.privProtocol == SnmpUsmParams::kPrivDes) {
    PutBe32(saltBytes, static_cast<uint32_t>(engine.boots));
    PutBe32(saltBytes + 4, static_cast<uint32_t>(salt));
    for (int i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ saltBytes[i];
    scoped->resize((scoped->size() + 7) / 8 * 8, 0);
  } else if (user.privProtocol == SnmpUsmParams::kPrivAes128) {
    PutBe32(saltBytes, static_cast<uint32_t>(salt >> 32));
    PutBe32(saltBytes + 4, static_cast<uint32_t>(salt));
    PutBe32(iv, static_cast<uint32_t>(engine.boots));
    PutBe32(iv + 4, static_cast<uint32_t>(engine.time));
    std::memcpy(iv + 8, saltBytes, 8);
  } else {
    return false;
  }
  BerBytes cipher;
  if (!RunCipher(user.privProtocol, true, privKey, iv, scoped->data(), scoped->size(), &cipher)) return false;
  *scoped = std::move(cipher);
  privParams->assign(saltBytes, saltBytes + 8);
  return true;
}

bool SnmpV3DecryptScopedPdu(const SnmpUsmParams& user, const BerBytes& privKey, const snmp_v3_ctx_t& message,
                            BerBytes* plain) {
  if (message.encryptedPdu.empty() || privKey.size() < 16 || message.privParams.size() != 8) return false;
  uint8_t iv[16] = {0};
  if (user.privProtocol == SnmpUsmParams::kPrivDes) {
    if (message.encryptedPdu.size() % 8 != 0) return false;
    for (int i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ message.privParams[i];
  } else if (user.privProtocol == SnmpUsmParams::kPrivAes128) {
    PutBe32(iv, static_cast<uint32_t>(message.engineBoots));
    PutBe32(iv + 4, static_cast<uint32_t>(message.engineTime));
    std::memcpy(iv + 8, message.privParams.data(), 8);
  } else {
    return false;
  }
  return RunCipher(user.privProtocol, false, privKey, iv, message.encryptedPdu.data(), message.encryptedPdu.size(),
                   plain);
}
