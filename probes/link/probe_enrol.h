// The probe's side of enrolment: a new key and signing request, a link to
// the gateway trusted only through the CA pin, one request with the
// enrolment secret, and the certificate, CA and guid the central answers
// with. Not the enrolment driver that stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "probes/link/probe_link.pb.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// Failure categories of EnrollWithCentral.
enum ProbeEnrolCategory {
  kEnrolDone = 0,
  kEnrolUnreachable = 1,  // name or TCP connection
  kEnrolTls = 2,          // TLS failed, or not the central the pin names
  kEnrolRefused = 3,      // the central's reason is the text
  kEnrolNoAnswer = 4,     // no usable answer
  kEnrolOther = 5,        // arguments, key, request, encoding
  kEnrolStopped = 6,      // as 1, with the stop flag set
};

// 0 with *key, *cert and *caCert owned by the caller and the assigned guid
// appended to *guid (category 0, text empty); 1 with *category and *text.
// name and capabilities may be null.
int EnrollWithCentral(const char* host, int port, const uint8_t* caPin, const void* secret, size_t secretLength,
                      const char* name, const probe_caps_t* capabilities, EVP_PKEY** key, X509** cert,
                      X509** caCert, std::string* guid, volatile int* stopFlag, int* category, std::string* text);
