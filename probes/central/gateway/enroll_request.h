// The central's judgement of one enrolment request: the secret claimed from
// the token list, the signing request checked and a client certificate
// issued under a fresh probe guid. Not the database mark of the secret or
// the probe's row (enrolment_session.h).
#pragma once

#include <string>

#include "probes/link/probe_link.pb.h"

class CEnrollTokenStore;
class CProbeRegistry;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// 0 with the outcome in *response (ok, or ok false with the error), 1 only
// when an argument is missing. The request's secret is the hash of the
// secret as received. The registry is not read here.
int HandleEnrollRequest(X509* caCert, EVP_PKEY* caKey, CEnrollTokenStore* tokens, CProbeRegistry* registry,
                        int64_t now, const enroll_request_t* request, enroll_response_t* response);
// Frees what the response holds; ok false and a copy of text as the error.
void SetEnrollError(enroll_response_t* response, const char* text);
// A text of the probe for the log: bytes below 32 as blanks, cut to max
// bytes, fallback when empty.
std::string EnrolLogText(const char* text, size_t max, const char* fallback);
