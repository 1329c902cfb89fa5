// Certificates made on request: the RSA key, the certificate signing
// request with a six-part subject, and the self-signed server certificate
// browsers accept (a random serial of 64 bits, subjectAltName from the
// common name, CA:FALSE, digitalSignature and keyEncipherment, serverAuth).
// One certificate builder serves these and the default certificate's
// generator. Files are created new (mode 0600, never over an existing
// file or through a link); a file not written whole is removed.
#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "web/cert/cert_ossl.h"

// The subject of a request or certificate, in the order it is written.
struct nv_cert_subject_t {
  std::string country;       // C
  std::string state;         // ST
  std::string locality;      // L
  std::string organization;  // O
  std::string unit;          // OU
  std::string commonName;    // CN
};

// An RSA key of 2048 bits, exponent 65537, that passes the key check.
PKeyPtr NewCheckedRsaKey();
// A self-signed server certificate for the key: issuer = subject, valid
// from now + notBeforeOffset to now + lifetime seconds, SHA-256, with a
// random serial, subjectAltName and CA:FALSE; with usages also keyUsage
// (digitalSignature, keyEncipherment), extendedKeyUsage serverAuth and the
// subject key identifier (the service's default certificate has none).
X509Ptr BuildServerCertificate(EVP_PKEY* key, X509_NAME* subject, const std::string& commonName, time_t now,
                               long notBeforeOffset, long lifetime, bool usages);
// The subjectAltName value for a common name: "IP:<address>" for an IPv4 or
// IPv6 address, else "DNS:<name>".
std::string SubjectAltNameFor(const std::string& commonName);
// The name of the subject's six entries (empty ones left out), as UTF-8.
X509_NAME* NewSubjectName(const nv_cert_subject_t& subject);

// "<path>" when nothing is there, else "<stem>-2<ext>", "-3", ... for the
// first free one (the extension is what follows the last "." of the last
// component); "" when none up to -999 is free.
std::string FreeFileName(const std::string& path);

// The request and its key. The pair of names is made free together (the
// same "-N" for both); the names written are put back into the paths.
// 0 written, 1 not (nothing left behind but a file written whole).
int MakeCsr(const nv_cert_subject_t& subject, std::string* requestPath, std::string* keyPath);
// The key and the certificate in one PEM file, valid for 31,536,000 s from
// now; the name is made free as by FreeFileName. 0 or 1.
int MakeSelfSignedCert(const nv_cert_subject_t& subject, std::string* path);
