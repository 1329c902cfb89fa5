// The probe's connect to the central: TCP with its limit, TLS 1.2 client
// handshake and the pin check (see probe_connect.h).
#include "probes/link/probe_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "probes/link/probe_link.h"
#include "service/hash/sha256.h"
#include "service/net/socket_helpers.h"
#include "web/server/tls_init.h"

namespace {

constexpr int kConnectRounds = 50;
constexpr int kRoundMs = 200;
constexpr int kHandshakeMs = 10000;

void SetBlocking(int sock, bool blocking) {
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0) return;
  fcntl(sock, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Takes the handshake's deciding certificates apart from the handshake
// itself: the chain is checked right after it, before any byte is sent.
int AcceptAnyChain(int, X509_STORE_CTX*) { return 1; }

bool KeyMatchesPin(X509* cert, const uint8_t* pin) {
  uint8_t digest[32];
  return cert && PublicKeyPin(X509_get0_pubkey(cert), digest) && memcmp(digest, pin, 32) == 0;
}

// Whether cert verifies against a store that holds only anchor.
bool VerifiesAgainst(X509* cert, X509* anchor) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = false;
  if (store && ctx && X509_STORE_add_cert(store, anchor) == 1 && X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1)
    ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

// A certificate time as "2025-01-02 03:04:05 UTC".
std::string CertTimeText(const ASN1_TIME* t) {
  struct tm when;
  char text[40];
  if (!t || ASN1_TIME_to_tm(t, &when) != 1 || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when) == 0)
    return "an unreadable time";
  return text;
}

std::string ClockNowText() {
  const time_t now = time(nullptr);
  struct tm when;
  char text[40];
  if (!gmtime_r(&now, &when) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when) == 0)
    return "an unreadable time";
  return text;
}

// When the only fault of the central's certificate is a time this probe's
// clock puts outside its validity: the sentence naming the clock; empty
// when the certificate does not chain to the anchor even so.
std::string ClockFault(X509* peer, STACK_OF(X509)* chain, X509* anchor) {
  if (!peer || !anchor) return std::string();
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool chains = false;
  if (store && ctx && X509_STORE_add_cert(store, anchor) == 1 && X509_STORE_CTX_init(ctx, store, peer, chain) == 1) {
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_NO_CHECK_TIME);
    chains = X509_verify_cert(ctx) == 1;
  }
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  if (!chains) return std::string();
  for (X509* cert : {peer, anchor}) {
    const char* which = cert == peer ? "the central's certificate" : "the CA certificate in ca.pem";
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
      return std::string(which) + " is valid only from " + CertTimeText(X509_get0_notBefore(cert)) +
             ", and this probe's clock says it is " + ClockNowText() +
             ": this probe's clock is behind -- set it right (the certificate chains to the CA in ca.pem)";
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
      return std::string(which) + " was valid until " + CertTimeText(X509_get0_notAfter(cert)) +
             ", and this probe's clock says it is " + ClockNowText() +
             ": this probe's clock is ahead, or the certificate has expired -- compare this probe's clock with the "
             "central's";
  }
  return std::string();
}

}  // namespace

std::string SocketErrorText(int error) {
  switch (error) {
    case ENETUNREACH: return "network unreachable";
    case ECONNRESET: return "connection reset by the peer";
    case ETIMEDOUT:
    case EAGAIN:
      return "timed out (no answer: a firewall may drop it, or the host is down)";
    case ECONNREFUSED: return "connection refused (nothing listens on that address and port, or a firewall rejected it)";
    case EHOSTUNREACH: return "host unreachable";
    default: break;
  }
  char text[48];
  snprintf(text, sizeof text, "socket error %d", error);
  return text;
}

std::string TlsErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "";
  char text[257];
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

std::string TextWithTlsError(const std::string& text) {
  std::string tls = TlsErrorText();
  return tls.empty() ? text : text + ": " + tls;
}

bool PublicKeyPin(EVP_PKEY* key, uint8_t out[32]) {
  if (!key) return false;
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return false;
  Sha256(der, static_cast<uint32_t>(n), out);
  OPENSSL_free(der);
  return true;
}

int TcpConnectWithTimeout(const char* host, int port, volatile int* stopFlag, int* sock, int* category,
                          std::string* text) {
  *sock = -1;
  SocketsInitOnce();
  // An IPv6 literal written as in a URL ("[fd00::1]", as older probe
  // packages wrote it) is resolved without its brackets.
  std::string bare = host ? host : "";
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  host = bare.c_str();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host, service, &hints, &list);
  if (rc != 0) {
    *category = kProbeConnectNoName;
    char line[64];
    snprintf(line, sizeof line, "the name did not resolve (error %d)", rc);
    *text = line;
    return 1;
  }
  std::string last = "the connection could not be made";
  bool stopped = false;
  for (addrinfo* a = list; a && !stopped; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      last = SocketErrorText(errno);
      continue;
    }
    SetBlocking(s, false);
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
      SetBlocking(s, true);
      *sock = s;
      break;
    }
    if (errno != EINPROGRESS) {
      last = SocketErrorText(errno);
      close(s);
      continue;
    }
    bool done = false;
    for (int round = 0;; ++round) {
      if (stopFlag && *stopFlag) {
        last = "stopped";
        stopped = true;
        break;
      }
      if (round >= kConnectRounds) {
        last = "no answer within 10 s";
        break;
      }
      pollfd p{s, POLLOUT, 0};
      int ready = poll(&p, 1, kRoundMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        last = SocketErrorText(errno);
        break;
      }
      if (ready == 0) continue;
      int pending = 0;
      socklen_t len = sizeof pending;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) pending = errno;
      if (pending != 0) {
        last = SocketErrorText(pending);
        break;
      }
      if (p.revents & POLLOUT) {
        done = true;
        break;
      }
      last = "the connection could not be made";
      break;
    }
    if (done) {
      SetBlocking(s, true);
      *sock = s;
      break;
    }
    close(s);
  }
  freeaddrinfo(list);
  if (*sock >= 0) return 0;
  *category = kProbeConnectNoTcp;
  *text = last;
  return 1;
}

int ConnectProbeLink(const char* host, int port, X509* clientCert, EVP_PKEY* clientKey, const uint8_t* caPin,
                     X509* caCert, int verify, std::unique_ptr<IProbeLink>* link, volatile int* stopFlag,
                     int* category, std::string* text) {
  int localCategory = 0;
  std::string localText;
  if (!category) category = &localCategory;
  if (!text) text = &localText;
  *category = kProbeConnectOther;
  text->clear();
  if (!host || !*host || !caPin || !link) {
    *text = "bad arguments";
    return 1;
  }
  OpenSslInitOnce();
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    *text = TextWithTlsError("the TLS context could not be created");
    return 1;
  }
  SSL* ssl = nullptr;
  int sock = -1;
  auto fail = [&](int cat, const std::string& why) {
    if (ssl) SSL_free(ssl);
    if (sock >= 0) close(sock);
    SSL_CTX_free(ctx);
    *category = cat;
    *text = why;
    return 1;
  };
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  if (clientCert && clientKey) {
    if (SSL_CTX_use_certificate(ctx, clientCert) != 1)
      return fail(kProbeConnectOther, TextWithTlsError("the client certificate could not be used"));
    if (SSL_CTX_use_PrivateKey(ctx, clientKey) != 1)
      return fail(kProbeConnectOther, TextWithTlsError("the client key could not be used"));
  }
  if (verify) {
    if (!caCert) return fail(kProbeConnectOther, "no CA certificate");
    // The CA is the only trust anchor: a fresh store, no system defaults.
    if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), caCert) != 1)
      return fail(kProbeConnectOther, TextWithTlsError("no CA certificate"));
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, AcceptAnyChain);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  int tcpCategory = kProbeConnectNoTcp;
  std::string tcpText;
  if (TcpConnectWithTimeout(host, port, stopFlag, &sock, &tcpCategory, &tcpText) != 0)
    return fail(tcpCategory, tcpText);
  ssl = SSL_new(ctx);
  if (!ssl || SSL_set_fd(ssl, sock) != 1) return fail(kProbeConnectOther, "out of memory");
  SSL_set_tlsext_host_name(ssl, host);
  SetRecvTimeout(sock, kHandshakeMs);
  SetSendTimeout(sock, kHandshakeMs);
  ERR_clear_error();
  errno = 0;
  int rc = SSL_connect(ssl);
  if (rc != 1) {
    int e = SSL_get_error(ssl, rc);
    int sysErr = errno;
    std::string why = TlsErrorText();
    // The socket's time-out shows as a read the TLS layer would retry.
    if (why.empty() && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)) why = SocketErrorText(ETIMEDOUT);
    if (why.empty() && e == SSL_ERROR_SYSCALL && sysErr != 0) why = SocketErrorText(sysErr);
    if (why.empty()) why = "the connection closed during the TLS handshake (the port may not be the probe gateway's)";
    return fail(kProbeConnectHandshake, why);
  }
  SetRecvTimeout(sock, 0);
  SetSendTimeout(sock, 0);
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  int count = chain ? sk_X509_num(chain) : 0;
  if (verify) {
    if (SSL_get_verify_result(ssl) != X509_V_OK) {
      const std::string clock = ClockFault(SSL_get0_peer_certificate(ssl), chain, caCert);
      return fail(kProbeConnectWrongCentral,
                  clock.empty() ? "the central's certificate does not chain to the CA in ca.pem" : clock);
    }
    if (count == 0 || !KeyMatchesPin(sk_X509_value(chain, count - 1), caPin))
      return fail(kProbeConnectWrongCentral, "the central did not present the CA in ca.pem");
  } else {
    X509* anchor = nullptr;
    for (int i = 0; i < count && !anchor; ++i)
      if (KeyMatchesPin(sk_X509_value(chain, i), caPin)) anchor = sk_X509_value(chain, i);
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (!anchor || !peer || !VerifiesAgainst(peer, anchor)) {
      const std::string clock = ClockFault(peer, chain, anchor);
      return fail(kProbeConnectWrongCentral, clock.empty() ? "the central did not present the CA in ca.pem" : clock);
    }
  }
  ERR_clear_error();
  *link = std::make_unique<CProbeLinkMTLS>(ssl, sock, ctx);
  *category = kProbeConnected;
  text->clear();
  return 0;
}
