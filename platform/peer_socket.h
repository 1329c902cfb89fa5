// Ending the receive side of one accepted TCP connection of this process,
// found by its local port and its peer's address and port. For a server
// library that hands out connection facts but not descriptors: the caller's
// pending read ends at once and the library closes the connection itself.
// Not a way to close descriptors: nothing is closed here.
#pragma once

// 0 the connection was found and shut down; -1 none matched.
int ShutdownPeerConnection(int localPort, const char* peerAddress, int peerPort);
