// The renewal request and the storing of a renewed certificate.
#include "probes/agent/cert_sink.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "probes/agent/agent_identity.h"
#include "probes/agent/session/probe_shipper.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"
#include "service/log/log.h"

namespace {

std::string BufferText(CStringBuffer& b) { return std::string(b.Data(), static_cast<size_t>(b.Length())); }

}  // namespace

SAgentCertSink::~SAgentCertSink() { ClearPending(); }

void SAgentCertSink::ClearPending() {
  if (!pendingKeyPem.empty()) OPENSSL_cleanse(pendingKeyPem.data(), pendingKeyPem.size());
  pendingKeyPem.clear();
}

void SAgentCertSink::OnCertificateRenewed(const uint8_t* certificate, size_t length, const uint8_t* chain,
                                          size_t chainLength) {
  if (!certificate || length == 0) return;
  X509* cert = X509FromDer(certificate, static_cast<long>(length));
  if (!cert) return;
  CStringBuffer pem;
  const int pemRc = X509ToPem(cert, &pem);
  X509_free(cert);
  if (pemRc != 0) return;
  if (pendingKeyPem.empty()) {
    LogPrintf("[agent] a renewed certificate arrived on a connection that asked for none: it is discarded\n");
    return;
  }
  const std::string certNew = DataFilePath(dataFolder, "probe_client.pem.new");
  const std::string keyNew = DataFilePath(dataFolder, "probe_client.key.new");
  std::string why;
  CProbeIdentity check;
  if (WritePrivateFile(keyNew, pendingKeyPem, &why) != 0 || WritePrivateFile(certNew, BufferText(pem), &why) != 0 ||
      LoadClientPair(dataFolder, "probe_client.pem.new", "probe_client.key.new", &check, &why) != 0) {
    unlink(certNew.c_str());
    unlink(keyNew.c_str());
    LogPrintf("[agent] the renewed certificate could not be stored (%s): the current identity stays\n", why.c_str());
    return;
  }
  if (rename(keyNew.c_str(), DataFilePath(dataFolder, kClientKeyFile).c_str()) != 0 ||
      rename(certNew.c_str(), DataFilePath(dataFolder, kClientCertFile).c_str()) != 0) {
    // A key already in place without its certificate is finished at the next start.
    std::string line;
    FinishInterruptedRenewal(dataFolder, &line);
    LogPrintf("[agent] the renewed identity could not be moved into place%s%s\n", line.empty() ? "" : ": ",
              line.c_str());
    return;
  }
  ClearPending();
  if (chain && chainLength > 0) {
    X509* ca = X509FromDer(chain, static_cast<long>(chainLength));
    CStringBuffer caPem;
    if (ca && X509ToPem(ca, &caPem) == 0 && WritePrivateFile(DataFilePath(dataFolder, kCaFile), BufferText(caPem), &why) != 0)
      LogPrintf("[agent] ca.pem could not be rewritten (%s)\n", why.c_str());
    X509_free(ca);
  }
  renewed.exchange(true);
  ShipProbeNote(shipper, 0, "certificate renewed; presenting the new identity on reconnect");
  LogPrintf("[agent] certificate renewed; reconnecting with the new identity\n");
}

int64_t CertificateDaysLeft(X509* cert) {
  const ASN1_TIME* notAfter = cert ? X509_get0_notAfter(cert) : nullptr;
  if (!notAfter) return -1;
  int days = 0, seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, nullptr, notAfter) != 1) return -1;
  if (days < 0 || seconds < 0 || (days == 0 && seconds == 0)) return -1;
  return days;
}

bool PrepareRenewal(X509* cert, const std::string& guid, std::string* csrDer, std::string* keyPem) {
  csrDer->clear();
  keyPem->clear();
  if (CertificateDaysLeft(cert) >= 30) return false;
  EVP_PKEY* key = EcKeyForCurveName("P-256");
  if (!key) return false;
  X509_REQ* request = BuildCsr(key, guid.c_str());
  CStringBuffer der, pem;
  bool ok = request && X509ReqToDer(request, &der) == 0 && PrivateKeyToPem(key, &pem) == 0;
  X509_REQ_free(request);
  EVP_PKEY_free(key);
  if (ok) {
    *csrDer = BufferText(der);
    *keyPem = BufferText(pem);
  }
  if (pem.Length() > 0) OPENSSL_cleanse(pem.Data(), static_cast<size_t>(pem.Length()));
  return ok;
}
