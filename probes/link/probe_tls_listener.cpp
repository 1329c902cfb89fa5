// The central's TLS endpoint of the probe link (see probe_tls_listener.h).
#include "probes/link/probe_tls_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "probes/link/probe_connect.h"
#include "probes/link/probe_link.h"
#include "service/net/socket_helpers.h"
#include "web/server/tls_init.h"

namespace {

constexpr int kHandshakeMs = 10000;
const unsigned char kSessionContext[] = "norvane-gw";

}  // namespace

int ProbeTlsListener::Open(int port, X509* gatewayCert, EVP_PKEY* gatewayKey, X509* caCert) {
  if (!gatewayCert || !gatewayKey || !caCert) return 1;
  Close();
  SocketsInitOnce();
  OpenSslInitOnce();
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_) return 1;
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_ecdh_auto(context_, 1);
  bool ok = SSL_CTX_use_certificate(context_, gatewayCert) == 1 && SSL_CTX_use_PrivateKey(context_, gatewayKey) == 1;
  // Probes receive gateway certificate and CA; the CA is also the only
  // anchor for client certificates and the only authority announced.
  ok = ok && SSL_CTX_add1_chain_cert(context_, caCert) == 1;
  ok = ok && X509_STORE_add_cert(SSL_CTX_get_cert_store(context_), caCert) == 1;
  ok = ok && SSL_CTX_add_client_CA(context_, caCert) == 1;
  if (!ok) {
    Close();
    return 1;
  }
  // An enrolling probe has no certificate; one that is presented must chain.
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_id_context(context_, kSessionContext, sizeof kSessionContext - 1);
  // Probes never resume a session (each connection is a full handshake and
  // lives long), so none is kept or sent as a ticket: that work and the
  // ticket message would be spent on every connection for nothing.
  SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);

  // Both families on one socket where the host has IPv6 (a probe package
  // downloaded through an IPv6 address names one), else IPv4 alone.
  int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1, zero = 0;
  bool bound = false;
  if (s >= 0) {
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (bound) {
      socklen_t len = sizeof addr;
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin6_port);
      address_ = "0.0.0.0";
      dualStack_ = true;
    } else {
      close(s);
      s = -1;
    }
  }
  if (!bound) {
    s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
      Close();
      return 1;
    }
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(s);
      Close();
      return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    port_ = ntohs(addr.sin_port);
    address_ = text;
    dualStack_ = false;
  }
  // The kernel's largest backlog: a burst of enrolling probes is not refused.
  if (listen(s, SOMAXCONN) != 0) {
    close(s);
    Close();
    return 1;
  }
  sock_ = s;
  return 0;
}

int ProbeTlsListener::AcceptSocket(int* sock, std::string* peerAddress) {
  *sock = -1;
  int listening = sock_;
  if (listening < 0 || !context_) return 1;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  int s;
  do {
    s = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR && sock_ >= 0);
  if (s < 0) return 1;
  if (peerAddress) *peerAddress = PeerAddressText(peer);
  *sock = s;
  return 0;
}

std::string ProbeTlsListener::PeerAddressText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) return text;
  } else if (peer.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
    // An IPv4 probe on the dual socket is named by its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      in_addr v4;
      memcpy(&v4, a->sin6_addr.s6_addr + 12, sizeof v4);
      if (inet_ntop(AF_INET, &v4, text, sizeof text)) return text;
    } else if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) {
      return text;
    }
  }
  return "an unknown address";
}

namespace {

void SetNonBlocking(int sock, bool on) {
  const int flags = fcntl(sock, F_GETFL);
  if (flags >= 0) fcntl(sock, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int ProbeTlsListener::Handshake(int sock, std::unique_ptr<IProbeLink>* link, std::string* peerName,
                                std::string* error) {
  if (sock < 0) return 1;
  if (!link || !context_) {
    close(sock);
    return 1;
  }
  SSL* ssl = SSL_new(context_);
  if (!ssl || SSL_set_fd(ssl, sock) != 1) {
    if (ssl) SSL_free(ssl);
    close(sock);
    if (error) *error = "out of memory";
    return 1;
  }
  // One deadline for the whole handshake: a peer that trickles its bytes
  // is cut off as one that sends nothing.
  SetNonBlocking(sock, true);
  const int64_t deadline = SteadyMs() + kHandshakeMs;
  ERR_clear_error();
  int rc = 0, e = 0, sysErr = 0;
  bool timedOut = false;
  for (;;) {
    errno = 0;
    rc = SSL_accept(ssl);
    if (rc == 1) break;
    e = SSL_get_error(ssl, rc);
    sysErr = errno;
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
    const int64_t left = deadline - SteadyMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{sock, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      sysErr = errno;
      e = SSL_ERROR_SYSCALL;
      break;
    }
  }
  if (rc != 1) {
    std::string why = timedOut ? std::string() : TlsErrorText();
    if (timedOut) {
      const unsigned long got = BIO_number_read(SSL_get_rbio(ssl));
      why = got == 0 ? "no TLS handshake within 10 s (the peer sent nothing)"
                     : "no TLS handshake within 10 s (the peer had sent " + std::to_string(got) +
                           " byte(s) of it: too slow, or not a probe)";
    } else if (why.empty()) {
      if (e == SSL_ERROR_SYSCALL && sysErr != 0)
        why = SocketErrorText(sysErr);
      else
        why = "the peer closed the connection during the handshake";
    }
    if (error) *error = why;
    SSL_free(ssl);
    close(sock);
    return 1;
  }
  SetNonBlocking(sock, false);
  if (peerName) {
    peerName->clear();
    X509* cert = SSL_get0_peer_certificate(ssl);
    if (cert && SSL_get_verify_result(ssl) == X509_V_OK) {
      char cn[257] = "";
      int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
      if (n > 0) *peerName = cn;
    }
  }
  ERR_clear_error();
  *link = std::make_unique<CProbeLinkMTLS>(ssl, sock, nullptr);
  return 0;
}

int ProbeTlsListener::Accept(std::unique_ptr<IProbeLink>* link, std::string* peerName, std::string* peerAddress,
                             std::string* error) {
  if (!link) return 1;
  int s = -1;
  if (AcceptSocket(&s, peerAddress) != 0) return 1;
  return Handshake(s, link, peerName, error);
}

void ProbeTlsListener::CloseSocket() {
  int s = sock_.exchange(-1);
  if (s >= 0) {
    // shutdown wakes every thread blocked in accept, and accept fails on it
    // from then on; close alone does not wake them.
    shutdown(s, SHUT_RDWR);
    closing_ = s;
  }
}

void ProbeTlsListener::Close() {
  CloseSocket();
  if (closing_ >= 0) close(closing_);
  closing_ = -1;
  if (context_) {
    SSL_CTX_free(context_);
    context_ = nullptr;
  }
  port_ = 0;
  address_.clear();
  dualStack_ = false;
}
