// TLS client contexts and sessions with the optional peer check.
#include "protocols/http/conn/tls_client_context.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include "service/process/openssl_providers.h"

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
