// Per-address connection shares of the console.
#include "web/server/connection_cap.h"

#include <map>

#include "platform/net/peer_socket.h"

void CConnectionCap::SetLimits(int perAddress, int workers, const std::vector<int>& ports) {
  std::lock_guard<std::mutex> lock(mu_);
  perAddress_ = perAddress;
  workers_ = workers;
  ports_ = ports;
}

std::vector<std::string> CConnectionCap::Enter() {
  std::vector<std::string> shut;
  const int busy = busy_.fetch_add(1) + 1;
  std::lock_guard<std::mutex> lock(mu_);
  // While most workers are free nobody is starved: no count is needed.
  if (perAddress_ <= 0 || busy * 2 < workers_) return shut;
  std::map<std::string, int> held;
  for (const nv_peer_socket_t& s : AcceptedSockets(ports_)) {
    if (++held[s.peer] <= perAddress_) continue;
    if (ShutdownPeerSocket(s) == 0) shut.push_back(s.peer);
  }
  refused_.fetch_add(static_cast<long long>(shut.size()));
  return shut;
}
