// Listener sockets and their registry entries.
#include "telemetry/listeners/listener_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <ctime>
#include <exception>

#include "service/crash/crash_guard.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"
#include "telemetry/listener_registry.h"

CListenerFd::~CListenerFd() {
  if (fd_ >= 0) CloseSocket(fd_);
}

CListenerFd& CListenerFd::operator=(CListenerFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseSocket(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void RunListenerThread(const char* what, void (*body)(void*), void* self) {
  CrashGuardThreadEnter();
  try {
    body(self);
  } catch (const std::exception& e) {
    LogPrintf("%s ended by an exception: %s\n", what, e.what());
  } catch (...) {
    LogPrintf("%s ended by an exception\n", what);
  }
  CrashGuardThreadExit();
}

int BindListenerSocket(int type, const std::string& bindAddress, int port, std::string* failure) {
  CListenerFd owner(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  const int sock = owner.Get();
  if (sock < 0) {
    *failure = "socket failed";
    return -1;
  }
  // A TCP listener binds again over its connections in TIME_WAIT. A UDP one
  // does not: with SO_REUSEADDR a second socket (another listener, another
  // process) could bind the same port and take its datagrams.
  if (type == SOCK_STREAM) {
    const int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if ((!bindAddress.empty() && inet_pton(AF_INET, bindAddress.c_str(), &sa.sin_addr) != 1) ||
      bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *failure = "bind failed";
    return -1;
  }
  return owner.Release();
}

std::string SenderText(const sockaddr_in& from) {
  if (from.sin_family != AF_INET) return std::string();
  char text[INET_ADDRSTRLEN] = {0};
  if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr) return std::string();
  return text;
}

void NoteListener(const std::string& key, const std::string& kind, int port, bool bound, const std::string& detail) {
  ListenerRegistryUpdate(key, kind, port, bound ? 1 : 0, static_cast<int64_t>(time(nullptr)), bound ? "" : detail);
}

int AskUdpReceiveBuffer(int sock, const char* tag) {
  int granted = SetRecvBuffer(sock, 4194304);
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &kForcedUdpReceiveBytes, sizeof kForcedUdpReceiveBytes) == 0) {
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0) granted = size;
  }
  if (granted > 0 && granted < 1048576)
    LogPrintf("%s UDP receive buffer capped at %d bytes by the OS; bursts may be dropped\n", tag, granted);
  return granted;
}
