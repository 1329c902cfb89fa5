// The probe's side of opening a probe link: the TCP connect with its 10 s
// limit and stop flag, the TLS 1.2 client handshake with its client
// certificate, and the check that the central is the one the CA pin names.
// Also the socket and TLS error texts both ends show. Not the probe's
// connect loop or enrolment (they turn the categories into their own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class IProbeLink;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// Failure categories of ConnectProbeLink.
enum ProbeConnectCategory {
  kProbeConnected = 0,
  kProbeConnectNoName = 1,       // the central's name did not resolve
  kProbeConnectNoTcp = 2,        // refused, unreachable, 10 s without answer, or stopped
  kProbeConnectHandshake = 3,    // the TLS handshake failed
  kProbeConnectWrongCentral = 4, // handshake done, but not the central the pin names
  kProbeConnectOther = 5,        // arguments, context, certificate, key, memory
};

// The operator's text for a socket error number (errno).
std::string SocketErrorText(int error);
// The first queued TLS error's text (at most 256 characters), and the queue
// cleared; empty when none is queued.
std::string TlsErrorText();
// text, and ": " with TlsErrorText() when an error is queued.
std::string TextWithTlsError(const std::string& text);

// A connected blocking TCP socket to host:port (names resolved, every address
// tried in turn), waited for in 50 rounds of at most 200 ms each, *stopFlag
// looked at before each round. 0 with *sock set; 1 with *category (1 or 2)
// and *text.
int TcpConnectWithTimeout(const char* host, int port, volatile int* stopFlag, int* sock, int* category,
                          std::string* text);

// caPin: the SHA-256 of the CA's DER public key (32 bytes). verify: 1 to
// check the central's chain against caCert (data sessions), 0 to trust only
// a certificate in the central's chain that matches the pin (enrolment).
// 0 with *link set (category 0, text empty); 1 with *category and *text.
int ConnectProbeLink(const char* host, int port, X509* clientCert, EVP_PKEY* clientKey, const uint8_t* caPin,
                     X509* caCert, int verify, std::unique_ptr<IProbeLink>* link, volatile int* stopFlag,
                     int* category, std::string* text);

// SHA-256 over the key's DER SubjectPublicKeyInfo; false when it cannot be
// written.
bool PublicKeyPin(EVP_PKEY* key, uint8_t out[32]);
