// RADIUS Access-Request building and answer checking.
#include "collectors/net/directory/radius_packet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kUserName = 1;
constexpr uint8_t kUserPassword = 2;
constexpr uint8_t kNasIdentifier = 32;
constexpr uint8_t kMessageAuthenticator = 80;
constexpr char kNasName[] = "norvane";

bool Md5(const std::vector<uint8_t>& data, uint8_t digest[16]) {
  unsigned int n = 0;
  return EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr) == 1 && n == 16;
}

bool HmacMd5(const std::string& key, const std::vector<uint8_t>& data, uint8_t mac[16]) {
  size_t n = 0;
  const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
  return EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, k, key.size(), data.data(), data.size(), mac, 16, &n) &&
         n == 16;
}

// RFC 2865 5.2: zero-padded to 16-byte blocks, each XORed with
// MD5(secret, previous block), the first with MD5(secret, authenticator).
bool HidePassword(const std::string& password, const std::string& secret, const uint8_t authenticator[16],
                  std::vector<uint8_t>* hidden) {
  const size_t blocks = std::max<size_t>(1, (password.size() + 15) / 16);
  hidden->assign(blocks * 16, 0);
  std::copy(password.begin(), password.end(), hidden->begin());
  std::vector<uint8_t> input(secret.begin(), secret.end());
  input.insert(input.end(), authenticator, authenticator + 16);
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t pad[16];
    if (!Md5(input, pad)) return false;
    for (size_t i = 0; i < 16; ++i) (*hidden)[b * 16 + i] ^= pad[i];
    input.resize(secret.size());
    input.insert(input.end(), hidden->begin() + static_cast<long>(b * 16), hidden->begin() + static_cast<long>(b * 16 + 16));
  }
  OPENSSL_cleanse(input.data(), input.size());
  return true;
}

// Offset of the Message-Authenticator's value, 0 when absent, -1 when the
// attribute list does not fill [20, length) exactly or one is malformed.
int FindMessageAuthenticator(const std::vector<uint8_t>& p, size_t length) {
  int at = 0;
  size_t pos = 20;
  while (pos < length) {
    if (pos + 2 > length) return -1;
    const size_t len = p[pos + 1];
    if (len < 2 || pos + len > length) return -1;
    if (p[pos] == kMessageAuthenticator) {
      if (len != 18 || at != 0) return -1;
      at = static_cast<int>(pos + 2);
    }
    pos += len;
  }
  return at;
}

}  // namespace

void RadiusAppendAttribute(const uint8_t* value, int length, std::vector<uint8_t>* out, uint8_t type) {
  if (!out || length < 0 || length > kRadiusMaxValue || (length > 0 && !value)) return;
  out->push_back(type);
  out->push_back(static_cast<uint8_t>(length + 2));
  out->insert(out->end(), value, value + length);
}

std::vector<uint8_t> RadiusBuildAccessRequest(uint8_t identifier, const uint8_t requestAuthenticator[16],
                                              const std::string& secret, const std::string& user,
                                              const std::string& password) {
  if (user.empty() || user.size() > static_cast<size_t>(kRadiusMaxValue) ||
      password.size() > static_cast<size_t>(kRadiusMaxPassword))
    return {};
  std::vector<uint8_t> p = {1, identifier, 0, 0};
  p.insert(p.end(), requestAuthenticator, requestAuthenticator + 16);
  RadiusAppendAttribute(reinterpret_cast<const uint8_t*>(user.data()), static_cast<int>(user.size()), &p, kUserName);
  std::vector<uint8_t> hidden;
  if (!HidePassword(password, secret, requestAuthenticator, &hidden)) return {};
  RadiusAppendAttribute(hidden.data(), static_cast<int>(hidden.size()), &p, kUserPassword);
  RadiusAppendAttribute(reinterpret_cast<const uint8_t*>(kNasName), static_cast<int>(sizeof kNasName - 1), &p,
                        kNasIdentifier);
  const uint8_t zero[16] = {};
  RadiusAppendAttribute(zero, 16, &p, kMessageAuthenticator);
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size() & 0xFF);
  uint8_t mac[16];
  if (!HmacMd5(secret, p, mac)) return {};
  std::memcpy(p.data() + p.size() - 16, mac, 16);
  return p;
}

bool RadiusCheckResponse(const std::vector<uint8_t>& answer, const uint8_t requestAuthenticator[16],
                         const std::string& secret, int* code, RadiusRefusal* why) {
  RadiusRefusal dummy;
  RadiusRefusal& w = why ? *why : dummy;
  w = RadiusRefusal::kMalformed;
  if (answer.size() < 20) return false;
  const size_t length = (static_cast<size_t>(answer[2]) << 8) | answer[3];
  if (length < 20 || length > answer.size()) return false;
  const int ma = FindMessageAuthenticator(answer, length);
  if (ma < 0) return false;
  std::vector<uint8_t> signed_(answer.begin(), answer.begin() + 4);
  signed_.insert(signed_.end(), requestAuthenticator, requestAuthenticator + 16);
  signed_.insert(signed_.end(), answer.begin() + 20, answer.begin() + static_cast<long>(length));
  const size_t attributesEnd = signed_.size();
  signed_.insert(signed_.end(), secret.begin(), secret.end());
  uint8_t digest[16];
  w = RadiusRefusal::kAuthenticator;
  if (!Md5(signed_, digest) || CRYPTO_memcmp(digest, answer.data() + 4, 16) != 0) return false;
  if (ma > 0) {
    // The HMAC covers the packet as the server signed it: the request's
    // authenticator in place and the attribute's own value zeroed.
    signed_.resize(attributesEnd);
    std::fill(signed_.begin() + ma, signed_.begin() + ma + 16, 0);
    uint8_t mac[16];
    w = RadiusRefusal::kMessageAuthenticator;
    if (!HmacMd5(secret, signed_, mac) || CRYPTO_memcmp(mac, answer.data() + ma, 16) != 0) return false;
  }
  w = RadiusRefusal::kNone;
  if (code) *code = answer[0];
  return true;
}
