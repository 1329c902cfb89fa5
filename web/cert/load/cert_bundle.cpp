// Release of a loaded certificate bundle.
#include "web/cert/load/cert_bundle.h"

void FreeCertificateBundle(nv_cert_bundle_t& bundle) {
  bundle.chain.clear();
  bundle.leaf.reset();
  bundle.key.reset();
}
