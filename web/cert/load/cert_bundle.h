// A loaded certificate ready for the TLS listener: the leaf, its private
// key and the intermediate certificates to send (the root never among them).
#pragma once

#include <vector>

#include "web/cert/cert_ossl.h"

struct nv_cert_bundle_t {
  X509Ptr leaf;
  PKeyPtr key;
  std::vector<X509Ptr> chain;  // the leaf's issuer first
};

void FreeCertificateBundle(nv_cert_bundle_t& bundle);
