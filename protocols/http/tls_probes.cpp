// Handshake-only TLS probes, client certificates and certificate days.
#include "protocols/http/tls_probes.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "protocols/http/conn/tls_client_context.h"
#include "protocols/http/conn/tls_deadline_io.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"
#include "service/process/openssl_providers.h"

namespace {

// OpenSSL 3 offers TLS 1.0 and 1.1 (and the weak suites) only at level 0.
constexpr const char* kWeakCiphers = "eNULL:aNULL:EXPORT:RC4:DES:3DES:@SECLEVEL=0";

enum class Handshake { kOk, kRefused, kNoTlsAnswer, kNoConnect };

// Notes whether the server sent any TLS handshake or alert record.
void NoteServerRecord(int writeP, int, int contentType, const void*, size_t, SSL*, void* arg) {
  if (!writeP && (contentType == SSL3_RT_HANDSHAKE || contentType == SSL3_RT_ALERT)) *static_cast<bool*>(arg) = true;
}

struct ProbeSetup {
  int minVersion = 0;   // 0: the library's default versions
  int maxVersion = 0;
  const char* ciphers;  // the cipher list (level 0 included)
};

Handshake ProbeHandshake(const std::string& address, int port, const std::string& sni, int t, const ProbeSetup& setup,
                         bool* listRefused) {
  int s = TcpConnectTimeout(address.c_str(), port, t);
  if (s < 0) return Handshake::kNoConnect;
  struct Closer {
    int s;
    ~Closer() { CloseSocket(s); }
  } closer{s};
  SetRecvTimeout(s, t);
  SetSendTimeout(s, t);
  EnsureCryptoAlgorithms();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Handshake::kNoConnect;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
  if (setup.minVersion) SSL_CTX_set_min_proto_version(ctx.get(), setup.minVersion);
  if (setup.maxVersion) SSL_CTX_set_max_proto_version(ctx.get(), setup.maxVersion);
  if (SSL_CTX_set_cipher_list(ctx.get(), setup.ciphers) != 1) {
    if (listRefused) *listRefused = true;
    return Handshake::kNoConnect;
  }
  SslPtr ssl = NewTlsSession(ctx.get(), s, sni, std::string());
  if (!ssl) return Handshake::kNoConnect;
  bool answered = false;
  SSL_set_msg_callback(ssl.get(), NoteServerRecord);
  SSL_set_msg_callback_arg(ssl.get(), &answered);
  bool ok = SslConnectWithDeadline(ssl.get(), s, t);
  if (ok) {
    SSL_shutdown(ssl.get());
    return Handshake::kOk;
  }
  return answered ? Handshake::kRefused : Handshake::kNoTlsAnswer;
}

}  // namespace

int TlsLowestVersion(const std::string& address, int port, const std::string& sniName, int timeoutMs) {
  static const int kTop[3] = {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION};
  static const int kResult[3] = {10, 11, 12};
  for (int step = 0; step < 3; ++step) {
    ProbeSetup setup{TLS1_VERSION, kTop[step], "DEFAULT:@SECLEVEL=0"};
    Handshake h = ProbeHandshake(address, port, sniName, timeoutMs, setup, nullptr);
    if (h == Handshake::kOk) return kResult[step];
    if (h == Handshake::kNoConnect || WaitWasStopped()) return 0;
  }
  return 0;
}

int WeakCipherProbe(const std::string& address, int port, const std::string& sniName, int timeoutMs) {
  ProbeSetup setup{0, TLS1_2_VERSION, kWeakCiphers};
  Handshake h = ProbeHandshake(address, port, sniName, timeoutMs, setup, nullptr);
  if (h == Handshake::kOk) return 1;
  if (h == Handshake::kRefused && !WaitWasStopped()) return 0;
  return -1;
}

bool SslCtxUseClientCert(SSL_CTX* context, const std::string& certificatePem, const std::string& privateKeyPem) {
  if (!context) return false;
  BIO* cb = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  BIO* kb = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
  X509* cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, [](char*, int, int, void*) { return 0; }, nullptr) : nullptr;
  bool ok = cert && key && SSL_CTX_use_certificate(context, cert) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1 &&
            SSL_CTX_check_private_key(context) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cb);
  BIO_free(kb);
  return ok;
}

bool CertDaysLeft(const ASN1_TIME* time, double* days) {
  if (!time || !days) return false;
  int d = 0, secs = 0;
  if (ASN1_TIME_diff(&d, &secs, nullptr, time) != 1) return false;
  *days = d + secs / 86400.0;
  return true;
}
