// systemd-coredump's journal entry about a crashed process: which entries
// are trusted as its record of the process a crash registration names, and
// what the report takes from it (the stack, the crash time). The fields are
// outside input: nothing here runs or opens anything they name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct CrashWerRegistration;

// MESSAGE_ID of the entry systemd-coredump writes for each crash.
constexpr const char* kCoredumpMessageId = "fc2e22bc6ee647b6b90729ab34a250b1";
// The largest part of a field value that is read (the stack in MESSAGE).
constexpr size_t kCoredumpMaxField = 256 * 1024;

// The entry's fields by name, as the journal look-up hands them over.
using CoredumpFields = std::map<std::string, std::string>;

// True when the entry is systemd-coredump's record of the registered
// process: written from its own unit (trusted _SYSTEMD_UNIT
// "systemd-coredump@....service") by root or by the coredumpUid account
// (-1: none), with COREDUMP_PID and COREDUMP_EXE equal to the record's and,
// when expectedSignal is not 0, COREDUMP_SIGNAL equal to it. Otherwise false
// with why.
bool CoredumpEntryMatches(const CoredumpFields& fields, const CrashWerRegistration& record, int64_t coredumpUid,
                          int expectedSignal, std::string* why);

// The crash signal the entry names (COREDUMP_SIGNAL), 0 when none.
int CoredumpSignal(const CoredumpFields& fields);

// Unix seconds of the crash: COREDUMP_TIMESTAMP, else the entry's own time,
// else 0.
int64_t CoredumpCrashTime(const CoredumpFields& fields);

// The text of backtrace.txt: a head line with the signal, then the entry's
// MESSAGE (control bytes other than tab and line feed become spaces), or,
// without an entry or a stack, the line "no stack trace: the system's core
// handler recorded none".
std::string CoredumpBacktraceText(const CoredumpFields* fields, int sig);
