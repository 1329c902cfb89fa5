// What HTTPS serves in this process run: a state number and the
// served-certificate record, published once by the certificate stage and
// read by the certificate API on every answer. The pair is one immutable
// object: readers take it without a lock and use it as long as they hold it.
#pragma once

#include "web/cert/serve/cert_served.h"

enum : int {
  kServedUndecided = 0,
  kServedServing = 1,
  kServedHttpsFailed = 2,
  kServedHttpsOff = 3,
};

// The state and the record as published together.
struct nv_served_state_t {
  int state = kServedUndecided;
  nv_served_cert_t record;
};

// Publishes the state with a copy of the record (an empty one when none).
// For state 1 a record with a path but no fingerprint is completed from the
// file.
void RememberServedCert(int state, const nv_served_cert_t* record);
// A copy of the state and the record.
int ServedCertSnapshot(nv_served_cert_t* record);
// The published pair itself, never changed: valid until this thread asks
// again (a request's handler reads it once).
const nv_served_state_t& ServedCertCurrent();
