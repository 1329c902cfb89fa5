// openipmi's ipmi_sim as the BMC of the IPMI tests: one user, one
// temperature sensor "Temp 1" (45 unless told), IPMI-over-LAN on 127.0.0.1:623
// (the port ipmitool's command line implies), so it runs in a network
// namespace of its own. Every wait is bounded.
#pragma once

#include <string>

#include "tests/collectors/net/peer_fixtures.h"

inline constexpr const char* kIpmiUser = "nvadmin";
inline constexpr const char* kIpmiPassword = "nv$pass&1";

// Writes the configuration under dir and starts ipmi_sim with "Temp 1" at
// reading; true once it listens on 127.0.0.1:623 (at most 30 s), else *why
// holds its log. Call on a thread inside the namespace.
bool StartIpmiSim(CPeerProcess* sim, const std::string& dir, std::string* why, int reading = 45);
