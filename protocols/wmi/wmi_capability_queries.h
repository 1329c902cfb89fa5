// Two questions the inventory asks a Windows host before it attaches
// sensors: which Windows services it has (server roles), and how many
// instances a WMI class has there (the class probe; hardware sensors such
// as battery, temperature and fan). Both run on the calling thread through
// its connection cache, under a collection deadline of 8000 ms when asked
// from a console thread; the class probe remembers its answers for 15
// minutes, while the WMI client installed then stays installed. Not the WMI
// collector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint64_t kWmiClassProbeMemoryMs = 900000;
constexpr size_t kWmiClassProbeEntries = 1024;

// The number of service names of Win32_Service in root\cimv2 (names cleared
// first), or -1 with the reason in the thread's WMI outcome text: no output,
// no connection, the query refused, or the list cut short (a wait that ran
// out, or a failure before the end of the rows).
// tlsVerify false (the credential says tls_verify=0): a connection of its
// own that does not check the host's certificate, as the collector's.
int ListWindowsServices(const std::string& host, const std::string& user, const std::string& password,
                        std::vector<std::string>* names, bool tlsVerify = true);
// Instances of cls in ns matching filter, 0 to 64 (counting stops at 64),
// or -1 with the reason in the thread's WMI outcome text (cleared at the
// start). force asks the host even when a remembered answer is valid.
int ReadWmiTemperatures(const std::string& host, const std::string& user, const std::string& password,
                        const std::string& ns, const std::string& cls, const std::string& filter, bool force,
                        bool tlsVerify = true);

// The class probe's cache key: host|ns|class|filter|user|FNV-1a of the
// password (never the password itself).
std::string WmiClassProbeKey(const std::string& host, const std::string& ns, const std::string& cls,
                             const std::string& filter, const std::string& user, const std::string& password);
// Empties the class probe's memory (tests); the clock is the handshake's.
void WmiClassProbeForgetAll();
size_t WmiClassProbeEntriesHeld();
