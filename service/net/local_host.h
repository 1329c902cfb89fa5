// Whether a host name or address is this machine: WMI connections to it are
// made without explicit credentials, and the TCP/135 pre-check skips it. The
// machine's names and addresses are kept in one process-wide set rebuilt at
// most once a minute, outside its lock. Not a name resolver.
#pragma once

#include <cstdint>
#include <set>
#include <string>

// This machine's names (the host name, its short form and the canonical
// name of the host name's look-up) and the numeric text of every address of
// every interface, whatever its state, IPv6 zones cut at '%'; all lower case.
// May wait on the name service.
void LocalHostIdentities(std::set<std::string>* out);

// Empty, "localhost", "::1", "." and texts beginning "127." are local in
// any case; otherwise the host is local when the set of identities holds
// its lower-case text.
bool IsLocalHost(const std::string& host);

// Rebuilds of the identity set so far (tests).
uint64_t LocalHostRefreshes();
// Replaces the clock of the once-a-minute rebuild; null puts MonotonicMs back
// (tests).
void SetLocalHostClock(uint64_t (*now)());
// Forgets the set, so the next look-up rebuilds it (tests).
void ResetLocalHostIdentities();
