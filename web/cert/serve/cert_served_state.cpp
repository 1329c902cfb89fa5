// The process-wide served state, one published object.
#include "web/cert/serve/cert_served_state.h"

#include "service/process/published.h"
#include "web/cert/serve/cert_default.h"

namespace {
CPublished<nv_served_state_t>& Served() {
  static CPublished<nv_served_state_t> served;
  return served;
}
}  // namespace

void RememberServedCert(int state, const nv_served_cert_t* record) {
  auto next = std::make_shared<nv_served_state_t>();
  next->state = state;
  if (record) next->record = *record;
  nv_served_cert_t& copy = next->record;
  if (state == kServedServing && !copy.servedPath.empty() && copy.fingerprint.empty())
    CertFingerprintHex(copy.servedPath, &copy.commonName, &copy.notAfter, &copy.fingerprint);
  Served().Publish(std::move(next));
}

int ServedCertSnapshot(nv_served_cert_t* record) {
  const std::shared_ptr<const nv_served_state_t> now = Served().Get();
  if (record) *record = now->record;
  return now->state;
}

const nv_served_state_t& ServedCertCurrent() { return Served().Read(); }
