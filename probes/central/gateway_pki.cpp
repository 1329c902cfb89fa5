// The gateway's four PKI files (see gateway_pki.h).
#include "probes/central/gateway_pki.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "platform/files/private_file.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/read_file_buffer.h"
#include "service/buffer/string_buffer.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"

namespace {

constexpr long kCaLifeSeconds = 315360000;  // 3650 days
constexpr const char* kCaName = "Norvane Probe CA";
constexpr const char* kGatewayName = "norvane-gateway";

X509* ReadCert(const std::string& path) {
  CStringBuffer text;
  if (ReadFileToStringBuffer(path.c_str(), &text) != 0) return nullptr;
  return X509FromPem(text.Data(), text.Length());
}

EVP_PKEY* ReadKey(const std::string& path) {
  CStringBuffer text;
  if (ReadFileToStringBuffer(path.c_str(), &text) != 0) return nullptr;
  return PrivateKeyFromPem(text.Data(), text.Length());
}

bool Present(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A new gateway key and certificate issued by the CA in pki.
bool IssueGatewayPair(GatewayPki* pki) {
  pki->gatewayKey = EcKeyForCurveName("P-256");
  X509_REQ* req = pki->gatewayKey ? BuildCsr(pki->gatewayKey, kGatewayName) : nullptr;
  if (req) pki->gatewayCert = IssueCertFromCsr(pki->caCert, req, pki->caKey, 3650, 1, kGatewayName, nullptr);
  X509_REQ_free(req);
  return pki->gatewayCert != nullptr;
}

bool WriteCert(const std::string& path, X509* cert, std::string* reason) {
  CStringBuffer pem;
  if (X509ToPem(cert, &pem) != 0) {
    *reason = "no PEM text for " + path;
    return false;
  }
  return WritePrivateFile(path, pem.Data(), static_cast<size_t>(pem.Length()), reason) == 0;
}

bool WriteKey(const std::string& path, EVP_PKEY* key, std::string* reason) {
  CStringBuffer pem;
  if (PrivateKeyToPem(key, &pem) != 0) {
    *reason = "no PEM text for " + path;
    return false;
  }
  return WritePrivateFile(path, pem.Data(), static_cast<size_t>(pem.Length()), reason) == 0;
}

// Why the CA files in place cannot be used; empty when they can (then
// pki's CA pair is set).
std::string LoadCa(const std::string& caPem, const std::string& caKey, GatewayPki* pki) {
  if (!Present(caPem)) return "ca.pem is missing";
  if (!Present(caKey)) return "ca.key is missing";
  pki->caCert = ReadCert(caPem);
  if (!pki->caCert) return "ca.pem does not hold a readable certificate";
  pki->caKey = ReadKey(caKey);
  if (!pki->caKey) return "ca.key does not hold a readable private key";
  bool match = X509_check_private_key(pki->caCert, pki->caKey) == 1;
  ERR_clear_error();
  if (!match) return "ca.key is not the key of ca.pem";
  return "";
}

}  // namespace

GatewayPki::~GatewayPki() { Free(); }

void GatewayPki::Free() {
  X509_free(caCert);
  X509_free(gatewayCert);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(gatewayKey);
  caCert = gatewayCert = nullptr;
  caKey = gatewayKey = nullptr;
}

std::string GatewayPkiFolder(const std::string& dataHome) {
  return dataHome.empty() ? std::string() : DataHomeJoin(dataHome, "certs");
}

std::string CaPemPath(const std::string& folder) {
  return folder.empty() ? std::string() : DataHomeJoin(folder, "ca.pem");
}

int LoadOrCreateGatewayPki(const std::string& folder, GatewayPki* pki) {
  if (folder.empty() || !pki) return 1;
  pki->Free();
  const std::string caPem = DataHomeJoin(folder, "ca.pem");
  const std::string caKey = DataHomeJoin(folder, "ca.key");
  const std::string gwPem = DataHomeJoin(folder, "gateway.pem");
  const std::string gwKey = DataHomeJoin(folder, "gateway.key");
  std::string reason;
  if (EnsurePrivateFolder(folder, &reason) != 0) {
    LogPrintf("[probes] probe gateway PKI folder %s: %s", folder.c_str(), reason.c_str());
    return 1;
  }
  bool freshCa = !Present(caPem) && !Present(caKey);
  if (freshCa) {
    pki->caKey = EcKeyForCurveName("P-256");
    pki->caCert = pki->caKey ? NewCaCertificate(pki->caKey, kCaName, kCaLifeSeconds) : nullptr;
    if (!pki->caCert || !IssueGatewayPair(pki)) {
      LogPrintf("[probes] probe gateway CA could not be created in %s", folder.c_str());
      pki->Free();
      return 1;
    }
    bool written = WriteCert(caPem, pki->caCert, &reason) && WriteKey(caKey, pki->caKey, &reason) &&
                   WriteCert(gwPem, pki->gatewayCert, &reason) && WriteKey(gwKey, pki->gatewayKey, &reason);
    if (!written) {
      LogPrintf("[probes] probe gateway PKI not stored: %s", reason.c_str());
      pki->Free();
      return 1;
    }
    return 0;
  }
  std::string why = LoadCa(caPem, caKey, pki);
  if (!why.empty()) {
    LogPrintf("[probes] probe gateway CA in %s could not be read (%s): it is kept as it is; move it away to start a "
              "new CA (every enrolled probe then enrols again)",
              folder.c_str(), why.c_str());
    pki->Free();
    return 1;
  }
  pki->gatewayCert = ReadCert(gwPem);
  pki->gatewayKey = ReadKey(gwKey);
  bool gatewayGood = pki->gatewayCert && pki->gatewayKey &&
                     X509_check_private_key(pki->gatewayCert, pki->gatewayKey) == 1 &&
                     X509_verify(pki->gatewayCert, X509_get0_pubkey(pki->caCert)) == 1;
  ERR_clear_error();
  if (gatewayGood) return 0;
  X509_free(pki->gatewayCert);
  EVP_PKEY_free(pki->gatewayKey);
  pki->gatewayCert = nullptr;
  pki->gatewayKey = nullptr;
  if (!IssueGatewayPair(pki)) {
    LogPrintf("[probes] probe gateway certificate could not be issued in %s", folder.c_str());
    pki->Free();
    return 1;
  }
  // The certificate goes last: a key without its certificate is issued again.
  if (!WriteKey(gwKey, pki->gatewayKey, &reason) || !WriteCert(gwPem, pki->gatewayCert, &reason)) {
    LogPrintf("[probes] probe gateway PKI not stored: %s", reason.c_str());
    pki->Free();
    return 1;
  }
  LogPrintf("[probes] probe gateway certificate issued anew under the CA in %s", folder.c_str());
  return 0;
}
