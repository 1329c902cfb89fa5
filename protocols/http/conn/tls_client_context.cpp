// TLS client contexts and sessions with the optional peer check.
#include "protocols/http/conn/tls_client_context.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>

#include "service/process/openssl_providers.h"

namespace {

void AppendFileState(const std::string& path, std::string* out) {
  struct stat st;
  *out += path;
  if (stat(path.c_str(), &st) != 0) {
    *out += "\n-\n";
    return;
  }
  *out += '\n' + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) +
          ' ' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
          std::to_string(st.st_ctim.tv_sec) + '.' + std::to_string(st.st_ctim.tv_nsec) + '\n';
}

// What a verifying context's roots are read from, as the library finds
// them (the file and the ':'-separated folders of SSL_CERT_FILE and
// SSL_CERT_DIR, else its defaults), with the state of each on disk.
std::string TrustStoreState() {
  const char* file = getenv(X509_get_default_cert_file_env());
  const char* dirs = getenv(X509_get_default_cert_dir_env());
  std::string state;
  AppendFileState(file ? file : X509_get_default_cert_file(), &state);
  const std::string list = dirs ? dirs : X509_get_default_cert_dir();
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) AppendFileState(list.substr(at, end - at), &state);
    at = end + 1;
  }
  return state;
}

struct nv_shared_tls_contexts_t {
  std::mutex mutex;
  std::shared_ptr<SSL_CTX> unverified;
  std::shared_ptr<SSL_CTX> verified;
  std::string verifiedStore;  // TrustStoreState when verified was made
};

nv_shared_tls_contexts_t& SharedTlsContexts() {
  static nv_shared_tls_contexts_t* contexts = new nv_shared_tls_contexts_t();
  return *contexts;
}

// A context to share: no session of it is kept for another.
std::shared_ptr<SSL_CTX> Shared(SslCtxPtr ctx) {
  if (ctx) SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
  return std::shared_ptr<SSL_CTX>(ctx.release(), SslCtxFree());
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  in_addr a;
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

int SslCtxTls12Only(SSL_CTX* context, int) {
  SSL_CTX_set_options(context, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  return 1;
}

SslCtxPtr NewTlsClientContext(bool verify) {
  EnsureCryptoAlgorithms();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return ctx;
  SslCtxTls12Only(ctx.get(), TLS1_2_VERSION);
  if (verify) {
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return SslCtxPtr();
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  return ctx;
}

std::shared_ptr<SSL_CTX> SharedTlsClientContext(bool verify) {
  nv_shared_tls_contexts_t& shared = SharedTlsContexts();
  if (!verify) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.unverified) shared.unverified = Shared(NewTlsClientContext(false));
    return shared.unverified;
  }
  const std::string store = TrustStoreState();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.verified || shared.verifiedStore != store) {
    shared.verified = Shared(NewTlsClientContext(true));
    shared.verifiedStore = shared.verified ? store : std::string();
  }
  return shared.verified;
}

SslPtr NewTlsSession(SSL_CTX* context, int sock, const std::string& sniName, const std::string& checkName) {
  SslPtr ssl(SSL_new(context));
  if (!ssl) return ssl;
  if (SSL_set_fd(ssl.get(), sock) != 1) return SslPtr();
  if (!sniName.empty() && SSL_set_tlsext_host_name(ssl.get(), sniName.c_str()) != 1) return SslPtr();
  if (!checkName.empty()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    in_addr a4;
    in6_addr a6;
    bool ip = inet_pton(AF_INET, checkName.c_str(), &a4) == 1 || inet_pton(AF_INET6, checkName.c_str(), &a6) == 1;
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, checkName.c_str())
                : X509_VERIFY_PARAM_set1_host(param, checkName.c_str(), checkName.size());
    if (ok != 1) return SslPtr();
  }
  return ssl;
}

std::string SniNameFor(const std::string& host) { return IsIpLiteral(host) ? std::string() : host; }
