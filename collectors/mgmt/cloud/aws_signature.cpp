// Signature Version 4 over OpenSSL's SHA-256 and HMAC.
#include "collectors/mgmt/cloud/aws_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "service/config/sealed_value.h"
#include "service/text/hex_text.h"

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string UriEncodeUpper(const std::string& text, bool keepSlash) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (Unreserved(c) || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string AwsUriEncode(const std::string& text) { return UriEncodeUpper(text, false); }

std::string SigV4CanonicalHeaderValue(const std::string& value) {
  size_t b = 0, e = value.size();
  while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
  while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) {
    if (value[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(value[i]);
  }
  return out;
}

std::string Sha256HexOf(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr) != 1) return std::string();
  return HexLower(digest, n);
}

std::string HmacSha256Bytes(const std::string& key, const std::string& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &n))
    return std::string();
  std::string out(reinterpret_cast<const char*>(mac), n);
  OPENSSL_cleanse(mac, sizeof mac);
  return out;
}

std::string SigV4CanonicalRequest(const std::string& method, const std::string& path, const std::string& query,
                                  const SigV4HeaderList& headers, const std::string& payload,
                                  std::string* signedHeaders) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t at = 0;
  while (!query.empty() && at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(at, amp - at);
    const size_t eq = part.find('=');
    const std::string name = eq == std::string::npos ? part : part.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    params.emplace_back(UriEncodeUpper(name, false), UriEncodeUpper(value, false));
    at = amp + 1;
  }
  std::sort(params.begin(), params.end());
  std::string canonicalQuery;
  for (const auto& p : params) {
    if (!canonicalQuery.empty()) canonicalQuery += '&';
    canonicalQuery += p.first + "=" + p.second;
  }

  std::vector<std::pair<std::string, std::string>> canon;
  canon.reserve(headers.size());
  for (const auto& h : headers) canon.emplace_back(Lower(h.first), SigV4CanonicalHeaderValue(h.second));
  std::sort(canon.begin(), canon.end());
  std::string canonicalHeaders, names;
  for (const auto& h : canon) {
    canonicalHeaders += h.first + ":" + h.second + "\n";
    if (!names.empty()) names += ';';
    names += h.first;
  }
  if (signedHeaders) *signedHeaders = names;

  const std::string canonicalPath = path.empty() ? "/" : UriEncodeUpper(path, true);
  return method + "\n" + canonicalPath + "\n" + canonicalQuery + "\n" + canonicalHeaders + "\n" + names + "\n" +
         Sha256HexOf(payload);
}

std::string SigV4StringToSign(const std::string& requestTime, const std::string& dateStamp, const std::string& region,
                              const std::string& service, const std::string& canonicalRequest) {
  return "AWS4-HMAC-SHA256\n" + requestTime + "\n" + dateStamp + "/" + region + "/" + service + "/aws4_request\n" +
         Sha256HexOf(canonicalRequest);
}

std::string SigV4SigningKey(const std::string& secret, const std::string& dateStamp, const std::string& region,
                            const std::string& service) {
  std::string key = "AWS4" + secret;
  std::string kDate = HmacSha256Bytes(key, dateStamp);
  WipeString(&key);
  std::string kRegion = HmacSha256Bytes(kDate, region);
  WipeString(&kDate);
  std::string kService = HmacSha256Bytes(kRegion, service);
  WipeString(&kRegion);
  std::string kSigning = HmacSha256Bytes(kService, "aws4_request");
  WipeString(&kService);
  return kSigning;
}

std::string SigV4AuthorizationHeader(const std::string& accessKeyId, const std::string& secret,
                                     const std::string& requestTime, const std::string& region,
                                     const std::string& service, const std::string& method, const std::string& path,
                                     const std::string& query, const SigV4HeaderList& headers,
                                     const std::string& payload) {
  const std::string dateStamp = requestTime.substr(0, 8);
  std::string signedHeaders;
  const std::string canonical = SigV4CanonicalRequest(method, path, query, headers, payload, &signedHeaders);
  const std::string toSign = SigV4StringToSign(requestTime, dateStamp, region, service, canonical);
  std::string key = SigV4SigningKey(secret, dateStamp, region, service);
  std::string mac = HmacSha256Bytes(key, toSign);
  WipeString(&key);
  const std::string signature = HexLower(mac.data(), mac.size());
  WipeString(&mac);
  return "AWS4-HMAC-SHA256 Credential=" + accessKeyId + "/" + dateStamp + "/" + region + "/" + service +
         "/aws4_request, SignedHeaders=" + signedHeaders + ", Signature=" + signature;
}
