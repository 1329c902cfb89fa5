// One enrolment request judged against the token list and the CA.
#include "probes/central/gateway/enroll_request.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "probes/central/registry/enroll_tokens.h"
#include "probes/link/probe_envelope.h"
#include "probes/link/probe_x509.h"
#include "service/buffer/string_buffer.h"

namespace {

constexpr int kClientCertDays = 365;

// Every pointer of the response freed and zeroed.
void ReleaseResponse(enroll_response_t* response) {
  free(response->error);
  free(response->guid);
  free(response->certificate);
  for (pb_size_t i = 0; i < response->chain_count; ++i) free(response->chain[i]);
  free(response->chain);
  *response = enroll_response_t_init_zero;
}

struct X509Owner {
  X509* p = nullptr;
  ~X509Owner() { X509_free(p); }
};
struct ReqOwner {
  X509_REQ* p = nullptr;
  ~ReqOwner() { X509_REQ_free(p); }
};

}  // namespace

void SetEnrollError(enroll_response_t* response, const char* text) {
  if (!response) return;
  ReleaseResponse(response);
  response->ok = false;
  response->error = NewCString(text);
}

std::string EnrolLogText(const char* text, size_t max, const char* fallback) {
  std::string out;
  for (const char* p = text ? text : ""; *p && out.size() < max; ++p)
    out.push_back(static_cast<unsigned char>(*p) < 32 ? ' ' : *p);
  return out.empty() ? std::string(fallback) : out;
}

int HandleEnrollRequest(X509* caCert, EVP_PKEY* caKey, CEnrollTokenStore* tokens, CProbeRegistry*, int64_t now,
                        const enroll_request_t* request, enroll_response_t* response) {
  if (!caCert || !caKey || !tokens || !request || !response) return 1;
  ReleaseResponse(response);
  if (!request->secret || request->secret->size == 0) {
    SetEnrollError(response, "missing enroll secret");
    return 0;
  }
  if (tokens->ClaimEnrollToken(reinterpret_cast<const char*>(request->secret->bytes), request->secret->size, now) !=
      0) {
    SetEnrollError(response, "invalid, expired, or already-used enrollment secret");
    return 0;
  }
  if (!request->csr || request->csr->size == 0) {
    SetEnrollError(response, "missing CSR");
    return 0;
  }
  ReqOwner csr;
  csr.p = X509ReqFromDer(request->csr->bytes, static_cast<long>(request->csr->size));
  if (!csr.p) {
    SetEnrollError(response, "unparseable CSR");
    return 0;
  }
  char guid[40] = {};
  X509Owner cert;
  if (NewGuidText(guid, sizeof guid) == 0)
    cert.p = IssueCertFromCsr(caCert, csr.p, caKey, kClientCertDays, 0, nullptr, guid);
  CStringBuffer certDer, caDer;
  if (!cert.p || X509ToDer(cert.p, &certDer) != 0 || X509ToDer(caCert, &caDer) != 0) {
    SetEnrollError(response, "signing failed");
    return 0;
  }
  response->guid = NewCString(guid);
  response->certificate = NewBytesField(certDer.CStr(0), certDer.Length());
  response->chain = static_cast<pb_bytes_array_t**>(calloc(1, sizeof(pb_bytes_array_t*)));
  if (response->chain) {
    response->chain[0] = NewBytesField(caDer.CStr(0), caDer.Length());
    response->chain_count = 1;
  }
  if (!response->guid || !response->certificate || !response->chain || !response->chain[0]) {
    SetEnrollError(response, "signing failed");
    return 0;
  }
  response->ok = true;
  response->pbid = 0;
  return 0;
}
