// AES-256-GCM sealing of secrets through OpenSSL, and the base64 form they
// are stored in. Every temporary copy of a plain text or of the key is
// overwritten with zeros before it is released.
#include "service/config/sealed_value.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "service/config/sealed_value_key.h"

namespace {

constexpr char kMagic[4] = {'N', 'V', 'E', '1'};
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kHeaderBytes = 4 + kIvBytes + kTagBytes;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The process key copied out for one operation, wiped when it goes.
class CKeyCopy {
 public:
  CKeyCopy() { loaded_ = CredentialKeyCopy(bytes_); }
  ~CKeyCopy() { OPENSSL_cleanse(bytes_, sizeof bytes_); }
  CKeyCopy(const CKeyCopy&) = delete;
  CKeyCopy& operator=(const CKeyCopy&) = delete;
  bool Loaded() const { return loaded_; }
  std::string_view View() const { return {reinterpret_cast<const char*>(bytes_), sizeof bytes_}; }

 private:
  uint8_t bytes_[kCredentialKeyBytes];
  bool loaded_ = false;
};

int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

void WipeString(std::string* text) {
  if (!text) return;
  text->resize(text->capacity());
  OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

std::string SealedBase64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const unsigned char* b = Bytes(bytes);
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | b[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t{b[i]} << 16;
    if (rest == 2) v |= uint32_t{b[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool SealedBase64Decode(std::string_view text, std::string* bytes) {
  bytes->clear();
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == '=') continue;
    int v = DecodeChar(c);
    if (v < 0) {
      WipeString(bytes);
      return false;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes->push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return true;
}

bool SealWithKey(std::string_view key, std::string_view plain, std::string* sealed) {
  sealed->clear();
  if (key.size() != kCredentialKeyBytes) return false;
  std::string blob(kHeaderBytes + plain.size(), '\0');
  memcpy(blob.data(), kMagic, sizeof kMagic);
  unsigned char* iv = Bytes(blob) + 4;
  unsigned char* tag = iv + kIvBytes;
  unsigned char* cipher = tag + kTagBytes;
  if (RAND_bytes(iv, static_cast<int>(kIvBytes)) != 1) return false;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), iv) == 1;
  if (ok && !plain.empty())
    ok = EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain), static_cast<int>(plain.size())) == 1 &&
         static_cast<size_t>(len) == plain.size();
  int tail = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &tail) == 1 && tail == 0 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  if (ok) *sealed = SealedBase64Encode(blob);
  return ok;
}

bool UnsealWithKey(std::string_view key, std::string_view sealed, std::string* plain) {
  WipeString(plain);
  if (key.size() != kCredentialKeyBytes) return false;
  std::string blob;
  if (!SealedBase64Decode(sealed, &blob)) return false;
  if (blob.size() < kHeaderBytes || memcmp(blob.data(), kMagic, sizeof kMagic) != 0) return false;
  const unsigned char* iv = Bytes(blob) + 4;
  unsigned char* tag = Bytes(blob) + 4 + kIvBytes;
  const unsigned char* cipher = tag + kTagBytes;
  const size_t n = blob.size() - kHeaderBytes;

  std::string out(n, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), iv) == 1;
  if (ok && n > 0)
    ok = EVP_DecryptUpdate(ctx.get(), Bytes(out), &len, cipher, static_cast<int>(n)) == 1 &&
         static_cast<size_t>(len) == n;
  int tail = 0;
  unsigned char scratch[16];
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), scratch, &tail) == 1;
  if (ok) {
    plain->swap(out);
  }
  WipeString(&out);
  WipeString(&blob);
  return ok;
}

bool IsSealedText(std::string_view text) {
  std::string blob;
  bool sealed = SealedBase64Decode(text, &blob) && blob.size() >= 4 && memcmp(blob.data(), kMagic, 4) == 0;
  WipeString(&blob);
  return sealed;
}

bool SealPayload(std::string_view plain, std::string* stored) {
  stored->clear();
  if (plain.empty()) return true;
  CKeyCopy key;
  if (!key.Loaded()) return false;
  return SealWithKey(key.View(), plain, stored);
}

std::string UnsealPayload(std::string_view stored, StoredForm* form) {
  std::string plain;
  if (stored.empty()) {
    *form = StoredForm::kEmpty;
    return plain;
  }
  if (!IsSealedText(stored)) {
    *form = StoredForm::kPlain;
    plain.assign(stored);
    return plain;
  }
  CKeyCopy key;
  *form = key.Loaded() && UnsealWithKey(key.View(), stored, &plain) ? StoredForm::kOpened : StoredForm::kUnopened;
  return plain;
}
