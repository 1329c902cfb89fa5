// The process-wide served state.
#include "web/cert/serve/cert_served_state.h"

#include <mutex>

#include "web/cert/serve/cert_default.h"

namespace {
std::mutex gStateLock;
int gState = kServedUndecided;
nv_served_cert_t gRecord;
}  // namespace

void RememberServedCert(int state, const nv_served_cert_t* record) {
  nv_served_cert_t copy = record ? *record : nv_served_cert_t();
  if (state == kServedServing && !copy.servedPath.empty() && copy.fingerprint.empty())
    CertFingerprintHex(copy.servedPath, &copy.commonName, &copy.notAfter, &copy.fingerprint);
  std::lock_guard<std::mutex> lock(gStateLock);
  gState = state;
  gRecord = std::move(copy);
}

int ServedCertSnapshot(nv_served_cert_t* record) {
  std::lock_guard<std::mutex> lock(gStateLock);
  if (record && record != &gRecord) *record = gRecord;
  return gState;
}
