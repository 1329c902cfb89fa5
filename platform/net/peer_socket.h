// The accepted TCP connections of this process on given local ports, with
// their peers' addresses, and ending one of them: for a server library that
// hands out no descriptors, so that a connection over a per-address cap is
// shut (its worker's pending read ends at once and the library closes it).
// Not a way to close descriptors: nothing is closed here.
#pragma once

#include <string>
#include <vector>

struct nv_peer_socket_t {
  int fd = -1;
  std::string peer;  // the peer's address as text ("127.0.0.2", "::1")
};

// Every connected socket of this process whose local port is one of ports.
std::vector<nv_peer_socket_t> AcceptedSockets(const std::vector<int>& ports);
// Shuts the socket in both directions; 0 done, -1 refused or no longer
// connected to the listed peer (its number now another connection's).
int ShutdownPeerSocket(const nv_peer_socket_t& socket);
