// RADIUS answers as a server signs them, for the tests of the answer check
// and of the collector against scripted responders.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nvtest {

inline std::vector<uint8_t> Md5Of(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> d(16);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_md5(), nullptr);
  return d;
}

inline std::vector<uint8_t> HmacMd5Of(const std::string& key, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> mac(16);
  size_t n = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(), data.data(), data.size(), mac.data(), 16,
            &n);
  return mac;
}

// An answer with code and identifier to the request authenticator, with a
// Reply-Message, and with a Message-Authenticator when asked (its last byte
// flipped when badMessageAuth, the Response Authenticator still right).
inline std::vector<uint8_t> SignedRadiusAnswer(uint8_t code, uint8_t id, const uint8_t requestAuth[16],
                                               const std::string& secret, bool withMessageAuth,
                                               bool badMessageAuth = false) {
  std::vector<uint8_t> a = {code, id, 0, 0};
  a.insert(a.end(), requestAuth, requestAuth + 16);
  const uint8_t reply[] = {18, 4, 'o', 'k'};
  a.insert(a.end(), reply, reply + 4);
  size_t ma = 0;
  if (withMessageAuth) {
    a.push_back(80);
    a.push_back(18);
    ma = a.size();
    a.insert(a.end(), 16, 0);
  }
  a[3] = static_cast<uint8_t>(a.size());
  if (ma) {
    std::vector<uint8_t> mac = HmacMd5Of(secret, a);
    if (badMessageAuth) mac[15] ^= 0xFF;
    std::copy(mac.begin(), mac.end(), a.begin() + static_cast<long>(ma));
  }
  std::vector<uint8_t> signed_ = a;
  signed_.insert(signed_.end(), secret.begin(), secret.end());
  const std::vector<uint8_t> resp = Md5Of(signed_);
  std::copy(resp.begin(), resp.end(), a.begin() + 4);
  return a;
}

}  // namespace nvtest
