// The default web certificate: its place in the data home, the self-signed
// generator, the reader of a PEM certificate's name, expiry and fingerprint,
// the test that an uploaded PEM text holds a matching key and certificate,
// and the small text helpers the certificate stage and API share.
// Not the decision which certificate is served (cert_stage.h).
#pragma once

#include <cstdint>
#include <string>

// "<data home>/certs/norvane-web.pem"; empty without a data home.
std::string DefaultCertPath(const std::string& dataHome);
// "<data home>/certs"; empty without a data home.
std::string DefaultCertFolder(const std::string& dataHome);

// 0 when a file is in place at path (written now, or already there), -1 on
// failure. *generated is set only when a new file was written. An empty
// common name selects the host name ("norvane" when it cannot be read).
// The file (key, then certificate) is written with mode 0600 under a
// private temporary name and renamed into place without replacing anything.
int GenerateSelfSignedCert(const std::string& commonName, const std::string& path, bool* generated);

// The first certificate of a PEM file: common name, notAfter (Unix seconds)
// and SHA-256 fingerprint ("aa:bb:..", 95 characters). 0, or -1 when the
// file cannot be opened or holds no certificate (outputs left alone).
int CertFingerprintHex(const std::string& path, std::string* commonName, int64_t* notAfter,
                       std::string* fingerprint);

// 0 when the text holds an unencrypted private key and a certificate that
// match; -1 with the reason otherwise.
int CheckUploadedPem(const char* data, long length, std::string* reason);

// The system's message for an error number, cut to 159 characters.
std::string ErrnoText(int error);
// The path, or for one longer than 260 characters its first 120, "...",
// its last 60 and " (N characters)".
std::string PathForLog(const std::string& path);
// Both non-empty and equal (paths are compared as written, case-sensitively).
bool SamePath(const std::string& a, const std::string& b);
