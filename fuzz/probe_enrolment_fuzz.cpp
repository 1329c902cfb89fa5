// What an enrolling probe hands the central: an enrolment request decoded
// from arbitrary bytes and judged against a token list in memory (its
// secret "s" is live, so the signing request is reached), and the audit
// detail texts of minted secrets. Every answer is checked: an accepted
// request carries a guid, a certificate for its key and the CA; a refused
// one a reason; the log text of its name holds no control byte.
#include <openssl/x509.h>
#include <pb_decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "probes/central/gateway/enroll_request.h"
#include "probes/central/registry/enroll_tokens.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_x509.h"

namespace {

struct Ca {
  EVP_PKEY* key = EcKeyForCurveName("P-256");
  X509* cert = key ? NewCaCertificate(key, "Norvane Probe CA", 86400) : nullptr;
};

void CheckAuditDetail(const std::string& text) {
  std::string origin = "stale";
  int kind = 0;
  const int rc = ParseEnrollAuditDetail(text, &origin, &kind);
  if (rc == 0 && (kind != 0 || !origin.empty())) abort();
  if (rc == 1 && kind != 1 && kind != 2) abort();
  if (!origin.empty() && text.find(origin) == std::string::npos) abort();
  if (rc == 1 && ParseEnrollAuditDetail(EnrollAuditDetail(kind, origin), &origin, &kind) != 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ca ca;
  if (!ca.cert) abort();
  CheckAuditDetail(std::string(reinterpret_cast<const char*>(data), size));

  enroll_request_t request = enroll_request_t_init_zero;
  pb_istream_t in = pb_istream_from_buffer(data, size);
  if (!pb_decode(&in, enroll_request_t_fields, &request)) return 0;
  CEnrollTokenStore tokens(nullptr);
  tokens.AddEnrollToken("s", 1, 0);
  enroll_response_t response = enroll_response_t_init_zero;
  if (HandleEnrollRequest(ca.cert, ca.key, &tokens, nullptr, 1000, &request, &response) != 0) abort();
  if (response.ok) {
    if (!response.guid || strlen(response.guid) != 36 || !response.certificate || response.chain_count != 1)
      abort();
    X509* cert = X509FromDer(response.certificate->bytes, static_cast<long>(response.certificate->size));
    if (!cert || X509_verify(cert, X509_get0_pubkey(ca.cert)) != 1) abort();
    X509_free(cert);
  } else if (!response.error || !response.error[0]) {
    abort();
  }
  const std::string shown = EnrolLogText(request.probe_name, 128, "?");
  if (shown.empty() || shown.size() > 128) abort();
  for (unsigned char c : shown)
    if (c < 32) abort();
  pb_release(enroll_response_t_fields, &response);
  pb_release(enroll_request_t_fields, &request);
  return 0;
}
