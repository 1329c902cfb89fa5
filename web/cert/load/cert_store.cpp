// The file-backed certificate store source and its setting parser.
#include "web/cert/load/cert_store.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "web/cert/load/cert_reader.h"
#include "web/cert/cert_text.h"

namespace {
constexpr size_t kMaxStoreChain = 17;

bool IEquals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool IsSep(char c) { return c == '/' || c == ':' || c == '\\'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int ParseStoreSpec(const std::string& text, nv_store_spec_t& spec) {
  spec = nv_store_spec_t();
  size_t i = 0, n = text.size();
  for (;;) {
    if (i < n && (text[i] == '\t' || text[i] == ' ' || text[i] == '"' || text[i] == '\''))
      i++;
    else if (text.compare(i, 3, "\xE2\x80\x8E") == 0 || text.compare(i, 3, "\xE2\x80\x8F") == 0 ||
             text.compare(i, 3, "\xEF\xBB\xBF") == 0)
      i += 3;
    else
      break;
  }
  if (n - i >= 5 && strncasecmp(text.c_str() + i, "cert:", 5) == 0) i += 5;
  while (i < n && (text[i] == '/' || text[i] == '\\')) i++;

  size_t start = i;
  while (i < n && !IsSep(text[i])) i++;
  std::string location = text.substr(start, i - start);
  if (location.size() > 31) return 0;
  if (IEquals(location, "LocalMachine"))
    spec.location = 1;
  else if (IEquals(location, "CurrentUser"))
    spec.location = 0;
  else
    return 0;
  if (i >= n || (text[i] != '\\' && text[i] != '/')) return 0;
  i++;

  start = i;
  while (i < n && !IsSep(text[i])) i++;
  std::string store = text.substr(start, i - start);
  if (store.size() > 63) return 0;
  while (!store.empty() && store.back() == ' ') store.pop_back();
  if (store.empty()) return 0;
  if (IEquals(store, "Personal")) store = "My";
  if (IEquals(store, "Web Hosting")) store = "WebHosting";
  for (char c : store)
    if (!isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '-' && c != '_') return 0;
  if (IEquals(store, "my")) store = "My";
  if (IEquals(store, "webhosting")) store = "WebHosting";

  if (i >= n || !IsSep(text[i])) return 0;
  i++;
  int digits = 0;
  for (; i < n; i++) {
    int v = HexValue(text[i]);
    if (v < 0) continue;
    if (digits >= 40) return 0;
    if (digits % 2 == 0)
      spec.thumbprint[digits / 2] = static_cast<unsigned char>(v << 4);
    else
      spec.thumbprint[digits / 2] |= static_cast<unsigned char>(v);
    spec.thumbprintText.push_back("0123456789abcdef"[v]);
    digits++;
  }
  if (digits != 40) return 0;
  spec.storeName = store;
  spec.displayName = std::string(spec.location ? "LocalMachine" : "CurrentUser") + "\\" + store;
  return 1;
}

namespace {
struct nv_store_file_t {
  std::string path;
  nv_cert_collection_t contents;
};

// Reads every regular file of one store folder. errno-style result: 0, or
// the error of opening the folder.
int ReadStoreFolder(const std::string& folder, const nv_cert_password_t* pw, std::vector<nv_store_file_t>& files) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    nv_store_file_t f;
    f.path = folder + "/" + name;
    struct stat st;
    if (lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string format, error;
    int missing = 0;
    ReadCertificateFile(f.path, kCertSourceStore, f.contents, pw, format, error, missing);
    files.push_back(std::move(f));
  }
  return 0;
}

bool HasThumbprint(X509* cert, const unsigned char* want) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  return X509_digest(cert, EVP_sha1(), md, &n) == 1 && n == 20 && memcmp(md, want, 20) == 0;
}
}  // namespace

int LoadFromWindowsStore(const std::string& setting, const std::string& certsDir, const nv_cert_password_t* password,
                         nv_cert_collection_t& collection, nv_cert_report_t& report, std::string& error) {
  std::string shown = CopySanitized(setting, 256);
  auto fail = [&](const std::string& s) {
    error = ("certificate store: " + s).substr(0, 1023);
    return 0;
  };
  nv_store_spec_t spec;
  if (!ParseStoreSpec(setting, spec))
    return fail("the store setting '" + shown + "' is not valid - use LocalMachine\\My:<40-hex thumbprint>");
  const std::string notFound = "no certificate with thumbprint " + spec.thumbprintText + " in " + spec.displayName;
  std::string locationDir = certsDir + "/store/" + (spec.location ? "LocalMachine" : "CurrentUser");

  std::vector<nv_store_file_t> files;
  int err = ReadStoreFolder(locationDir + "/" + spec.storeName, password, files);
  if (err == ENOENT || err == ENOTDIR) return fail(notFound);
  if (err != 0) return fail("the store " + spec.displayName + " cannot be opened (" + SystemErrorText(err) + ")");

  nv_store_file_t* holder = nullptr;
  size_t certIndex = 0;
  for (auto& f : files) {
    for (size_t i = 0; i < f.contents.certs.size() && !holder; i++) {
      if (HasThumbprint(f.contents.certs[i].get(), spec.thumbprint)) {
        holder = &f;
        certIndex = i;
      }
    }
    if (holder) break;
  }
  if (!holder) return fail(notFound);

  nv_cert_load_ctx_t ctx;
  ctx.collection = &collection;
  ctx.password = password;
  ctx.source = kCertSourceStore;
  X509* leaf = holder->contents.certs[certIndex].get();
  X509_up_ref(leaf);
  CollectCertificate(ctx, X509Ptr(leaf));
  for (auto& key : holder->contents.keys) {
    EVP_PKEY* pub = X509_get0_pubkey(leaf);
    if (pub && EVP_PKEY_eq(pub, key.get()) == 1) CollectPrivateKey(ctx, std::move(key));
  }
  ERR_clear_error();
  if (collection.keys.empty()) return fail("the certificate " + spec.thumbprintText + " has no private key");

  // The chain as the store knows it: issuers from the certificate's own file
  // and the location's intermediate and root stores; nothing is fetched.
  std::vector<nv_store_file_t> authorities;
  ReadStoreFolder(locationDir + "/CA", password, authorities);
  ReadStoreFolder(locationDir + "/Root", password, authorities);
  std::vector<X509*> pool;
  for (auto& c : holder->contents.certs) pool.push_back(c.get());
  for (auto& f : authorities)
    for (auto& c : f.contents.certs) pool.push_back(c.get());
  X509* current = leaf;
  for (size_t depth = 0; depth < kMaxStoreChain; depth++) {
    X509* issuer = nullptr;
    for (X509* c : pool)
      if (c != current && X509_check_issued(c, current) == X509_V_OK) {
        issuer = c;
        break;
      }
    ERR_clear_error();
    if (!issuer || issuer == leaf) break;
    X509_up_ref(issuer);
    CollectCertificate(ctx, X509Ptr(issuer));
    if (IsSelfSigned(issuer)) break;
    current = issuer;
  }

  report.sourceText =
      ("certificate store " + spec.displayName + " (key read from " + CopySanitized(holder->path, 1024) + ")")
          .substr(0, 511);
  if (ctx.error != 0) return fail("the certificate " + spec.thumbprintText + " " + LoadErrorText(ctx));
  return 1;
}
