// Key localisation and the cache of localised keys.
#include "protocols/snmp/v3/usm_keys.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>

#include "service/hash/sha256.h"

namespace {

const EVP_MD* DigestOf(int protocol) {
  if (protocol == SnmpUsmParams::kAuthMd5) return EVP_md5();
  if (protocol == SnmpUsmParams::kAuthSha1) return EVP_sha1();
  return nullptr;
}

}  // namespace

int SnmpV3PasswordToKey(int protocol, const std::string& passphrase, const std::string& engineId, BerBytes* key) {
  const EVP_MD* md = DigestOf(protocol);
  if (md == nullptr || passphrase.empty() || key == nullptr) return 1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return 1;
  uint8_t chunk[64];
  size_t plen = passphrase.size();
  size_t idx = 0;
  uint8_t ku[EVP_MAX_MD_SIZE];
  unsigned kuLen = 0;
  bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
  for (size_t count = 0; ok && count < 1048576; count += 64) {
    for (int i = 0; i < 64; ++i) chunk[i] = static_cast<uint8_t>(passphrase[idx++ % plen]);
    ok = EVP_DigestUpdate(ctx, chunk, 64) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx, ku, &kuLen) == 1;
  uint8_t kl[EVP_MAX_MD_SIZE];
  unsigned klLen = 0;
  ok = ok && EVP_DigestInit_ex(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, ku, kuLen) == 1 &&
       EVP_DigestUpdate(ctx, engineId.data(), engineId.size()) == 1 && EVP_DigestUpdate(ctx, ku, kuLen) == 1 &&
       EVP_DigestFinal_ex(ctx, kl, &klLen) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return 1;
  key->assign(kl, kl + klLen);
  return 0;
}

// Localised keys by engine ID, protocol and pass phrase digest.
int SnmpV3CachedKey(int protocol, const std::string& passphrase, const std::string& engineId, BerBytes* key) {
  static std::mutex mutex;
  static std::map<std::string, BerBytes> cache;
  uint8_t digest[32];
  Sha256(passphrase.data(), static_cast<uint32_t>(passphrase.size()), digest);
  std::string id = engineId;
  id.push_back(static_cast<char>('0' + protocol));
  id.append(reinterpret_cast<const char*>(digest), sizeof digest);
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(id);
    if (it != cache.end()) {
      *key = it->second;
      return 0;
    }
  }
  BerBytes derived;
  if (SnmpV3PasswordToKey(protocol, passphrase, engineId, &derived) != 0) return 1;
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() >= 4096) cache.clear();
  cache[id] = derived;
  *key = std::move(derived);
  return 0;
}

void SnmpV3LocaliseKeys(const SnmpUsmParams& user, snmp_v3_keyed_engine_t* target) {
  target->authKey.clear();
  target->privKey.clear();
  if (user.authProtocol == 0) return;
  SnmpV3CachedKey(user.authProtocol, user.authPassphrase, target->engine.engineId, &target->authKey);
  if (user.privProtocol != 0)
    SnmpV3CachedKey(user.authProtocol, user.privPassphrase, target->engine.engineId, &target->privKey);
}
