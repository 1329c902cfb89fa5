// The QoS echo listener.
#include "collectors/net/qos_reflector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "collectors/net/qos_packet.h"
#include "service/log/log.h"
#include "service/net/socket_helpers.h"

std::vector<qos_peer_t> ParseQosPeers(const std::string& text, std::vector<std::string>* bad) {
  std::vector<qos_peer_t> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t b = text.find_first_not_of(", \t", i);
    if (b == std::string::npos) break;
    size_t e = text.find_first_of(", \t", b);
    if (e == std::string::npos) e = text.size();
    const std::string entry = text.substr(b, e - b);
    i = e;
    const size_t slash = entry.find('/');
    const std::string addr = entry.substr(0, slash);
    int bits = 32;
    bool ok = true;
    if (slash != std::string::npos) {
      const std::string n = entry.substr(slash + 1);
      ok = !n.empty() && n.size() <= 2 && n.find_first_not_of("0123456789") == std::string::npos;
      if (ok) bits = std::stoi(n);
      ok = ok && bits <= 32;
    }
    in_addr a{};
    if (!ok || inet_pton(AF_INET, addr.c_str(), &a) != 1) {
      if (bad) bad->push_back(entry);
      continue;
    }
    const uint32_t mask = bits == 0 ? 0 : ~0U << (32 - bits);
    out.push_back({ntohl(a.s_addr) & mask, mask});
  }
  return out;
}

bool QosPeerAllowed(const std::vector<qos_peer_t>& peers, uint32_t addr) {
  if ((addr >> 24) == 127) return true;
  for (const qos_peer_t& p : peers)
    if ((addr & p.mask) == p.net) return true;
  return false;
}

int64_t QosEchoLoop(int socket, const std::atomic<int>* stop, const std::vector<qos_peer_t>& peers) {
  int64_t echoes = 0;
  unsigned char buf[1500];
  while (!stop->load()) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0 || from.sin_family != AF_INET) continue;
    if (!ParseQosPacket(buf, static_cast<int>(n), nullptr, nullptr)) continue;
    if (!QosPeerAllowed(peers, ntohl(from.sin_addr.s_addr))) continue;
    if (sendto(socket, buf, static_cast<size_t>(n), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), len) == n)
      ++echoes;
  }
  return echoes;
}

CQosReflector::CQosReflector(int port, const std::string& peers) : port_(port) {
  std::vector<std::string> bad;
  peers_ = ParseQosPeers(peers, &bad);
  for (const std::string& b : bad) LogPrintf("[qos] reflector peer '%s' is not an IPv4 address or CIDR, ignored\n", b.c_str());
}

CQosReflector::~CQosReflector() { Stop(); }

int CQosReflector::Start(ITelemetrySink*) {
  if (thread_.joinable()) return 0;
  // A port past 65535 would wrap to another one (70000 to 4464): refused.
  if (port_ < 0 || port_ > 65535) {
    LogPrintf("[qos] reflector not started: qos_reflector_port %d is not a UDP port (1-65535)\n", port_);
    return -1;
  }
  SocketsInitOnce();
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port_));
  socklen_t len = sizeof sa;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    LogPrintf("[qos] reflector cannot bind udp/%u: %s\n", static_cast<unsigned>(port_), strerror(errno));
    CloseSocket(socket_);
    socket_ = -1;
    return -1;
  }
  boundPort_ = ntohs(sa.sin_port);
  SetRecvTimeout(socket_, 500);
  if (peers_.empty())
    LogPrintf("[qos] reflector on udp/%d answers loopback senders only (set [probeinfo] qos_reflector_peers to "
              "answer others)\n", boundPort_);
  else
    LogPrintf("[qos] reflector on udp/%d answers loopback and %zu configured peer entries\n", boundPort_,
              peers_.size());
  stop_.exchange(0);
  const int sock = socket_;
  thread_ = std::thread([this, sock] {
    try {
      QosEchoLoop(sock, &stop_, peers_);
    } catch (...) {
      LogPrintf("[qos] reflector echo thread ended by an exception\n");
    }
  });
  return 0;
}

void CQosReflector::Stop() {
  stop_.exchange(1);
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) CloseSocket(socket_);
  socket_ = -1;
}
