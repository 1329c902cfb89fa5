// Whether the packet-capture library is there for passive discovery (LLDP,
// CDP). Until discovery is built, the answer is no.
#pragma once

#include <string>

bool PcapAvailable();
std::string PcapLibVersion();
