// HMAC-96 with the thread's kept contexts, and the MAC's place in a message.
#include "protocols/snmp/v3/usm_auth.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "collect/snmp_usm_params.h"

namespace {

// The thread's HMAC contexts, one per digest; each is keyed anew only when
// a message's key differs from the one it holds (a re-initialisation with
// the same key skips the key's two hashed pads).
struct CThreadMacs {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* md5 = nullptr;
  EVP_MAC_CTX* sha1 = nullptr;
  BerBytes md5Key;
  BerBytes sha1Key;
  ~CThreadMacs() {
    EVP_MAC_CTX_free(md5);
    EVP_MAC_CTX_free(sha1);
    EVP_MAC_free(mac);
    if (!md5Key.empty()) OPENSSL_cleanse(md5Key.data(), md5Key.size());
    if (!sha1Key.empty()) OPENSSL_cleanse(sha1Key.data(), sha1Key.size());
  }
  // Initialises ctx for a message under key; false on failure.
  bool Init(int protocol, EVP_MAC_CTX* ctx, const BerBytes& key) {
    BerBytes& held = protocol == SnmpUsmParams::kAuthMd5 ? md5Key : sha1Key;
    if (held == key) return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1;
    if (!held.empty()) OPENSSL_cleanse(held.data(), held.size());
    held.clear();
    if (EVP_MAC_init(ctx, key.data(), key.size(), nullptr) != 1) return false;
    held = key;
    return true;
  }
  EVP_MAC_CTX* For(int protocol, const char* digest) {
    EVP_MAC_CTX*& ctx = protocol == SnmpUsmParams::kAuthMd5 ? md5 : sha1;
    if (ctx != nullptr) return ctx;
    if (mac == nullptr) mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return nullptr;
    EVP_MAC_CTX* fresh = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    if (fresh == nullptr || EVP_MAC_CTX_set_params(fresh, params) != 1) {
      EVP_MAC_CTX_free(fresh);
      return nullptr;
    }
    ctx = fresh;
    return ctx;
  }
};

}  // namespace

bool SnmpV3Hmac96(int protocol, const BerBytes& key, const uint8_t* data, size_t length, uint8_t out[12]) {
  const char* name = protocol == SnmpUsmParams::kAuthMd5 ? "MD5" : protocol == SnmpUsmParams::kAuthSha1 ? "SHA1" : nullptr;
  if (name == nullptr) return false;
  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t macLen = 0;
  thread_local CThreadMacs kept;
  EVP_MAC_CTX* ctx = key.empty() ? nullptr : kept.For(protocol, name);
  if (ctx != nullptr) {
    if (!kept.Init(protocol, ctx, key) || EVP_MAC_update(ctx, data, length) != 1 ||
        EVP_MAC_final(ctx, mac, &macLen, sizeof mac) != 1 || macLen < 12) {
      return false;
    }
  } else if (EVP_Q_mac(nullptr, "HMAC", nullptr, name, nullptr, key.data(), key.size(), data, length, mac,
                       sizeof mac, &macLen) == nullptr ||
             macLen < 12) {
    return false;
  }
  std::memcpy(out, mac, 12);
  return true;
}

bool SnmpV3FindAuthParams(const uint8_t* message, int32_t length, int32_t* offset, int32_t* paramLength) {
  ber_reader_t r = BerReader(message, length);
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || tag != kBerSequence) return false;
  ber_reader_t m{message, off + len, off};
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerInteger) return false;
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerSequence) return false;
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerOctetString) return false;
  ber_reader_t sp{message, off + len, off};
  if (!BerReadTlvV3(sp, &tag, &off, &len) || tag != kBerSequence) return false;
  ber_reader_t s{message, off + len, off};
  for (int i = 0; i < 4; ++i) {
    if (!BerReadTlvV3(s, &tag, &off, &len)) return false;
  }
  if (!BerReadTlvV3(s, &tag, &off, &len) || tag != kBerOctetString) return false;
  *offset = off;
  *paramLength = len;
  return true;
}

void SnmpV3Sign(int protocol, const BerBytes& authKey, BerBytes* message) {
  int32_t off = 0;
  int32_t len = 0;
  if (SnmpV3FindAuthParams(message->data(), static_cast<int32_t>(message->size()), &off, &len) && len == 12 &&
      !authKey.empty()) {
    uint8_t mac[12];
    if (SnmpV3Hmac96(protocol, authKey, message->data(), message->size(), mac)) {
      std::memcpy(message->data() + off, mac, 12);
    }
  }
}

bool SnmpV3MacMatches(int protocol, const BerBytes& authKey, const uint8_t* data, int32_t n) {
  int32_t off = 0;
  int32_t len = 0;
  if (authKey.empty() || n < 12 || !SnmpV3FindAuthParams(data, n, &off, &len) || len != 12 || off < 0 ||
      off > n - 12) {
    return false;
  }
  BerBytes copy(data, data + n);
  uint8_t got[12];
  std::memcpy(got, copy.data() + off, 12);
  std::memset(copy.data() + off, 0, 12);
  uint8_t want[12];
  if (!SnmpV3Hmac96(protocol, authKey, copy.data(), copy.size(), want)) return false;
  return CRYPTO_memcmp(got, want, 12) == 0;
}
