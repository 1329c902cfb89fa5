// The SSH credential test over libssh2, on the calling thread.
#include "collectors/mgmt/ssh/ssh_credential_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "collectors/mgmt/ssh/ssh_known_hosts.h"
#include "collectors/mgmt/ssh/ssh_session.h"
#include "inventory/credentials/sql_credential_test.h"
#include "inventory/credentials/user_credential.h"

namespace {

constexpr int kStepMs = 3000;

void Verdict(CredentialTestResult* out, bool ok, const char* status, std::string message) {
  out->ok = ok;
  out->status = status;
  out->message = std::move(message);
}

// IPv4 only, as the collectors address devices.
bool Resolve(const std::string& host, sockaddr_in* addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  *addr = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  return true;
}

// A connected socket (blocking again, with 3 s send and receive limits), or -1.
int ConnectWithin(const sockaddr_in& addr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = poll(&p, 1, kStepMs) == 1 ? 0 : -1;
    int err = 0;
    socklen_t len = sizeof err;
    if (rc == 0 && (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)) rc = -1;
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{kStepMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

void TestSshConnection(const std::string& host, const UserCredential& cred, CredentialTestResult* out) {
  TestSshConnectionAtPort(host, 22, cred, out);
}

void TestSshConnectionAtPort(const std::string& host, int port, const UserCredential& cred,
                             CredentialTestResult* out) {
  if (!out) return;
  *out = CredentialTestResult{};
  if (host.empty()) return Verdict(out, false, "no_response", "no host address");
  sockaddr_in addr{};
  if (!Resolve(host, &addr)) return Verdict(out, false, "no_response", "unresolvable host");
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const int fd = ConnectWithin(addr);
  if (fd < 0) return Verdict(out, false, "no_response", "port " + std::to_string(port) + " unreachable");
  LIBSSH2_SESSION* session = SshInitOnce() ? libssh2_session_init() : nullptr;
  if (!session) {
    close(fd);
    return Verdict(out, false, "no_response", "session init failed");
  }
  libssh2_session_set_blocking(session, 1);
  libssh2_session_set_timeout(session, kStepMs);
  std::string fingerprint;
  if (libssh2_session_handshake(session, fd) != 0) {
    Verdict(out, false, "no_response", "SSH handshake failed");
  } else if (SshHostKeyCheck(session, host, port, &fingerprint) == -1) {
    // A different key than the one recorded: the password is not sent.
    Verdict(out, false, "host_key_changed", SshHostKeyChangedText(host, port, fingerprint));
  } else if (libssh2_userauth_password_ex(session, cred.user.data(), static_cast<unsigned>(cred.user.size()),
                                          cred.password.data(), static_cast<unsigned>(cred.password.size()),
                                          nullptr) == 0) {
    Verdict(out, true, "ok", "authenticated");
  } else {
    Verdict(out, false, "auth_failed", "server refused the login");
  }
  libssh2_session_disconnect(session, "credential test done");
  libssh2_session_free(session);
  close(fd);
}
