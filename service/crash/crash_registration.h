// The crash registration record: written whole by a program's crash-report
// set-up while the process is still healthy, so that a helper running after
// the process has died (qvappwer) knows which process it was, which program
// file it ran and where its report would have gone. One file per program,
// "<run folder>/crash-registration.<program>", root-owned, mode 0600,
// replaced whole. The bytes, little-endian:
//   0 magic 'QVWR' (0x51565752), 4 layout 1, 8 crash kit version 1402,
//   12 reserved 0, 16 the pid (32 bits), 20 its start time (64 bits, clock
//   ticks after boot: field 22 of /proc/<pid>/stat), 28 three texts, each a
//   16-bit length and its bytes: the program path, the reports folder and
//   the report folder the in-process writer prepared.
// Not the report itself, and no description of the crash: the record is
// written before any crash and never changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kCrashRegistrationMagic = 0x51565752;  // 'QVWR'
constexpr uint32_t kCrashRegistrationLayout = 1;
constexpr uint32_t kCrashRegistrationKit = 1402;
constexpr size_t kCrashRegistrationHeader = 28;
constexpr size_t kCrashRegistrationMaxText = 4095;
constexpr size_t kCrashRegistrationMaxSize = kCrashRegistrationHeader + 3 * (2 + kCrashRegistrationMaxText);

// One record as read or to be written.
struct CrashWerRegistration {
  uint32_t magic = kCrashRegistrationMagic;
  uint32_t layout = kCrashRegistrationLayout;
  uint32_t kit = kCrashRegistrationKit;
  uint32_t reserved = 0;
  uint32_t pid = 0;
  uint64_t startTime = 0;
  std::string programPath;
  std::string reportsFolder;
  std::string reportFolder;
};

// The bytes of a record; empty when a text is longer than the layout allows.
std::string EncodeCrashRegistration(const CrashWerRegistration& record);
// 0, or -1 with what is wrong ("its magic is 0x..., not 'QVWR'"): the bytes
// must be one whole record of this layout and kit, pid not 0, the three
// texts full paths without NUL bytes.
int DecodeCrashRegistration(const std::string& bytes, CrashWerRegistration* out, std::string* reason);

// "<run folder>/crash-registration.<program>".
std::string CrashRegistrationPath(const std::string& runFolder, const std::string& program);
// The record a previous run left behind, moved aside: the same with ".left".
std::string LeftCrashRegistrationPath(const std::string& runFolder, const std::string& program);

// Field 22 of a /proc/<pid>/stat text (the command name may hold spaces and
// parentheses); false when the text has no such field, or when its state
// (field 3) says the process has ended (Z, a zombie not yet reaped, or X).
bool ParseStatStartTime(const std::string& statText, uint64_t* out);
// The start time of a running process; 0 when it is gone, has ended
// without being reaped yet, or is unreadable.
uint64_t ProcessStartTime(uint32_t pid);
// True while the process the record names still runs (same pid, same start).
bool RegisteredProcessRuns(const CrashWerRegistration& record);

// Writes the record (creating the run folder, 0700, when missing). A record
// already there whose process still runs is kept: 1, and this process has
// none. With keepLeftBehind, one whose process is gone is first moved to the
// ".left" name, replacing an older one. 0 written, or -1 with a reason.
int WriteCrashRegistration(const std::string& runFolder, const std::string& program,
                           const CrashWerRegistration& record, bool keepLeftBehind, std::string* reason);

// Reads a record: a regular file (never through a link) owned by root and
// writable by nobody else, decoded whole. 0; 1 when there is none; -1 with
// the reason.
int ReadCrashRegistration(const std::string& path, CrashWerRegistration* out, std::string* reason);
