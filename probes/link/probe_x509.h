// The X.509 helpers both ends of the probe link use: EC keys, signing
// requests, certificates issued from a request by the gateway's CA, random
// serials, and conversions between DER/PEM bytes and OpenSSL objects. Every
// signature is SHA-256. No state; any thread. Not the CA's files (those are
// the gateway's).
#pragma once

#include <cstddef>

class CStringBuffer;
typedef struct x509_st X509;
typedef struct X509_req_st X509_REQ;
typedef struct X509_name_st X509_NAME;
typedef struct evp_pkey_st EVP_PKEY;

// A new EC key on the named curve ("P-256", or an OpenSSL short name), with
// the named-curve encoding; null for an unknown name or on failure.
EVP_PKEY* EcKeyForCurveName(const char* curve);
// A self-signed version-3 CA certificate for the key, valid from now for
// seconds: one common name entry, random serial, extensions basic
// constraints "critical,CA:TRUE", key usage "critical,keyCertSign,cRLSign"
// and subject key identifier, in that order. Null on failure.
X509* NewCaCertificate(EVP_PKEY* key, const char* commonName, long seconds);
// A version-1 request for the key with one common name entry, self-signed.
X509_REQ* BuildCsr(EVP_PKEY* key, const char* commonName);
// A certificate for the request's key, issued by the CA: null when an
// argument is missing, the request's own signature does not verify, the DNS
// name is longer than 319 characters, no random serial could be had, or
// signing fails. serverKind: server extensions (and the DNS name as subject
// alternative name); else client extensions. commonNameOverride replaces the
// request's subject with one common name entry.
X509* IssueCertFromCsr(X509* caCert, X509_REQ* request, EVP_PKEY* caKey, int days, int serverKind,
                       const char* dnsName, const char* commonNameOverride);
// 0, or 1.
int AddNameCommonName(X509_NAME* name, const char* text);
// Builds the extension from its text in a context with issuer (the subject
// itself when null) and appends it to subject: 0, or 1.
int AddExtensionByNid(X509* issuer, X509* subject, int nid, const char* value);
// 16 random bytes, top bit cleared, as the serial: 0, or 1 when the random
// source gave none (the serial is then left alone).
int SetRandomSerial(X509* cert);

// Parsers: null for null input, a length of 0 or less, or a parse failure.
X509* X509FromDer(const void* bytes, long length);
X509_REQ* X509ReqFromDer(const void* bytes, long length);
X509* X509FromPem(const void* bytes, long length);
EVP_PKEY* PrivateKeyFromPem(const void* bytes, long length);
// Writers into out (replacing its contents): 0, or 1.
int X509ReqToDer(X509_REQ* request, CStringBuffer* out);
int X509ToDer(X509* cert, CStringBuffer* out);
int X509ToPem(X509* cert, CStringBuffer* out);
// Unencrypted PKCS#8 PEM.
int PrivateKeyToPem(EVP_PKEY* key, CStringBuffer* out);
