// NTLMv2 as the authenticate message carries it: the NT hash (MD4 of the
// UTF-16LE password), the NTLMv2 key (HMAC-MD5 over the upper-case user and
// the domain) and the proof over the server challenge and the client blob
// that holds the host's target information unchanged. MD4 comes from
// OpenSSL's legacy provider, loaded into a library context of this file's
// own: the process's default context is left as its configuration has it.
#include "platform/wmi/winrm/winrm_ntlm.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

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

// OpenSSL's MD4, fetched once from a private library context with the
// default and legacy providers; null when the legacy provider (the module
// legacy.so) could not be loaded. Kept for the process's life.
const EVP_MD* LegacyMd4() {
  static const EVP_MD* const md4 = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    EVP_MD* md = nullptr;
    if (ctx && OSSL_PROVIDER_load(ctx, "default") && OSSL_PROVIDER_load(ctx, "legacy"))
      md = EVP_MD_fetch(ctx, "MD4", nullptr);
    if (!md) ERR_clear_error();  // not left for the thread's next TLS call to read
    return md;
  }();
  return md4;
}

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

const char kNtlmNoMd4Text[] =
    "NTLM needs MD4 from OpenSSL's legacy provider, which could not be loaded - check that OpenSSL's legacy module "
    "(ossl-modules/legacy.so) is installed";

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
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// EVP_DecodeBlock passes over white space at the ends and takes '=' as
// zero bits anywhere: the text is checked first, and the padding's bytes,
// which it counts as output, are cut off.
bool WinRmUnbase64(const std::string& text, std::string* out) {
  if (text.size() > 65536 || text.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (text.find_first_not_of(kBase64Alphabet) < text.size() - pad) return false;
  out->assign(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out->data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) < pad) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(n) - pad);
  return true;
}

bool NtlmMd4Available() { return LegacyMd4() != nullptr; }

std::string NtlmMd4(const std::string& bytes) {
  const EVP_MD* md4 = LegacyMd4();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!md4 || EVP_Digest(bytes.data(), bytes.size(), digest, &n, md4, nullptr) != 1) return std::string();
  std::string out(reinterpret_cast<char*>(digest), n);
  OPENSSL_cleanse(digest, sizeof digest);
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
  if (ntHash.empty()) return fail(kNtlmNoMd4Text);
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
