// The central's TLS endpoint of the probe link: one listening socket (IPv6
// and IPv4 together where the host has IPv6, else IPv4) and
// the server context that presents the gateway certificate with the CA and
// accepts probe client certificates issued by that CA (or none, for an
// enrolling probe). Not the gateway's accept thread or sessions.
#pragma once

#include <atomic>
#include <memory>
#include <string>

class IProbeLink;
struct sockaddr_storage;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_ctx_st SSL_CTX;

class ProbeTlsListener {
 public:
  ProbeTlsListener() = default;
  ~ProbeTlsListener() { Close(); }
  ProbeTlsListener(const ProbeTlsListener&) = delete;
  ProbeTlsListener& operator=(const ProbeTlsListener&) = delete;

  // Listens on every address of port (0 = any free port): [::] taking
  // IPv4 too, or 0.0.0.0 without IPv6. 0, or 1 with everything closed. The
  // objects are not taken over (the context keeps references).
  int Open(int port, X509* gatewayCert, EVP_PKEY* gatewayKey, X509* caCert);
  // AcceptSocket then Handshake, on the calling thread.
  int Accept(std::unique_ptr<IProbeLink>* link, std::string* peerName, std::string* peerAddress,
             std::string* error);
  // Blocks for the next connection: 0 with *sock (and the peer's address,
  // IPv4 dotted, or "an unknown address"); 1 when closed or accept failed.
  int AcceptSocket(int* sock, std::string* peerAddress);
  // The server handshake on an accepted socket (taken over), 10 s at most
  // in all: 0 with *link and the peer certificate's common name (empty
  // without a verified certificate); 1 with *error, the socket closed.
  int Handshake(int sock, std::unique_ptr<IProbeLink>* link, std::string* peerName, std::string* error);
  // Closes the socket (waking a blocked AcceptSocket) and frees the
  // context; safe to repeat.
  void Close();
  // Stops accepting: threads blocked in AcceptSocket return 1. The
  // descriptor itself stays open until Close, so a thread on its way into
  // accept cannot reach another file given its number; handshakes under way
  // keep the context until Close.
  void CloseSocket();

  int Port() const { return port_; }
  // The IPv4 address listened on ("0.0.0.0"); DualStack: IPv6 as well.
  const std::string& Address() const { return address_; }
  bool DualStack() const { return dualStack_; }
  // A peer's address as the gateway names it.
  static std::string PeerAddressText(const sockaddr_storage& peer);

 private:
  std::atomic<int> sock_{-1};
  int closing_ = -1;  // shut down by CloseSocket, closed by Close
  SSL_CTX* context_ = nullptr;
  int port_ = 0;
  std::string address_;
  bool dualStack_ = false;
};
