// What the socket listeners share: an IPv4 socket bound to a port on every
// interface (or one address; SO_REUSEADDR for TCP only), the sender's address as
// dotted text, and the listener registry entry of the outcome. Not a
// listener.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// The owner of one socket descriptor: closes it when it goes.
class CListenerFd {
 public:
  explicit CListenerFd(int fd = -1) : fd_(fd) {}
  ~CListenerFd();
  CListenerFd(CListenerFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  CListenerFd& operator=(CListenerFd&& other) noexcept;
  CListenerFd(const CListenerFd&) = delete;
  CListenerFd& operator=(const CListenerFd&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor over; the owner then holds none.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// An IPv4 socket of the type (SOCK_DGRAM or SOCK_STREAM) bound to the port;
// the socket, or -1 with *failure "socket failed" or "bind failed".
int BindListenerSocket(int type, const std::string& bindAddress, int port, std::string* failure);

// Runs a listener thread's body between the crash reporter's registration
// and its release; an exception ends the thread with a log line naming it.
void RunListenerThread(const char* what, void (*body)(void*), void* self);

// The IPv4 sender as dotted text; empty for another family.
std::string SenderText(const sockaddr_in& from);

// The registry entry of a listener: bound (state 1, empty detail) or not
// (state 0 with the detail), written now.
void NoteListener(const std::string& key, const std::string& kind, int port, bool bound, const std::string& detail);

// Asks for a 4 MiB receive buffer, and for kForcedUdpReceiveBytes beyond the
// system's ceiling (net.core.rmem_max) where the process may (CAP_NET_ADMIN),
// so that a sender's burst waits in the socket while the reader is held off
// the processor or the store's queue is full; logs "<tag> UDP receive buffer
// capped at N bytes by the OS; bursts may be dropped" when less than 1 MiB is
// given. The size granted.
int AskUdpReceiveBuffer(int sock, const char* tag);
// About 60,000 syslog datagrams of 200 bytes (the kernel counts each at its
// buffer's size, about a kilobyte, and doubles the size asked): a second of
// a fast sender's stream.
constexpr int kForcedUdpReceiveBytes = 32 << 20;
