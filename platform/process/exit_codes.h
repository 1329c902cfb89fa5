// The exit-code table: each pair of service exit codes (Win32 code and
// service-specific code) that the service reports with its final status maps
// to one 8-bit process exit status; the full pair is also written to the
// last-exit record "last-exit" in the data home for the control panel.
// Not the console run's own 0/1 result.
#pragma once

#include <cstdint>

constexpr uint32_t kExitFileNotFound = 2;           // norvand.cnf missing
constexpr uint32_t kExitDatabaseNotConfirmed = 1610;
constexpr uint32_t kExitDatabaseUnreachable = 4313;
constexpr uint32_t kExitServiceSpecific = 1066;     // the pair carries its own code
constexpr uint32_t kExitCertificateUnusable = 0x20000443;
constexpr uint32_t kExitStopOverrun = 0x20000444;
constexpr uint32_t kExitWebServerFailed = 0x20000445;  // the web interface did not start

// The 8-bit status for a pair (see README "Exit codes").
int ExitStatusFor(uint32_t win32Code, uint32_t serviceSpecificCode);

// Where the last-exit record goes (the data home); empty: nowhere.
void ExitRecordSetFolder(const char* folder);
// Writes "<folder>/last-exit" (replaced whole); 0 or -1.
int WriteLastExitRecord(uint32_t win32Code, uint32_t serviceSpecificCode);
// The last-exit record as read back (by the service manager layer).
struct nv_last_exit_t {
  uint32_t win32 = 0;
  uint32_t specific = 0;
  int status = 0;
  int64_t writtenAt = 0;  // Unix seconds of the file's last change
};
// Reads "<folder>/last-exit": 0 with the pair, or -1 when it is missing or
// garbled (another layout, a status that does not fit the pair).
int ReadLastExitRecord(const char* folder, nv_last_exit_t* out);
// The pair an 8-bit status stands for; false for 15, 16 and the statuses
// of no pair, whose codes only the record keeps.
bool ExitPairFor(int status, uint32_t* win32Code, uint32_t* serviceSpecificCode);

// Writes the record and ends the process at once with the mapped status.
[[noreturn]] void ExitProcessWithCodes(uint32_t win32Code, uint32_t serviceSpecificCode);
