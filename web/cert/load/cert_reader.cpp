// The certificate and key file reader: text encodings, PEM blocks, base64,
// DER items, PVK files and key blobs.
#include "web/cert/load/cert_reader.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "web/cert/load/cert_containers.h"
#include "web/cert/cert_text.h"

namespace {
constexpr size_t kMaxPemLabel = 63;
constexpr size_t kMaxHeaderText = 1024;
constexpr int kMaxDerItems = 256;
constexpr char kBegin[] = "-----BEGIN ";
constexpr char kEnd[] = "-----END ";

struct nv_text_encoding_t {
  int unit = 1;
  bool bigEndian = false;
  size_t bomLength = 0;
  const char* description = "";
};

nv_text_encoding_t DetectTextEncoding(const unsigned char* b, size_t n) {
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {1, false, 3, "UTF-8, BOM"};
  if (n > 3 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) return {4, false, 4, "UTF-32LE, BOM"};
  if (n > 3 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) return {4, true, 4, "UTF-32BE, BOM"};
  if (n > 1 && b[0] == 0xFF && b[1] == 0xFE) return {2, false, 2, "UTF-16LE, BOM"};
  if (n > 1 && b[0] == 0xFE && b[1] == 0xFF) return {2, true, 2, "UTF-16BE, BOM"};
  size_t m = (n < 4096 ? n : 4096) & ~static_cast<size_t>(3);
  if (m < 16) return {};
  long z[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < m; i++)
    if (b[i] == 0) z[i % 4]++;
  long h = static_cast<long>(m / 2), q = static_cast<long>(m / 4);
  if (10 * (z[1] + z[3]) >= 9 * h && 10 * (z[0] + z[2]) <= h) return {2, false, 0, "UTF-16LE"};
  if (10 * (z[0] + z[2]) >= 9 * h && 10 * (z[1] + z[3]) <= h) return {2, true, 0, "UTF-16BE"};
  if (10 * z[1] >= 9 * q && 10 * z[2] >= 9 * q && 10 * z[3] >= 9 * q && 10 * z[0] <= q)
    return {4, false, 0, "UTF-32LE"};
  if (10 * z[0] >= 9 * q && 10 * z[1] >= 9 * q && 10 * z[2] >= 9 * q && 10 * z[3] <= q) return {4, true, 0, "UTF-32BE"};
  return {};
}

void ToPlainText(const nv_text_encoding_t& enc, const unsigned char* b, size_t n, std::string& out) {
  out.clear();
  out.reserve(n / static_cast<size_t>(enc.unit) + 1);
  bool lineStart = true, afterCr = false;
  for (size_t i = enc.bomLength; i + static_cast<size_t>(enc.unit) <= n; i += static_cast<size_t>(enc.unit)) {
    uint32_t u = 0;
    for (int k = 0; k < enc.unit; k++) {
      uint32_t byte = b[i + static_cast<size_t>(k)];
      u |= enc.bigEndian ? byte << (8 * (enc.unit - 1 - k)) : byte << (8 * k);
    }
    if (u == 0) continue;
    if (u == '\n' && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = u == '\r';
    if (u == '\r') u = '\n';
    if (lineStart && (u == ' ' || u == '\t')) continue;
    lineStart = u == '\n';
    out.push_back(u >= 128 ? '?' : static_cast<char>(u));
  }
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

bool IsSkippable(unsigned char c) {
  return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool Base64Decode(const char* s, size_t n, CSecretBytes& out) {
  out.Wipe();
  out.Resize(n / 4 * 3 + 3);
  size_t len = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsSkippable(c)) continue;
    if (c == '=') break;
    int v = Base64Value(c);
    if (v < 0) {
      out.Wipe();
      return false;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.Data()[len++] = static_cast<unsigned char>(acc >> bits);
    }
  }
  acc = 0;
  out.Resize(len);
  return true;
}

bool LooksLikeBase64(const char* s, size_t n) {
  size_t alphabet = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (Base64Value(c) >= 0)
      alphabet++;
    else if (!IsSkippable(c) && c != '=')
      return false;
  }
  return alphabet >= 64;
}

bool HasAt(const unsigned char* b, size_t n, size_t at, const char* text) {
  size_t k = strlen(text);
  return at + k <= n && memcmp(b + at, text, k) == 0;
}

void CollectPkcs7Certificates(nv_cert_load_ctx_t& ctx, PKCS7* p7) {
  STACK_OF(X509)* certs = nullptr;
  int type = OBJ_obj2nid(p7->type);
  if (type == NID_pkcs7_signed && p7->d.sign)
    certs = p7->d.sign->cert;
  else if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped)
    certs = p7->d.signed_and_enveloped->cert;
  else
    return;
  while (certs && sk_X509_num(certs) > 0) CollectCertificate(ctx, X509Ptr(sk_X509_shift(certs)));
}

bool IsSignedPkcs7(PKCS7* p7) {
  int type = OBJ_obj2nid(p7->type);
  return type == NID_pkcs7_signed || type == NID_pkcs7_signedAndEnveloped;
}

// An encrypted PKCS#8 wrapper is only taken for password-based algorithms,
// so unknown members of those families report an unreadable method.
bool IsPasswordBasedAlgorithm(const X509_ALGOR* alg) {
  int nid = OBJ_obj2nid(alg->algorithm);
  if (nid == NID_pbes2) return true;
  if (nid != NID_undef && EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr)) return true;
  char dotted[128] = "";
  OBJ_obj2txt(dotted, sizeof dotted, alg->algorithm, 1);
  return strncmp(dotted, "1.2.840.113549.1.5.", 19) == 0 || strncmp(dotted, "1.2.840.113549.1.12.1.", 22) == 0;
}

// DER SEQUENCE whose first element is INTEGER 3 (the PFX version).
bool IsPfxVersion3(const unsigned char* b, size_t n) {
  if (n < 5 || b[0] != 0x30) return false;
  size_t at = 2;
  if (b[1] & 0x80) at += b[1] & 0x7F;
  return at + 3 <= n && b[at] == 0x02 && b[at + 1] == 0x01 && b[at + 2] == 0x03;
}

void ParseRawBytes(nv_cert_load_ctx_t& ctx, const unsigned char* b, size_t n) {
  if (n >= 24 && b[0] == 0x1E && b[1] == 0xF1 && b[2] == 0xB5 && b[3] == 0xB0) {
    ctx.formats |= kFmtPvk;
    CollectPvkKey(ctx, b, n);
    return;
  }
  if (n >= 16 && b[0] == 0x07 && b[1] == 0x02 && (HasAt(b, n, 8, "RSA2") || HasAt(b, n, 8, "DSS2"))) {
    ctx.formats |= kFmtKeyBlob;
    const unsigned char* p = b;
    PKeyPtr key(b2i_PrivateKey(&p, static_cast<long>(n)));
    ERR_clear_error();
    if (key) CollectPrivateKey(ctx, std::move(key));
    return;
  }
  size_t at = 0;
  for (int items = 0; items < kMaxDerItems && ctx.error == 0; items++) {
    while (at < n && IsSkippable(b[at])) at++;
    if (at >= n) break;
    size_t used = ParseDerItem(ctx, b + at, n - at);
    if (used == 0) break;
    at += used;
  }
}

void ParsePemBlock(nv_cert_load_ctx_t& ctx, const std::string& label, const std::string& header,
                   const CSecretBytes& der) {
  const unsigned char* start = der.Data();
  long n = static_cast<long>(der.Size());
  const unsigned char* p = start;
  if (label == "CERTIFICATE" || label == "X509 CERTIFICATE" || label == "X.509 CERTIFICATE") {
    X509Ptr cert(d2i_X509(nullptr, &p, n));
    if (!cert) {
      p = start;
      cert.reset(d2i_X509_AUX(nullptr, &p, n));
    }
    ERR_clear_error();
    if (cert)
      CollectCertificate(ctx, std::move(cert));
    else
      ParseRawBytes(ctx, start, der.Size());
  } else if (label == "TRUSTED CERTIFICATE") {
    X509Ptr cert(d2i_X509_AUX(nullptr, &p, n));
    ERR_clear_error();
    CollectCertificate(ctx, std::move(cert));
  } else if (label == "PKCS7" || label == "PKCS #7 SIGNED DATA" || label == "CMS") {
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, n));
    ERR_clear_error();
    if (p7) CollectPkcs7Certificates(ctx, p7.get());
  } else if (label == "PRIVATE KEY") {
    P8InfoPtr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n));
    ERR_clear_error();
    if (p8)
      CollectPkcs8Key(ctx, p8.get());
    else
      SetLoadError(ctx, kCertErrNothing);
  } else if (label == "ENCRYPTED PRIVATE KEY") {
    X509SigPtr sig(d2i_X509_SIG(nullptr, &p, n));
    ERR_clear_error();
    if (sig)
      CollectEncryptedPkcs8Key(ctx, sig.get());
    else
      SetLoadError(ctx, kCertErrNothing);
  } else if (label == "RSA PRIVATE KEY" || label == "EC PRIVATE KEY" || label == "DSA PRIVATE KEY") {
    int type = label[0] == 'R' ? EVP_PKEY_RSA : label[0] == 'E' ? EVP_PKEY_EC : EVP_PKEY_DSA;
    CollectLegacyPemKey(ctx, type, header, start, der.Size());
  } else if (label == "CERTIFICATE REQUEST" || label == "NEW CERTIFICATE REQUEST") {
    ctx.requestSeen = 1;
  } else if (label == "PUBLIC KEY" || label == "RSA PUBLIC KEY") {
    ctx.publicKeySeen = 1;
  } else if (label == "OPENSSH PRIVATE KEY") {
    SetKeyTypeError(ctx, "an OpenSSH key file - convert it with: ssh-keygen -p -m PEM");
  } else if (label == "EC PARAMETERS" || label == "DH PARAMETERS" || label == "X509 CRL") {
    // parameters and revocation lists carry nothing for the listener
  } else {
    ParseRawBytes(ctx, start, der.Size());
  }
}

void ScanPemBlocks(nv_cert_load_ctx_t& ctx, const std::string& text) {
  size_t pos = 0;
  while (ctx.error == 0) {
    size_t begin = text.find(kBegin, pos);
    if (begin == std::string::npos) return;
    size_t labelStart = begin + strlen(kBegin);
    size_t dashes = text.find("-----", labelStart);
    size_t newline = text.find('\n', labelStart);
    if (dashes == std::string::npos || dashes - labelStart > kMaxPemLabel ||
        (newline != std::string::npos && newline < dashes)) {
      pos = labelStart;
      continue;
    }
    std::string label = text.substr(labelStart, dashes - labelStart);
    for (char& c : label) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    while (!label.empty() && label.back() == ' ') label.pop_back();
    size_t body = dashes + 5;
    while (body < text.size() && text[body] == '-') body++;
    size_t end = text.find(kEnd, body);
    if (end == std::string::npos) return;
    ctx.formats |= kFmtPem;

    while (body < end && (text[body] == ' ' || text[body] == '\n')) body++;
    // Header lines ("Proc-Type: ...") come first when the first line has ':'.
    const std::string_view view(text);
    std::string header;
    header.reserve(kMaxHeaderText);
    size_t lineEnd = text.find('\n', body);
    if (lineEnd != std::string::npos && lineEnd < end &&
        view.substr(body, lineEnd - body).find(':') != std::string_view::npos) {
      while (body < end) {
        lineEnd = text.find('\n', body);
        if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
        std::string_view line = view.substr(body, lineEnd - body);
        if (line.empty()) {
          body = lineEnd + 1;
          break;
        }
        if (line.find(':') == std::string_view::npos) break;
        if (header.size() + line.size() + 1 < kMaxHeaderText) {
          header.append(line);
          header.push_back('\n');
        }
        body = lineEnd + 1;
      }
    }
    CSecretBytes der;
    if (body < end && Base64Decode(text.data() + body, end - body, der) && der.Size() > 0)
      ParsePemBlock(ctx, label, header, der);
    WipeText(header);

    size_t resume = text.find("-----", end + strlen(kEnd));
    if (resume == std::string::npos) return;
    pos = resume + 5;
  }
}
}  // namespace

size_t ParseDerItem(nv_cert_load_ctx_t& ctx, const unsigned char* b, size_t n) {
  long len = static_cast<long>(n);
  const unsigned char* p = b;
  if (IsPfxVersion3(b, n)) {
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, len));
    ERR_clear_error();
    if (p12) {
      ctx.formats |= kFmtPkcs12;
      CollectPkcs12(ctx, p12.get());
      return static_cast<size_t>(p - b);
    }
  }
  p = b;
  if (X509Ptr cert{d2i_X509(nullptr, &p, len)}) {
    ctx.formats |= kFmtDerCert;
    ctx.derCertCount++;
    CollectCertificate(ctx, std::move(cert));
    return static_cast<size_t>(p - b);
  }
  p = b;
  if (Pkcs7Ptr p7{d2i_PKCS7(nullptr, &p, len)}) {
    if (IsSignedPkcs7(p7.get())) {
      ctx.formats |= kFmtPkcs7;
      CollectPkcs7Certificates(ctx, p7.get());
      return static_cast<size_t>(p - b);
    }
  }
  p = b;
  if (X509SigPtr sig{d2i_X509_SIG(nullptr, &p, len)}) {
    const X509_ALGOR* alg = nullptr;
    X509_SIG_get0(sig.get(), &alg, nullptr);
    if (alg && IsPasswordBasedAlgorithm(alg)) {
      ERR_clear_error();
      ctx.formats |= kFmtEncPkcs8;
      CollectEncryptedPkcs8Key(ctx, sig.get());
      return static_cast<size_t>(p - b);
    }
  }
  p = b;
  if (P8InfoPtr p8{d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len)}) {
    ERR_clear_error();
    ctx.formats |= kFmtPkcs8;
    CollectPkcs8Key(ctx, p8.get());
    return static_cast<size_t>(p - b);
  }
  static const struct {
    int type;
    uint32_t flag;
  } kTraditional[] = {{EVP_PKEY_RSA, kFmtRsaKey}, {EVP_PKEY_EC, kFmtEcKey}, {EVP_PKEY_DSA, kFmtDsaKey}};
  for (const auto& t : kTraditional) {
    p = b;
    if (PKeyPtr key{d2i_PrivateKey(t.type, nullptr, &p, len)}) {
      ERR_clear_error();
      ctx.formats |= t.flag;
      CollectPrivateKey(ctx, std::move(key));
      return static_cast<size_t>(p - b);
    }
  }
  ERR_clear_error();
  return 0;
}

void ParseContent(nv_cert_load_ctx_t& ctx, const unsigned char* bytes, size_t length) {
  nv_text_encoding_t enc = DetectTextEncoding(bytes, length);
  ctx.encoding = enc.description;
  bool hasBegin = memmem(bytes, length, kBegin, strlen(kBegin)) != nullptr;
  if (enc.unit == 1 && enc.bomLength == 0 && !hasBegin && length > 0 &&
      (bytes[0] == 0x07 || bytes[0] == 0x1E || bytes[0] == 0x30)) {
    ParseRawBytes(ctx, bytes, length);
    if (ctx.error != 0 || ctx.found > 0) return;
    if (!LooksLikeBase64(reinterpret_cast<const char*>(bytes), length)) return;
  }
  std::string text;
  ToPlainText(enc, bytes, length, text);
  if (text.find(kBegin) != std::string::npos) {
    ScanPemBlocks(ctx, text);
  } else if (LooksLikeBase64(text.data(), text.size())) {
    CSecretBytes decoded;
    if (Base64Decode(text.data(), text.size(), decoded)) {
      ctx.base64 = 1;
      ParseRawBytes(ctx, decoded.Data(), decoded.Size());
    }
  }
  WipeText(text);
}

std::string FormatDescription(const nv_cert_load_ctx_t& ctx) {
  std::string d;
  if (ctx.formats & kFmtPem) {
    d = "PEM";
  } else {
    static const struct {
      uint32_t flag;
      const char* name;
    } kNames[] = {{kFmtPkcs12, "PKCS#12"},
                  {kFmtPkcs7, "PKCS#7"},
                  {kFmtDerCert, "DER certificate"},
                  {kFmtEncPkcs8, "DER encrypted PKCS#8 key"},
                  {kFmtPkcs8, "DER PKCS#8 key"},
                  {kFmtRsaKey, "DER RSA key"},
                  {kFmtEcKey, "DER EC key"},
                  {kFmtDsaKey, "DER DSA key"},
                  {kFmtPvk, "PVK"},
                  {kFmtKeyBlob, "Microsoft key blob"}};
    for (const auto& k : kNames) {
      if (!(ctx.formats & k.flag)) continue;
      if (!d.empty()) d += " + ";
      d += k.name;
      if (k.flag == kFmtDerCert && ctx.derCertCount > 1) d += "s";
    }
    if (d.empty()) d = "unknown";
    if (ctx.base64) d = "base64 " + d;
  }
  if (!ctx.encoding.empty()) d += " (" + ctx.encoding + ")";
  return d.substr(0, 159);
}

int ReadCertificateFile(const std::string& path, int source, nv_cert_collection_t& collection,
                        const nv_cert_password_t* password, std::string& format, std::string& error, int& missing) {
  format.clear();
  error.clear();
  missing = 0;
  std::string shown = CopySanitized(path, 1024);
  auto fail = [&](const std::string& what) {
    error = (shown + ": " + what).substr(0, 1023);
    return 0;
  };
  if (path.empty() || path.find('\0') != std::string::npos) return fail("cannot be opened (the path is not valid)");
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail("cannot be opened (it is a folder, not a file)");

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    missing = e == ENOENT || e == ENOTDIR ? 1 : 0;
    return fail("cannot be opened (" + SystemErrorText(e) + ")");
  }
  struct nv_fd_closer_t {
    int fd;
    ~nv_fd_closer_t() { close(fd); }
  } closer{fd};
  if (fstat(fd, &st) != 0) return fail("cannot be opened (" + SystemErrorText(errno) + ")");
  if (st.st_size == 0) {
    missing = 1;
    return fail("is empty");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxCertFileBytes)
    return fail("is larger than 1 MB - not a certificate or key file");

  CSecretBytes content;
  try {
    content.Resize(static_cast<size_t>(st.st_size) + 4);
  } catch (const std::bad_alloc&) {
    return fail("could not be read (out of memory)");
  }
  size_t got = 0, want = static_cast<size_t>(st.st_size);
  while (got < want) {
    ssize_t r = read(fd, content.Data() + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail("cannot be opened (" + SystemErrorText(errno) + ")");
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == 0) {
    missing = 1;
    return fail("is empty");
  }

  nv_cert_load_ctx_t ctx;
  ctx.collection = &collection;
  ctx.password = password;
  ctx.source = source;
  ParseContent(ctx, content.Data(), got);
  content.Wipe();

  if (ctx.error == 0 && ctx.found > 0) {
    format = FormatDescription(ctx);
    return 1;
  }
  if (ctx.error == 0)
    ctx.error = ctx.requestSeen ? kCertErrRequest : ctx.publicKeySeen ? kCertErrPublicKey : kCertErrNothing;
  return fail(LoadErrorText(ctx));
}
