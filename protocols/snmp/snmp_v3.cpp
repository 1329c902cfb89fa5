// SNMPv3 USM messages, keys, privacy and the v3 exchanges.
#include "protocols/snmp/snmp_v3.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/host/monotonic_clock.h"
#include "protocols/snmp/snmp_failure.h"
#include "protocols/snmp/snmp_transport.h"
#include "service/hash/sha256.h"
#include "service/net/wait_budget.h"
#include "service/process/openssl_providers.h"

namespace {

constexpr int kTimeWindowS = 150;
constexpr int32_t kMaxEngineBoots = 2147483647;

const EVP_MD* DigestOf(int protocol) {
  if (protocol == SnmpUsmParams::kAuthMd5) return EVP_md5();
  if (protocol == SnmpUsmParams::kAuthSha1) return EVP_sha1();
  return nullptr;
}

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

BerBytes Pdu(uint8_t tag, int32_t requestId, const std::vector<OidArcs>& oids) {
  BerBytes list;
  for (const OidArcs& o : oids) {
    BerBytes vb = BerAppendOid(o);
    BerJoin(vb, BerBytes{kBerNull, 0x00});
    BerJoin(list, BerAppendTlv(kBerSequence, vb));
  }
  BerBytes pdu = BerAppendInteger(requestId);
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendInteger(0));
  BerJoin(pdu, BerAppendTlv(kBerSequence, list));
  return BerAppendTlv(tag, pdu);
}

bool UsesPrivacy(const SnmpUsmParams& u, const BerBytes& privKey) {
  return u.authProtocol != 0 && u.privProtocol != 0 && !privKey.empty();
}

bool PastDeadline(int64_t deadline) {
  if (WaitStopRequested(nullptr)) return true;
  return deadline > 0 && static_cast<int64_t>(MonotonicMs()) >= deadline;
}

// The answer over the thread's session with the target (reply->parsed and
// reply->ctx set); its length or -1.
int Exchange(const std::string& host, int port, int timeoutMs, const BerBytes& msg, int64_t deadline,
             SnmpV3Answer* reply) {
  if (host.empty() || msg.empty() || PastDeadline(deadline)) return -1;
  return SnmpExchange(host, port, msg, timeoutMs, deadline, kSnmpRecvBufferSize, SnmpV3CheckAnswer, reply);
}

// Localised keys by engine ID, protocol and pass phrase digest: the 1 MiB
// derivation runs once per engine instead of at every exchange.
int CachedKey(int protocol, const std::string& passphrase, const std::string& engineId, BerBytes* key) {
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

}  // namespace

namespace {
SnmpFailureKind AnswerFault(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                            const BerBytes& privKey, int32_t requestId, const uint8_t* data, int32_t n,
                            snmp_v3_ctx_t* ctx);
}  // namespace

SnmpReplyVerdict SnmpV3CheckAnswer(const uint8_t* data, int length, void* context) {
  auto* want = static_cast<SnmpV3Answer*>(context);
  want->ctx = snmp_v3_ctx_t{};
  want->authentic = false;
  want->parsed = SnmpV3ParseMessage(data, length, &want->ctx) == 0;
  if (!want->parsed) {
    SnmpVarbindList list;
    int32_t rid = 0;
    if (SnmpDecodeMessage(data, length, &rid, nullptr, &list, nullptr) == 0) return SnmpReplyVerdict::kStale;
    return SnmpReplyVerdict::kUnreadable;
  }
  if (want->ctx.msgId != want->msgId) return SnmpReplyVerdict::kStale;
  // A Report is judged by the request; so is a discovery's answer.
  if (want->user == nullptr || want->engine == nullptr || want->ctx.report) return SnmpReplyVerdict::kAnswer;
  switch (AnswerFault(*want->user, *want->engine, *want->authKey, *want->privKey, want->requestId, data, length,
                      &want->ctx)) {
    case SnmpFailureKind::kNone:
      want->authentic = true;
      return SnmpReplyVerdict::kAnswer;
    case SnmpFailureKind::kAuthFailed:
    case SnmpFailureKind::kNotDecrypted:
      return SnmpReplyVerdict::kUnauthentic;
    default:
      return SnmpReplyVerdict::kUnreadable;
  }
}

void SnmpV3ExpectAnswer(SnmpV3Answer* answer, const SnmpUsmParams& user, const snmp_v3_engine_t& engine,
                        const BerBytes& authKey, const BerBytes& privKey, const SnmpV3Attempt& attempt) {
  *answer = SnmpV3Answer{};
  answer->msgId = attempt.msgId;
  answer->user = &user;
  answer->engine = &engine;
  answer->authKey = &authKey;
  answer->privKey = &privKey;
  answer->requestId = attempt.requestId;
}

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

int SnmpV3BuildMessage(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                       const BerBytes& privKey, uint64_t salt, int32_t msgId, int32_t requestId, uint8_t pduTag,
                       const std::vector<OidArcs>& oids, BerBytes* out) {
  BerBytes scoped = BerAppendOctetText(engine.engineId);
  BerJoin(scoped, BerAppendOctetText(""));
  BerJoin(scoped, Pdu(pduTag, requestId, oids));
  scoped = BerAppendTlv(kBerSequence, scoped);

  const bool priv = UsesPrivacy(user, privKey);
  BerBytes privParams;
  BerBytes scopedField;
  if (priv) {
    if (privKey.size() < 16) return 1;
    uint8_t saltBytes[8];
    uint8_t iv[16] = {0};
    if (user.privProtocol == SnmpUsmParams::kPrivDes) {
      PutBe32(saltBytes, static_cast<uint32_t>(engine.boots));
      PutBe32(saltBytes + 4, static_cast<uint32_t>(salt));
      for (int i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ saltBytes[i];
      scoped.resize((scoped.size() + 7) / 8 * 8, 0);
    } else if (user.privProtocol == SnmpUsmParams::kPrivAes128) {
      PutBe32(saltBytes, static_cast<uint32_t>(salt >> 32));
      PutBe32(saltBytes + 4, static_cast<uint32_t>(salt));
      PutBe32(iv, static_cast<uint32_t>(engine.boots));
      PutBe32(iv + 4, static_cast<uint32_t>(engine.time));
      std::memcpy(iv + 8, saltBytes, 8);
    } else {
      return 1;
    }
    BerBytes cipher;
    if (!RunCipher(user.privProtocol, true, privKey, iv, scoped.data(), scoped.size(), &cipher)) return 1;
    scopedField = BerAppendOctetBytes(cipher.data(), cipher.size());
    privParams.assign(saltBytes, saltBytes + 8);
  } else {
    scopedField = std::move(scoped);
  }

  uint8_t flags = 0x04;
  if (user.authProtocol != 0) flags |= 0x01;
  if (priv) flags |= 0x02;
  BerBytes global = BerAppendInteger(msgId);
  BerJoin(global, BerAppendInteger(65507));
  BerJoin(global, BerAppendOctetBytes(&flags, 1));
  BerJoin(global, BerAppendInteger(3));

  BerBytes usm = BerAppendOctetText(engine.engineId);
  BerJoin(usm, BerAppendInteger(engine.boots));
  BerJoin(usm, BerAppendInteger(engine.time));
  BerJoin(usm, BerAppendOctetText(user.user));
  const uint8_t zeros[12] = {0};
  BerJoin(usm, user.authProtocol != 0 ? BerAppendOctetBytes(zeros, 12) : BerAppendOctetBytes(nullptr, 0));
  BerJoin(usm, BerAppendOctetBytes(privParams.data(), privParams.size()));
  BerBytes usmSeq = BerAppendTlv(kBerSequence, usm);

  BerBytes msg = BerAppendInteger(3);
  BerJoin(msg, BerAppendTlv(kBerSequence, global));
  BerJoin(msg, BerAppendOctetBytes(usmSeq.data(), usmSeq.size()));
  BerJoin(msg, scopedField);
  *out = BerAppendTlv(kBerSequence, msg);

  if (user.authProtocol != 0) {
    int32_t off = 0;
    int32_t len = 0;
    if (SnmpV3FindAuthParams(out->data(), static_cast<int32_t>(out->size()), &off, &len) && len == 12 &&
        !authKey.empty()) {
      uint8_t mac[12];
      if (SnmpV3Hmac96(user.authProtocol, authKey, out->data(), out->size(), mac)) {
        std::memcpy(out->data() + off, mac, 12);
      }
    }
  }
  return 0;
}

int SnmpV3BuildUnauthMessage(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                             const BerBytes& privKey, int32_t msgId, const std::vector<OidArcs>& oids, BerBytes* out) {
  return SnmpV3BuildMessage(user, engine, authKey, privKey, 0, msgId, 1, kPduGet, oids, out);
}

void SnmpV3BuildDiscoveryMessage(int32_t msgId, BerBytes* out) {
  SnmpV3BuildUnauthMessage(SnmpUsmParams{}, snmp_v3_engine_t{}, {}, {}, msgId, {}, out);
}

int SnmpV3DecodeScopedPdu(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx) {
  ber_reader_t r = BerReader(bytes, length);
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || !BerReadTlvV3(r, &tag, &off, &len)) return 1;
  int32_t pduStart = r.pos;
  if (!BerReadTlvV3(r, &tag, &off, &len)) return 1;
  BerBytes wrapped = BerAppendInteger(1);
  BerJoin(wrapped, BerAppendOctetText(""));
  wrapped.insert(wrapped.end(), bytes + pduStart, bytes + off + len);
  wrapped = BerAppendTlv(kBerSequence, wrapped);
  if (SnmpDecodeMessage(wrapped.data(), static_cast<int32_t>(wrapped.size()), &ctx->requestId, &ctx->errorStatus,
                        &ctx->varbinds, &ctx->pduTag) != 0) {
    return 1;
  }
  ctx->report = ctx->pduTag == kPduReport ? 1 : 0;
  return 0;
}

int SnmpV3ParseMessage(const uint8_t* bytes, int32_t length, snmp_v3_ctx_t* ctx) {
  if (bytes == nullptr || ctx == nullptr) return 1;
  ber_reader_t r = BerReader(bytes, length);
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || tag != kBerSequence) return 1;
  ber_reader_t m{bytes, off + len, off};
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerInteger) return 1;
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerSequence) return 1;
  ber_reader_t g{bytes, off + len, off};
  if (!BerReadTlvV3(g, &tag, &off, &len) || tag != kBerInteger) return 1;
  ctx->msgId = static_cast<int32_t>(BerDecodeSigned64(bytes + off, len));
  if (!BerReadTlvV3(g, &tag, &off, &len)) return 1;
  if (!BerReadTlvV3(g, &tag, &off, &len) || tag != kBerOctetString) return 1;
  uint8_t flags = len > 0 ? bytes[off] : 0;
  ctx->authFlag = (flags & 0x01) ? 1 : 0;
  ctx->privFlag = (flags & 0x02) ? 1 : 0;
  if (!BerReadTlvV3(g, &tag, &off, &len)) return 1;
  if (!BerReadTlvV3(m, &tag, &off, &len) || tag != kBerOctetString) return 1;
  ber_reader_t sp{bytes, off + len, off};
  if (!BerReadTlvV3(sp, &tag, &off, &len) || tag != kBerSequence) return 1;
  ber_reader_t s{bytes, off + len, off};
  int32_t offs[6];
  int32_t lens[6];
  for (int i = 0; i < 6; ++i) {
    if (!BerReadTlvV3(s, &tag, &offs[i], &lens[i])) return 1;
  }
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(bytes + offs[i]), static_cast<size_t>(lens[i])); };
  ctx->engineId = text(0);
  ctx->engineBoots = static_cast<int32_t>(BerDecodeSigned64(bytes + offs[1], lens[1]));
  ctx->engineTime = static_cast<int32_t>(BerDecodeSigned64(bytes + offs[2], lens[2]));
  ctx->userName = text(3);
  ctx->authParams.assign(bytes + offs[4], bytes + offs[4] + lens[4]);
  ctx->privParams.assign(bytes + offs[5], bytes + offs[5] + lens[5]);
  if (!BerReadTlvV3(m, &tag, &off, &len)) return 1;
  if (ctx->privFlag) {
    if (tag != kBerOctetString) return 1;
    ctx->encryptedPdu.assign(bytes + off, bytes + off + len);
    return 0;
  }
  if (tag != kBerSequence) return 1;
  return SnmpV3DecodeScopedPdu(bytes + off, len, ctx);
}

int SnmpV3DiscoverEngine(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
                         snmp_v3_engine_t* engine, BerBytes* authKey, BerBytes* privKey) {
  if (engine == nullptr || authKey == nullptr || privKey == nullptr) return -1;
  SnmpV3Answer reply;
  reply.msgId = SnmpNextRequestId(SnmpCounter::kV3);
  BerBytes msg;
  SnmpV3BuildDiscoveryMessage(reply.msgId, &msg);
  int n = Exchange(host, port, timeoutMs, msg, 0, &reply);
  if (n <= 0) return -1;
  return SnmpV3TakeDiscovery(user, reply, engine, authKey, privKey);
}

int SnmpV3TakeDiscovery(const SnmpUsmParams& user, const SnmpV3Answer& reply, snmp_v3_engine_t* engine,
                        BerBytes* authKey, BerBytes* privKey) {
  const snmp_v3_ctx_t& ctx = reply.ctx;
  if (!reply.parsed || ctx.engineId.empty() || ctx.msgId != reply.msgId) {
    SnmpNoteFailure(SnmpFailureKind::kUnreadable);
    return -1;
  }
  engine->engineId = ctx.engineId;
  engine->boots = ctx.engineBoots;
  engine->time = ctx.engineTime;
  engine->syncedMs = static_cast<int64_t>(MonotonicMs());
  authKey->clear();
  privKey->clear();
  if (user.authProtocol != 0) {
    CachedKey(user.authProtocol, user.authPassphrase, engine->engineId, authKey);
    if (user.privProtocol != 0) CachedKey(user.authProtocol, user.privPassphrase, engine->engineId, privKey);
  }
  return 0;
}

namespace {

int64_t ExpectedEngineTime(const snmp_v3_engine_t& engine) {
  return engine.time + (static_cast<int64_t>(MonotonicMs()) - engine.syncedMs) / 1000;
}

// The reply's MAC, checked over a copy with the parameters zeroed.
bool MacMatches(const SnmpUsmParams& user, const BerBytes& authKey, const uint8_t* data, int32_t n) {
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
  if (!SnmpV3Hmac96(user.authProtocol, authKey, copy.data(), copy.size(), want)) return false;
  return CRYPTO_memcmp(got, want, 12) == 0;
}

// RFC 3414 3.2.7 b, on the side that is not authoritative: outside the
// window when the engine's boots reached their ceiling, when the reply's boots
// lie behind the engine's, or, with equal boots, when its time lies more than
// 150 s behind the engine time expected now. A later clock is accepted.
bool InTimeWindow(const snmp_v3_engine_t& engine, const snmp_v3_ctx_t& reply) {
  if (engine.boots >= kMaxEngineBoots || reply.engineBoots < engine.boots) return false;
  if (reply.engineBoots > engine.boots) return true;
  return reply.engineTime >= ExpectedEngineTime(engine) - kTimeWindowS;
}

// Why an answer that is no Report is not the authentic answer to the
// request: the authentication check failed (MAC, engine ID, time window),
// it could not be decrypted, or it answers another request-id (unreadable);
// kNone when it is. The PDU is decrypted in place.
SnmpFailureKind AnswerFault(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                            const BerBytes& privKey, int32_t requestId, const uint8_t* data, int32_t n,
                            snmp_v3_ctx_t* ctx) {
  if (user.authProtocol != 0 && (!ctx->authFlag || !MacMatches(user, authKey, data, n) ||
                                 ctx->engineId != engine.engineId || !InTimeWindow(engine, *ctx)))
    return SnmpFailureKind::kAuthFailed;
  if ((UsesPrivacy(user, privKey) && !ctx->privFlag) || (ctx->privFlag && !SnmpV3DecryptPdu(user, privKey, ctx)))
    return SnmpFailureKind::kNotDecrypted;
  if (ctx->pduTag == kPduResponse && ctx->requestId != requestId) return SnmpFailureKind::kUnreadable;
  return SnmpFailureKind::kNone;
}

// An authentic reply with a later clock moves the engine's clock on.
void TakeLaterClock(const snmp_v3_ctx_t& reply, snmp_v3_engine_t* engine) {
  if (reply.engineBoots > engine->boots ||
      (reply.engineBoots == engine->boots && reply.engineTime > ExpectedEngineTime(*engine))) {
    engine->boots = reply.engineBoots;
    engine->time = reply.engineTime;
    engine->syncedMs = static_cast<int64_t>(MonotonicMs());
  }
}

// The engines discovered, by target ("host:port"): id, boots and time and
// when they were learnt. A GET or walk starts from the kept engine and
// discovers again only when the agent sent a Report the kept clock could not
// mend (an unknown engine ID, not in the time window) or nothing came back.
class CKeptEngines {
 public:
  bool Find(const std::string& target, snmp_v3_engine_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = engines_.find(target);
    if (it == engines_.end()) return false;
    *out = it->second;
    return true;
  }
  void Keep(const std::string& target, const snmp_v3_engine_t& engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (engines_.size() >= kCap && engines_.find(target) == engines_.end()) engines_.clear();
    engines_[target] = engine;
  }
  void Forget(const std::string& target) {
    std::lock_guard<std::mutex> lock(mutex_);
    engines_.erase(target);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    engines_.clear();
  }

 private:
  static constexpr size_t kCap = 65536;
  std::mutex mutex_;
  std::map<std::string, snmp_v3_engine_t> engines_;
};

CKeptEngines& KeptEngines() {
  static CKeptEngines* engines = new CKeptEngines();  // used by pool workers until the process ends
  return *engines;
}

std::string TargetKey(const std::string& host, int port) { return host + ":" + std::to_string(port); }

// The engine to talk to and its keys: the kept one (*kept true) or a fresh
// discovery. 0 or -1.
int EngineFor(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs, snmp_v3_engine_t* engine,
              BerBytes* authKey, BerBytes* privKey, bool* kept) {
  *kept = SnmpV3KeptEngine(host, port, user, engine, authKey, privKey);
  if (*kept) return 0;
  if (SnmpV3DiscoverEngine(host, port, user, timeoutMs, engine, authKey, privKey) != 0) return -1;
  KeptEngines().Keep(TargetKey(host, port), *engine);
  return 0;
}

// One request against the kept engine; when the agent refused it with a
// Report (or another failure that a stale engine explains) the engine is
// discovered again and the request sent once more. Nothing answered: the
// kept engine is dropped and the request fails without a second wait.
int RequestWithKeptEngine(const std::string& host, int port, int timeoutMs, const SnmpUsmParams& user,
                          uint8_t pduTag, const std::vector<OidArcs>& oids, snmp_v3_engine_t* engine,
                          BerBytes* authKey, BerBytes* privKey, bool* kept, snmp_v3_ctx_t* out, int64_t deadline) {
  int rc = SnmpV3Request(host, port, timeoutMs, user, engine, *authKey, *privKey, pduTag, oids, out, deadline);
  if (rc == 0) {
    KeptEngines().Keep(TargetKey(host, port), *engine);
    return 0;
  }
  if (rc == -2 || !*kept) {
    KeptEngines().Forget(TargetKey(host, port));
    return -1;
  }
  KeptEngines().Forget(TargetKey(host, port));
  *kept = false;
  if (SnmpV3DiscoverEngine(host, port, user, timeoutMs, engine, authKey, privKey) != 0) return -1;
  rc = SnmpV3Request(host, port, timeoutMs, user, engine, *authKey, *privKey, pduTag, oids, out, deadline);
  if (rc != 0) return -1;
  KeptEngines().Keep(TargetKey(host, port), *engine);
  return 0;
}

}  // namespace

bool SnmpV3DecryptPdu(const SnmpUsmParams& user, const BerBytes& privKey, snmp_v3_ctx_t* ctx) {
  if (ctx->encryptedPdu.empty() || privKey.size() < 16 || ctx->privParams.size() != 8) return false;
  uint8_t iv[16] = {0};
  if (user.privProtocol == SnmpUsmParams::kPrivDes) {
    if (ctx->encryptedPdu.size() % 8 != 0) return false;
    for (int i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ ctx->privParams[i];
  } else if (user.privProtocol == SnmpUsmParams::kPrivAes128) {
    PutBe32(iv, static_cast<uint32_t>(ctx->engineBoots));
    PutBe32(iv + 4, static_cast<uint32_t>(ctx->engineTime));
    std::memcpy(iv + 8, ctx->privParams.data(), 8);
  } else {
    return false;
  }
  BerBytes plain;
  if (!RunCipher(user.privProtocol, false, privKey, iv, ctx->encryptedPdu.data(), ctx->encryptedPdu.size(), &plain)) {
    return false;
  }
  ber_reader_t r = BerReader(plain.data(), static_cast<int32_t>(plain.size()));
  uint8_t tag = 0;
  int32_t off = 0;
  int32_t len = 0;
  if (!BerReadTlvV3(r, &tag, &off, &len) || tag != kBerSequence) return false;
  ctx->encryptedPdu.clear();
  return SnmpV3DecodeScopedPdu(plain.data() + off, len, ctx) == 0;
}

int SnmpV3BuildAttempt(const SnmpUsmParams& user, const snmp_v3_engine_t& engine, const BerBytes& authKey,
                       const BerBytes& privKey, uint8_t pduTag, const std::vector<OidArcs>& oids,
                       SnmpV3Attempt* attempt, BerBytes* message) {
  attempt->requestId = SnmpNextRequestId(SnmpCounter::kV3);
  attempt->msgId = SnmpNextRequestId(SnmpCounter::kV3);
  const uint64_t salt = SnmpNextSalt();
  return SnmpV3BuildMessage(user, engine, authKey, privKey, salt, attempt->msgId, attempt->requestId, pduTag, oids,
                            message);
}

int SnmpV3JudgeAnswer(const SnmpUsmParams& user, snmp_v3_engine_t* engine, const BerBytes& authKey,
                      const BerBytes& privKey, const SnmpV3Attempt& attempt, bool resent, const uint8_t* data,
                      int32_t n, SnmpV3Answer* reply, snmp_v3_ctx_t* out) {
  snmp_v3_ctx_t& ctx = reply->ctx;
  if (!reply->parsed || ctx.msgId != attempt.msgId) {
    SnmpNoteFailure(SnmpFailureKind::kUnreadable);
    return -1;
  }
  if (ctx.report) {
    SnmpNoteFailure(SnmpFailureKind::kReport, ctx.varbinds.empty() ? 0 : SnmpReportCounterArc(ctx.varbinds[0].name));
    // A Report (unknown engine ID, not in time window ...) resets the clock once.
    if (resent || ctx.engineId != engine->engineId) return -1;
    engine->boots = ctx.engineBoots;
    engine->time = ctx.engineTime;
    engine->syncedMs = static_cast<int64_t>(MonotonicMs());
    return 1;
  }
  if (!reply->authentic) {
    const SnmpFailureKind fault = AnswerFault(user, *engine, authKey, privKey, attempt.requestId, data, n, &ctx);
    if (fault != SnmpFailureKind::kNone) {
      SnmpNoteFailure(fault);
      return -1;
    }
  }
  if (user.authProtocol != 0) TakeLaterClock(ctx, engine);
  *out = std::move(ctx);
  return 0;
}

int SnmpV3Request(const std::string& host, int port, int timeoutMs, const SnmpUsmParams& user,
                  snmp_v3_engine_t* engine, const BerBytes& authKey, const BerBytes& privKey, uint8_t pduTag,
                  const std::vector<OidArcs>& oids, snmp_v3_ctx_t* out, int64_t deadline) {
  if (engine == nullptr || out == nullptr) return -1;
  for (int resend = 0; resend < 2; ++resend) {
    SnmpV3Attempt attempt;
    BerBytes msg;
    if (SnmpV3BuildAttempt(user, *engine, authKey, privKey, pduTag, oids, &attempt, &msg) != 0) return 1;
    SnmpV3Answer reply;
    SnmpV3ExpectAnswer(&reply, user, *engine, authKey, privKey, attempt);
    int n = Exchange(host, port, timeoutMs, msg, deadline, &reply);
    if (n <= 0) return -2;
    const int judged =
        SnmpV3JudgeAnswer(user, engine, authKey, privKey, attempt, resend == 1, SnmpThreadRecvBuffer(), n, &reply, out);
    if (judged <= 0) return judged;
  }
  return -1;
}

bool SnmpV3KeptEngine(const std::string& host, int port, const SnmpUsmParams& user, snmp_v3_engine_t* engine,
                      BerBytes* authKey, BerBytes* privKey) {
  if (!KeptEngines().Find(TargetKey(host, port), engine)) return false;
  authKey->clear();
  privKey->clear();
  if (user.authProtocol != 0) {
    CachedKey(user.authProtocol, user.authPassphrase, engine->engineId, authKey);
    if (user.privProtocol != 0) CachedKey(user.authProtocol, user.privPassphrase, engine->engineId, privKey);
  }
  return true;
}

void SnmpV3KeepEngine(const std::string& host, int port, const snmp_v3_engine_t& engine) {
  KeptEngines().Keep(TargetKey(host, port), engine);
}

void SnmpV3ForgetEngine(const std::string& host, int port) { KeptEngines().Forget(TargetKey(host, port)); }

void SnmpV3ForgetKeptEngines() { KeptEngines().Clear(); }

int SnmpV3Get(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs,
              const std::vector<OidArcs>& oids, SnmpVarbindList* out) {
  if (host.empty() || out == nullptr) return -1;
  snmp_v3_engine_t engine;
  BerBytes authKey;
  BerBytes privKey;
  bool kept = false;
  if (EngineFor(host, port, user, timeoutMs, &engine, &authKey, &privKey, &kept) != 0) return -1;
  snmp_v3_ctx_t ctx;
  if (RequestWithKeptEngine(host, port, timeoutMs, user, kPduGet, oids, &engine, &authKey, &privKey, &kept, &ctx, 0) !=
      0)
    return -1;
  *out = std::move(ctx.varbinds);
  return 0;
}

int SnmpV3Walk(const std::string& host, int port, const SnmpUsmParams& user, int timeoutMs, const OidArcs& root,
               int maxRows, SnmpVarbindList* list, int64_t deadline) {
  if (host.empty() || list == nullptr) return -1;
  snmp_v3_engine_t engine;
  BerBytes authKey;
  BerBytes privKey;
  bool kept = false;
  if (EngineFor(host, port, user, timeoutMs, &engine, &authKey, &privKey, &kept) != 0) return -1;
  OidArcs current = root;
  int rows = 0;
  while (rows < maxRows) {
    if (PastDeadline(deadline)) break;
    snmp_v3_ctx_t ctx;
    if (RequestWithKeptEngine(host, port, timeoutMs, user, kPduGetNext, {current}, &engine, &authKey, &privKey, &kept,
                              &ctx, deadline) != 0 ||
        ctx.varbinds.empty()) {
      break;
    }
    snmp_varbind_t& vb = ctx.varbinds.front();
    if (vb.kind == snmp_varbind_t::kNoSuch || vb.kind == snmp_varbind_t::kEndOfMibView ||
        !OidInSubtree(vb.name, root) || (rows > 0 && OidCompare(vb.name, current) <= 0)) {
      break;
    }
    current = vb.name;
    list->push_back(std::move(vb));
    ++rows;
  }
  return rows;
}
