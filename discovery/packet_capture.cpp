// Stand-in: no packet capture.
#include "discovery/packet_capture.h"

bool PcapAvailable() { return false; }
std::string PcapLibVersion() { return std::string(); }
