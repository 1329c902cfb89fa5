// NTLMv2 as the authenticate message carries it: the NT hash (MD4 of the
// UTF-16LE password), the NTLMv2 key (HMAC-MD5 over the upper-case user and
// the domain) and the proof over the server challenge and the client blob
// that holds the host's target information unchanged.
#include "platform/wmi/winrm/winrm_ntlm.h"

#include <openssl/hmac.h>
#include <openssl/evp.h>

#include <cstring>

#include "platform/wmi/wmi_text.h"

namespace {

constexpr uint32_t kUnicode = 0x00000001, kRequestTarget = 0x00000004, kNtlm = 0x00000200,
                   kAlwaysSign = 0x00008000, kExtendedSecurity = 0x00080000, kTargetInfo = 0x00800000,
                   k128 = 0x20000000, k56 = 0x80000000;
constexpr uint32_t kFlags =
    kUnicode | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSecurity | kTargetInfo | k128 | k56;
constexpr uint16_t kAvEol = 0, kAvTimestamp = 7;
constexpr size_t kMaxTargetInfo = 4096;
const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

void Put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xff));
  s->push_back(static_cast<char>(v >> 8));
}
void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put64(std::string* s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}
uint32_t Get32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(Get16(s, at)) | (static_cast<uint32_t>(Get16(s, at + 2)) << 16);
}

std::string Utf16Le(const std::u16string& w) {
  std::string out;
  for (char16_t c : w) Put16(&out, static_cast<uint16_t>(c));
  return out;
}

// Upper case as the NTLMv2 key asks it: ASCII and Latin-1 letters.
std::u16string Upper(std::u16string w) {
  for (char16_t& c : w) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7)) c = static_cast<char16_t>(c - 32);
  }
  return w;
}

std::string HmacMd5(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

void Wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

std::string WinRmOfferToken(const std::vector<std::string>& offers, const char* scheme) {
  for (const std::string& o : offers) {
    const size_t n = strlen(scheme);
    std::string lower = o.substr(0, n);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string want(scheme);
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == want && (o.size() == n || o[n] == ' ')) return o.size() > n + 1 ? o.substr(n + 1) : std::string("-");
  }
  return std::string();
}

std::string WinRmBase64(const std::string& bytes) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

bool WinRmUnbase64(const std::string& text, std::string* out) {
  if (text.size() > 65536 || text.size() % 4 != 0) return false;
  out->clear();
  uint32_t v = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int d = 0;
    if (c >= 'A' && c <= 'Z') {
      d = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      d = c - '0' + 52;
    } else if (c == '+') {
      d = 62;
    } else if (c == '/') {
      d = 63;
    } else if (c == '=' && i + 2 >= text.size()) {
      ++pad;
    } else {
      return false;
    }
    if (pad && c != '=') return false;
    v = (v << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((v >> bits) & 0xff));
    }
  }
  out->resize(out->size() - pad);
  return true;
}

std::string NtlmMd4(const std::string& bytes) {
  uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::string m = bytes;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back(0);
  Put64(&m, bits);
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Get32(m, off + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto hh = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
    const int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; ++i) {
      const uint32_t t = Rotl(a + f(b, c, d) + x[i], s1[i % 4]);
      a = d, d = c, c = b, b = t;
    }
    for (int i = 0; i < 16; ++i) {
      const int k = (i % 4) * 4 + i / 4;
      const uint32_t t = Rotl(a + g(b, c, d) + x[k] + 0x5a827999u, s2[i % 4]);
      a = d, d = c, c = b, b = t;
    }
    const int order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
      const uint32_t t = Rotl(a + hh(b, c, d) + x[order[i]] + 0x6ed9eba1u, s3[i % 4]);
      a = d, d = c, c = b, b = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::string out;
  for (uint32_t v : h) Put32(&out, v);
  return out;
}

NtlmAccount NtlmSplitUser(const std::string& text) {
  const size_t slash = text.find('\\');
  if (slash != std::string::npos) return {text.substr(slash + 1), text.substr(0, slash)};
  return {text, ""};
}

std::string NtlmNegotiateMessage() {
  std::string m(kSignature, 8);
  Put32(&m, 1);
  Put32(&m, kFlags);
  Put64(&m, 0);  // no domain
  Put64(&m, 0);  // no workstation
  return m;
}

int NtlmAuthenticateMessage(const std::string& challenge, const NtlmAccount& account, const std::string& password,
                            const uint8_t clientNonce[8], uint64_t nowFiletime, std::string* out, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return -1;
  };
  if (challenge.size() < 32 || memcmp(challenge.data(), kSignature, 8) != 0 || Get32(challenge, 8) != 2)
    return fail("the host's NTLM challenge was not a challenge message");
  const uint32_t hostFlags = Get32(challenge, 20);
  const std::string serverChallenge = challenge.substr(24, 8);
  std::string targetInfo;
  if (challenge.size() >= 48) {
    const size_t len = Get16(challenge, 40), at = Get32(challenge, 44);
    if (len > kMaxTargetInfo || at > challenge.size() || len > challenge.size() - at)
      return fail("the host's NTLM challenge had its target information out of bounds");
    targetInfo = challenge.substr(at, len);
  }
  // The timestamp of the target information, when there is one; the pairs
  // must hold together up to their end mark.
  uint64_t stamp = nowFiletime;
  bool hostStamp = false;
  for (size_t at = 0;;) {
    if (targetInfo.empty()) break;
    if (at + 4 > targetInfo.size()) return fail("the host's NTLM target information was cut short");
    const uint16_t id = Get16(targetInfo, at), len = Get16(targetInfo, at + 2);
    if (at + 4 + len > targetInfo.size()) return fail("the host's NTLM target information was cut short");
    if (id == kAvEol) break;
    if (id == kAvTimestamp && len == 8) {
      stamp = static_cast<uint64_t>(Get32(targetInfo, at + 4)) |
              (static_cast<uint64_t>(Get32(targetInfo, at + 8)) << 32);
      hostStamp = true;
    }
    at += 4 + len;
  }
  if (targetInfo.empty()) Put32(&targetInfo, 0);  // an end mark of its own

  const std::u16string wideUser = Utf8ToWide(account.user), wideDomain = Utf8ToWide(account.domain);
  const std::u16string widePassword = Utf8ToWide(password);
  if ((!account.user.empty() && wideUser.empty()) || (!account.domain.empty() && wideDomain.empty()) ||
      (!password.empty() && widePassword.empty()))
    return fail("the user name or password is not valid UTF-8");
  std::string pw16 = Utf16Le(widePassword);
  std::string ntHash = NtlmMd4(pw16);
  Wipe(&pw16);
  std::string key = HmacMd5(ntHash, Utf16Le(Upper(wideUser)) + Utf16Le(wideDomain));
  Wipe(&ntHash);
  const std::string nonce(reinterpret_cast<const char*>(clientNonce), 8);
  std::string blob("\x01\x01\0\0\0\0\0\0", 8);
  Put64(&blob, stamp);
  blob += nonce;
  Put32(&blob, 0);
  blob += targetInfo;
  Put32(&blob, 0);
  const std::string ntResponse = HmacMd5(key, serverChallenge + blob) + blob;
  // With the host's timestamp the LMv2 response is left empty (zeros).
  const std::string lmResponse = hostStamp ? std::string(24, '\0') : HmacMd5(key, serverChallenge + nonce) + nonce;
  Wipe(&key);

  const std::string domain = Utf16Le(wideDomain), user = Utf16Le(wideUser);
  const std::string fields[] = {lmResponse, ntResponse, domain, user, std::string(), std::string()};
  for (const std::string& f : fields)
    if (f.size() > 0x7fff) return fail("the user name or domain is too long for an NTLM login");
  std::string m(kSignature, 8);
  Put32(&m, 3);
  uint32_t at = 64;
  for (const std::string& f : fields) {
    Put16(&m, static_cast<uint16_t>(f.size()));
    Put16(&m, static_cast<uint16_t>(f.size()));
    Put32(&m, at);
    at += static_cast<uint32_t>(f.size());
  }
  Put32(&m, kFlags & (hostFlags | kUnicode | kNtlm | kTargetInfo));
  for (const std::string& f : fields) m += f;
  if (out) *out = std::move(m);
  return 0;
}
