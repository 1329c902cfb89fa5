// The probe link tests' own certificates (see test_pki.h).
#include "tests/probes/link/test_pki.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "probes/link/probe_connect.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"

namespace {

bool WriteText(const std::string& path, const CStringBuffer& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.CStr(), 1, static_cast<size_t>(text.Length()), f) == static_cast<size_t>(text.Length());
  return fclose(f) == 0 && ok;
}

bool WritePair(const std::string& folder, const char* base, X509* cert, EVP_PKEY* key) {
  CStringBuffer pem;
  if (X509ToPem(cert, &pem) != 0 || !WriteText(folder + "/" + base + ".pem", pem)) return false;
  if (PrivateKeyToPem(key, &pem) != 0 || !WriteText(folder + "/" + base + ".key", pem)) return false;
  return true;
}

X509* Issue(X509* ca, EVP_PKEY* caKey, EVP_PKEY* key, const std::string& name, int server) {
  X509_REQ* req = BuildCsr(key, name.c_str());
  X509* cert = req ? IssueCertFromCsr(ca, req, caKey, 30, server, server ? name.c_str() : nullptr, nullptr) : nullptr;
  X509_REQ_free(req);
  return cert;
}

}  // namespace

TestPki::~TestPki() {
  X509_free(ca);
  X509_free(gateway);
  X509_free(client);
  EVP_PKEY_free(caKey);
  EVP_PKEY_free(gatewayKey);
  EVP_PKEY_free(clientKey);
}

bool TestPki::Make(const std::string& where, const std::string& caName, const std::string& clientName) {
  folder = where;
  caKey = EcKeyForCurveName("P-256");
  gatewayKey = EcKeyForCurveName("P-256");
  clientKey = EcKeyForCurveName("P-256");
  if (!caKey || !gatewayKey || !clientKey) return false;
  ca = NewCaCertificate(caKey, caName.c_str(), 86400);
  if (!ca) return false;
  gateway = Issue(ca, caKey, gatewayKey, "norvane-gateway", 1);
  client = Issue(ca, caKey, clientKey, clientName, 0);
  if (!gateway || !client) return false;
  CStringBuffer pem;
  if (X509ToPem(ca, &pem) != 0 || !WriteText(Path("ca.pem"), pem)) return false;
  if (PrivateKeyToPem(caKey, &pem) != 0 || !WriteText(Path("ca.key"), pem)) return false;
  return WritePair(folder, "gateway", gateway, gatewayKey) && WritePair(folder, "probe", client, clientKey);
}

void TestPki::Pin(unsigned char out[32]) const { PublicKeyPin(X509_get0_pubkey(ca), out); }

void TestPki::IssueProbe(const std::string& guid, EVP_PKEY** key, X509** cert) const {
  *key = EcKeyForCurveName("P-256");
  X509_REQ* csr = *key ? BuildCsr(*key, guid.c_str()) : nullptr;
  *cert = csr ? IssueCertFromCsr(ca, csr, caKey, 365, 0, nullptr, guid.c_str()) : nullptr;
  X509_REQ_free(csr);
}

std::string NewTempFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nv-probe-link-XXXXXX";
  char* made = mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

int RunShell(const std::string& command, std::string* output) {
  output->clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) output->append(chunk, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
