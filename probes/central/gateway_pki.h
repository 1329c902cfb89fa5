// The gateway's certificate authority as the start-up loads it: the CA and
// the gateway's server certificate with their keys, in four PEM files of the
// data home's certificate folder, created on first use. Issuing probe
// certificates is the X.509 helpers' job (probes/link/probe_x509.h).
#pragma once

#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// The gateway's CA and certificate with their keys; freed on destruction.
struct GatewayPki {
  GatewayPki() = default;
  ~GatewayPki();
  GatewayPki(const GatewayPki&) = delete;
  GatewayPki& operator=(const GatewayPki&) = delete;
  void Free();
  X509* caCert = nullptr;
  EVP_PKEY* caKey = nullptr;
  X509* gatewayCert = nullptr;
  EVP_PKEY* gatewayKey = nullptr;
};

// "<data home>/certs"; empty without a data home.
std::string GatewayPkiFolder(const std::string& dataHome);
// "<folder>/ca.pem"; empty for an empty folder.
std::string CaPemPath(const std::string& folder);
// 0 with all four set. A CA that loads and matches its key is kept; only a
// missing, unreadable or mismatching gateway pair is issued anew. With
// neither CA file present everything is created. 1 (all four null, the
// reason logged) without a folder, when a CA file is there but does not
// load or match (nothing is overwritten), or when a file cannot be written.
int LoadOrCreateGatewayPki(const std::string& folder, GatewayPki* pki);
